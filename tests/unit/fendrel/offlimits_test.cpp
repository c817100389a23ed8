// The folders no walk may measure or clean, over a fake home folder with its
// own user-dirs file (Linux; the Windows folders come from the system).
#if !defined(_WIN32)

#include "fendrel/offlimits.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(OffLimits, RootsHomeUserAndSystemFoldersAreRefused) {
    testutil::TempDir dir;
    const std::string base = fs::canonical(dir.path()).string();
    const std::string home = base + "/home";
    fs::create_directories(home + "/.config");
    fs::create_directories(home + "/.cache/app");
    testutil::WriteBytes(home + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    fs::create_directory_symlink(home, base + "/alias");
    testutil::EnvOverride homeVar("HOME", home);
    testutil::EnvOverride configVar("XDG_CONFIG_HOME", home + "/.config");

    const struct {
        std::string folder;
        bool namedFilesOnly;
        const char* reason;
    } rows[] = {
        {"/", false, "a volume root"},
        {"//", true, "a volume root"},
        {home, false, "the home folder"},
        {home + "/", false, "the home folder"},
        {home + "/.cache/../", false, "the home folder"},
        {home, true, ""},  // files a rule names, such as .bash_history
        {home + "/Papers", true, "a user folder"},
        {base, true, "an ancestor of the home folder or of a user folder"},
        {base + "/alias", false, "the home folder"},  // another spelling through a link
        {home + "/Papers", false, "a user folder"},    // from user-dirs.dirs
        {home + "/Music", false, "a user folder"},     // the default
        {base, false, "an ancestor of the home folder or of a user folder"},
        {home + "/.cache/app", false, ""},
        {home + "/Papers2", false, ""},
        {"/usr/share/doc", false, "a system folder"},
        {"/usr", true, ""},  // files named one by one
        {"/etc", false, "a system folder"},
        {"/var", false, "a system folder"},
        {"/var/lib/dpkg", false, "a system folder"},
        {"/var/tmp", false, ""},
        {"/var/cache/apt", false, ""},
        {"/var/crash", false, ""},
        {"/var/tmp/app", false, ""},
        // Every user's home, not only this one's (root's home is /root).
        {"/home", false, "the folder of the home folders"},
        {"/home/", true, "the folder of the home folders"},
        {"//home/./clean-test-user/", false, "a home folder"},
        {"/home/clean-test-user", true, "a home folder"},
        {"/home/clean-test-user/.cache", false, ""},
        {"/root", false, "a home folder"},
        {"/root/../home/x/.", false, "a home folder"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(OffLimits::Reason(row.folder, row.namedFilesOnly), row.reason) << row.folder;
}

}  // namespace

#endif
