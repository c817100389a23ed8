// The listing of a folder handle on small real trees in a temporary folder:
// what each entry says about itself, compared with an independent listing;
// links and mount points on Linux only (Wine would delete a link's target,
// see DESIGN).
#include "fendrel/folderhandle.h"
#include "fendrel/utils.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kHidden = 0x2;
constexpr std::uint32_t kDirectory = 0x10;
constexpr std::uint32_t kReparsePoint = 0x400;
constexpr std::uint64_t k5GiB = 5ull << 30;

using testutil::Narrow;

// Every entry of one listing by name; a folder that cannot be opened fails the test.
std::map<std::string, FolderEntry> ListAll(const std::string& folder) {
    std::map<std::string, FolderEntry> entries;
    int error = 0;
    const auto handle = FolderHandle::Open(folder, &error);
    EXPECT_TRUE(handle) << folder << " error " << error;
    if (!handle)
        return entries;
    EXPECT_TRUE(handle->List(
        [&](const FolderEntry& entry) {
            EXPECT_TRUE(entries.emplace(entry.name, entry).second) << "listed twice: " << entry.name;
            return true;
        },
        &error))
        << folder << " error " << error;
    return entries;
}

class FolderListingTest : public ::testing::Test {
protected:
    testutil::TempDir dir_;
    fs::path At(const char* name) const { return dir_.path() / name; }
};

TEST_F(FolderListingTest, ReportsNamesSizesAndKindsOfOneLevel) {
    testutil::WriteBytes(At("a.txt"), "abc");
    testutil::WriteBytes(At("empty.log"), "");
    ASSERT_TRUE(testutil::MakeSparseFile(At("big.bin"), k5GiB));
    testutil::WriteBytes(At(".hidden"), "12345");
#if defined(_WIN32)
    // Windows has no dot rule of its own; Wine applies one as well.
    ASSERT_TRUE(SetFileAttributesW(At(".hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
#endif
    fs::create_directories(At("sub") / "deeper");
    testutil::WriteBytes(At("sub") / "inside.txt", "not listed at this level");

    const auto entries = ListAll(Narrow(dir_.path()));

    // The same names as an independent listing, and never "." or "..".
    std::set<std::string> expected;
    for (const auto& item : fs::directory_iterator(dir_.path()))
        expected.insert(Narrow(item.path().filename()));
    std::set<std::string> listed;
    for (const auto& [name, entry] : entries)
        listed.insert(name);
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(listed, (std::set<std::string>{".hidden", "a.txt", "big.bin", "empty.log", "sub"}));

    struct Row {
        const char* name;
        std::uint64_t size;
        bool isDirectory;
        bool hidden;
    };
    const Row rows[] = {
        {"a.txt", 3, false, false},  {"empty.log", 0, false, false}, {"big.bin", k5GiB, false, false},
        {".hidden", 5, false, true}, {"sub", 0, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FolderEntry& entry = entries.at(row.name);
        EXPECT_EQ(entry.size, row.size);
        EXPECT_EQ(entry.isDirectory, row.isDirectory);
        EXPECT_EQ((entry.attributes & kDirectory) != 0, row.isDirectory);
        EXPECT_EQ((entry.attributes & kHidden) != 0, row.hidden);
        EXPECT_FALSE(entry.isLink);
        EXPECT_EQ(entry.attributes & kReparsePoint, 0u);
    }
}

// A trailing separator names the same folder.
TEST_F(FolderListingTest, TrailingSeparatorNamesTheSameFolder) {
    fs::create_directories(At("one"));
    testutil::WriteBytes(At("one") / "only.txt", "x");
    const auto entries = ListAll(Narrow(At("one")) + std::string(1, fendrel::kPathSepA));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->first, "only.txt");
}

#if !defined(_WIN32)
TEST_F(FolderListingTest, EmptyFolderNameListsTheRoot) {
    // "" is how Disks spells "/".
    const auto fromEmpty = ListAll("");
    const auto fromRoot = ListAll(std::string(1, fendrel::kPathSepA));
    EXPECT_FALSE(fromEmpty.empty());
    ASSERT_EQ(fromEmpty.size(), fromRoot.size());
    for (const auto& [name, entry] : fromRoot)
        EXPECT_EQ(fromEmpty.count(name), 1u) << name;
}

// Links are listed as links and their targets are never described as the
// entry: a walk must be able to tell without another system call.
TEST_F(FolderListingTest, LinuxLinksAreListedAsLinks) {
    testutil::TempDir outside;  // the canary: a folder beyond the tree
    testutil::WriteBytes(outside.path() / "canary.txt", "keep me");
    testutil::WriteBytes(At("target.txt"), "0123456789");
    ASSERT_EQ(symlink(outside.path().c_str(), At("to-folder").c_str()), 0);
    ASSERT_EQ(symlink(At("target.txt").c_str(), At("to-file").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent/clean-test", At("dangling").c_str()), 0);

    const auto entries = ListAll(Narrow(dir_.path()));
    struct Row {
        const char* name;
        bool isDirectory;
        bool isLink;
        std::uint64_t size;
    };
    const Row rows[] = {
        {"to-folder", true, true, 0},
        {"to-file", false, true, 0},  // the link's own bytes are no file's contents
        {"dangling", false, true, 0},
        {"target.txt", false, false, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FolderEntry& entry = entries.at(row.name);
        EXPECT_EQ(entry.isDirectory, row.isDirectory);
        EXPECT_EQ(entry.isLink, row.isLink);
        EXPECT_EQ((entry.attributes & kReparsePoint) != 0, row.isLink);
        EXPECT_EQ((entry.attributes & kDirectory) != 0, row.isDirectory);
        EXPECT_EQ(entry.size, row.size);
    }
    EXPECT_TRUE(fs::exists(outside.path() / "canary.txt"));
}

// Mount points are the Linux counterpart of a junction: compared with the
// mount points the kernel lists for this process, bind mounts included.
TEST(FolderListingMounts, MountPointsAreLinks) {
    std::set<std::string> mountedBelowRoot;
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (point.size() > 1 && point.find('/', 1) == std::string::npos)
            mountedBelowRoot.insert(point.substr(1));
    }
    const auto entries = ListAll("/");
    int mounts = 0;
    for (const auto& [name, entry] : entries) {
        struct stat st;
        if (lstat(("/" + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        SCOPED_TRACE(name);
        EXPECT_TRUE(entry.isDirectory);
        EXPECT_EQ(entry.isLink, mountedBelowRoot.count(name) == 1);
        mounts += entry.isLink ? 1 : 0;
    }
    if (mounts == 0)
        GTEST_SKIP() << "no file system is mounted directly under / here";
}
#endif

}  // namespace
