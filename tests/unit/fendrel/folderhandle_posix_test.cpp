// The Linux folder handle: names as bytes, and a subfolder that is not the
// one listed (a link, another folder, another mount) is never opened.
#if !defined(_WIN32)

#include "fendrel/folderhandle.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::map<std::string, FolderEntry> ListAll(const FolderHandle& handle) {
    std::map<std::string, FolderEntry> entries;
    int error = -1;
    // The callback returns whether the name was new to the map. error starts at -1, so a List that
    // leaves it untouched fails the check below.
    EXPECT_TRUE(handle.List([&](const FolderEntry& e) { return entries.emplace(e.name, e).second; }, &error));
    EXPECT_EQ(error, 0);
    return entries;
}

class FolderHandlePosix : public ::testing::Test {
protected:
    void SetUp() override {
        // canonical resolves any link in the temporary folder's path, so root names no link and is
        // spelled the way Path and JoinedPath compare it.
        root = fs::canonical(dir.path());
        fs::create_directories(root / "sub");
        fs::create_directories(root / "other");
        fs::create_directories(root / "outside");
        testutil::WriteBytes(root / "outside" / "canary", "c");
    }
    testutil::TempDir dir;
    fs::path root;
};

TEST_F(FolderHandlePosix, NamesAreBytesAndDeletionTakesExactlyTheListedName) {
    // Two names that differ as bytes: the listing must keep them apart, and deleting one must
    // leave the other.
    const std::string bad = "x\xff", lookAlike = "x\xef\xbf\xbd";
    testutil::WriteBytes(root / bad, "12345");
    testutil::WriteBytes(root / lookAlike, "1");
    // The hard link in outside raises the link count of bad's file to 2.
    fs::create_hard_link(root / bad, root / "outside" / "second");
    auto handle = FolderHandle::Open(root.string());
    ASSERT_TRUE(handle);
    auto entries = ListAll(*handle);
    ASSERT_EQ(entries.count(bad), 1u);
    EXPECT_EQ(entries[bad].size, 5u);
    EXPECT_EQ(entries[bad].linkCount, 2u);
    EXPECT_EQ(entries[lookAlike].linkCount, 1u);
    EXPECT_EQ(handle->JoinedPath(bad), (root / bad).string());

    int error = -1;
    EXPECT_TRUE(handle->DeleteFile(entries[bad], &error));
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(fs::exists(root / bad));
    EXPECT_TRUE(fs::exists(root / lookAlike));
    // Only names of this folder: nothing that would reach another one.
    testutil::WriteBytes(root / "sub" / "inner", "i");
    // Each name is empty, a dot name, or contains a slash. Both calls refuse it with EINVAL, so
    // sub/inner survives.
    for (const char* name : {"", ".", "..", "sub/inner", "../x"}) {
        FolderEntry other;
        other.name = name;
        EXPECT_FALSE(handle->DeleteFile(other, &error)) << name;
        EXPECT_EQ(error, EINVAL) << name;
        EXPECT_FALSE(handle->OpenChild(other, &error)) << name;
        EXPECT_EQ(error, EINVAL) << name;
    }
    EXPECT_TRUE(fs::exists(root / "sub" / "inner"));
    // A folder is never deleted as a file.
    EXPECT_FALSE(handle->DeleteFile(entries["sub"], &error));
    EXPECT_EQ(error, EISDIR);
    EXPECT_TRUE(fs::is_directory(root / "sub"));
}

TEST_F(FolderHandlePosix, OpenChildRefusesWhatIsNotTheListedFolder) {
    fs::create_directory_symlink(root / "outside", root / "link");
    auto handle = FolderHandle::Open(root.string());
    ASSERT_TRUE(handle);
    auto entries = ListAll(*handle);
    EXPECT_TRUE(entries["link"].isLink);
    EXPECT_TRUE(entries["link"].isDirectory);

    int error = 0;
    // Opening the link by path fails with ELOOP however many trailing slashes follow it. A "."
    // after the link gives EINVAL, while a trailing slash after a real folder is accepted and
    // dropped from Path.
    for (const char* spelling : {"link", "link/", "link//"}) {
        EXPECT_FALSE(FolderHandle::Open((root / spelling).string(), &error)) << spelling;
        EXPECT_EQ(error, ELOOP) << spelling;
    }
    EXPECT_FALSE(FolderHandle::Open((root / "link" / ".").string(), &error));
    EXPECT_EQ(error, EINVAL);
    auto same = FolderHandle::Open((root / "sub").string() + "/", &error);
    ASSERT_TRUE(same) << error;
    EXPECT_EQ(same->Path(), (root / "sub").string());
    EXPECT_FALSE(handle->OpenChild(entries["link"], &error));
    EXPECT_EQ(error, ELOOP);

    // Swapped for a link after the listing, or for another folder.
    const struct {
        const char* what;
        std::function<void()> swap;
        int expected;
    } rows[] = {
        {"other folder", [&] {
             fs::remove(root / "sub");
             fs::rename(root / "other", root / "sub");
         }, ESTALE},
        {"link", [&] {
             fs::rename(root / "sub", root / "parked");
             fs::create_directory_symlink(root / "outside", root / "sub");
         }, ELOOP},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        entries = ListAll(*handle);
        // The entry is copied before the swap, so OpenChild receives what was listed rather than
        // what now holds the name.
        const FolderEntry listed = entries.at("sub");
        ASSERT_FALSE(listed.isLink);
        row.swap();
        EXPECT_FALSE(handle->OpenChild(listed, &error));
        EXPECT_EQ(error, row.expected);
    }

    auto child = handle->OpenChild(ListAll(*handle).at("parked"), &error);
    ASSERT_TRUE(child) << error;
    EXPECT_EQ(child->Path(), (root / "parked").string());
}

// In a child with its own mount namespace: a bind mount of this same file
// system is listed as a link and never entered.
TEST_F(FolderHandlePosix, BindMountOfTheSameFileSystemIsAMountPoint) {
    fs::create_directories(root / "mnt");
    // The namespace change and bind mount happen in a forked child, so the test process's mounts
    // are untouched. The child reports through its exit status, and 77 means no private namespace
    // could be made.
    const pid_t pid = fork();
    if (pid == 0) {
        // Marking "/" recursively private keeps the later bind mount from propagating back to the
        // parent's namespace.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(77);
        if (mount((root / "outside").c_str(), (root / "mnt").c_str(), nullptr, MS_BIND, nullptr) != 0)
            _exit(77);
        auto handle = FolderHandle::Open(root.string());
        if (!handle)
            _exit(1);
        FolderEntry mnt;
        handle->List([&](const FolderEntry& e) {
            if (e.name == "mnt")
                mnt = e;
            return true;
        });
        if (mnt.name != "mnt" || !mnt.isLink)
            _exit(2);
        // With isLink cleared, only OpenChild's own check can refuse the entry, which it must do
        // with EXDEV.
        mnt.isLink = false;  // even a caller that ignores the flag gets no handle
        int error = 0;
        if (handle->OpenChild(mnt, &error) || error != EXDEV)
            _exit(3);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 77 turns into a skip rather than a failure.
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 open, 2 not listed as a mount point, 3 entered";
}

}  // namespace

#endif
