// Cleaning requests: only the selected items' filtered files go, folders
// stay, leftover groups clean through their leftover rules, record rules
// remove their listed files, the keep list's files stay and are not counted,
// and (Linux) links are never followed.
#include "trova/clean/cacheclean.h"
#include "trova/clean/dir.h"
#include "trova/clean/directdata.h"
#include "trova/keep/keeplist.h"

#include "fendrel/recyclebin.h"
#include "rule_test_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <unistd.h>
#endif

namespace fs = std::filesystem;
using ruletest::Native;

namespace {

// Fixture with three rule folders a, b and c, mixed .log and .txt files, and a records database;
// each test picks items and checks which files survive.
class CleanRequest : public ::testing::Test {
protected:
    void SetUp() override {
        // root is the narrow form of the temporary folder; every path in the rule tree and the
        // database is built from it so rules and checks name the same files.
        root = ruletest::Narrow(dir);
        for (const char* folder : {"a/sub", "b", "c"})
            fs::create_directories(dir.path() / folder);
        for (const char* file : {"a/x.log", "a/y.txt", "a/sub/z.log", "b/w.log", "c/left.log", "c/left.txt"})
            testutil::WriteBytes(dir.path() / file, "junk");
        // a/x.log is made read-only so the first test shows item 1 still removes it.
        fs::permissions(dir.path() / "a" / "x.log", fs::perms::owner_read, fs::perm_options::replace);
        database = root + Native("/records.db");
        // The table lists two paths, but only listed.bin is written below, so gone.bin is a listed
        // file that never existed.
        ruletest::MakeDatabase(database, "CREATE TABLE t(p TEXT); INSERT INTO t VALUES(" +
                                             ruletest::SqlText(root + Native("/b/listed.bin")) + "), (" +
                                             ruletest::SqlText(root + Native("/b/gone.bin")) + ");");
        testutil::WriteBytes(dir.path() / "b" / "listed.bin", "listed");

        // Program 100 has items 1 (folder a, *.log), 2 (folder b, *.log) and 5 (the SELECT over
        // records.db); program 300 has item 7 (folder c, *.log), one level deeper under bp. The
        // first Delete argument 3 matches the ar and cb values written here.
        const std::string tree =
            "<wu><hz><g cb='3'><gd><p ka='100'/><p ka='300'/></gd></g></hz><op>"
            "<d gp='100'><dx>"
            "<fa ar='3' hd='1'><vg uk='" + root + Native("/a") + "' od='*.log'/></fa>"
            "<fa ar='3' hd='2'><vg uk='" + root + Native("/b") + "' od='*.log'/></fa>"
            "<fa ar='3' hd='5'><mm av='" + database + "' zl='SELECT p FROM t'/></fa>"
            "</dx></d>"
            "<e gp='300'><bp><dx><fa ar='3' hd='7'><vg uk='" + root + Native("/c") + "' od='*.log'/></fa></dx></bp></e>"
            "</op></wu>";
        const std::wstring path = dir / L"rules.xml";
        testutil::WriteBytes(fs::path(path), tree);
        // An ASSERT in SetUp stops the test, so no test body runs against a half-loaded rule set.
        ASSERT_TRUE(cache.Load(path, false));
    }

    // Windows cannot remove a read-only file left behind with the folder.
    void TearDown() override {
        std::error_code ec;
        // The error_code overload is used because x.log is usually deleted by then, and the
        // throwing overload would fail TearDown.
        fs::permissions(dir.path() / "a" / "x.log", fs::perms::owner_all, fs::perm_options::replace, ec);
    }

    // symlink_status makes a link count as present by itself, not by what it points to, so a
    // dangling link still shows as there.
    bool Has(const char* relative) const { return fs::exists(fs::symlink_status(dir.path() / relative)); }

    testutil::TempDir dir;
    std::string root;
    std::string database;
    Trova::CacheClean cache;
};

TEST_F(CleanRequest, DeletesFilteredFilesOfSelectedItemsOnly) {
    // 99 is in no block; 1 twice finds nothing left the second time.
    EXPECT_EQ(0, cache.Delete(3, 100, {99, 1, 1}));
    EXPECT_FALSE(Has("a/x.log"));  // read-only
    EXPECT_FALSE(Has("a/sub/z.log"));
    EXPECT_TRUE(Has("a/y.txt"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "sub"));
    EXPECT_TRUE(Has("b/w.log"));
    EXPECT_TRUE(Has("b/listed.bin"));
    EXPECT_TRUE(Has("c/left.log"));
}

TEST_F(CleanRequest, UnknownProgramDeletesNothing) {
    // The unknown program id gives 4 and touches nothing, even though items 1, 2 and 5 exist under
    // program 100.
    EXPECT_EQ(4, cache.Delete(3, 12345, {1, 2, 5}));
    for (const char* file : {"a/x.log", "a/sub/z.log", "b/w.log", "b/listed.bin", "c/left.log"})
        EXPECT_TRUE(Has(file)) << file;
}

TEST_F(CleanRequest, LeftoverGroupsCleanThroughLeftoverRules) {
    // With 3, item 7 under program 300 deletes nothing yet still returns 0; only the call with 24
    // removes c/left.log.
    EXPECT_EQ(0, cache.Delete(3, 300, {7}));  // not a leftover group: the detail has no blocks
    EXPECT_TRUE(Has("c/left.log"));
    EXPECT_EQ(0, cache.Delete(24, 300, {7}));
    EXPECT_FALSE(Has("c/left.log"));
    // left.txt stays because item 7 filters on *.log, and a/x.log shows program 100's items were
    // not run.
    EXPECT_TRUE(Has("c/left.txt"));
    EXPECT_TRUE(Has("a/x.log"));
}

TEST_F(CleanRequest, RecordRuleGoesOnPastMissingFile) {
    ruletest::LogCapture log;
    EXPECT_EQ(0, cache.Delete(3, 100, {5}));
    EXPECT_FALSE(Has("b/listed.bin"));
    // The rule deletes the files the query lists, never the database it reads.
    EXPECT_TRUE(Has("records.db"));
    // A listed file already gone is nothing that stayed: no warning.
    EXPECT_EQ(std::string::npos, log.Text().find("gone.bin")) << log.Text();
}

TEST_F(CleanRequest, KeptFilesStayAndScansDoNotCountThem) {
    testutil::TempDir listDir;
    const std::string list = Utils::utf16ToUtf8(listDir / L"keep.txt");
    // A folder under a rule's folder, a name at any depth, a record's file.
    testutil::WriteBytes(fs::u8path(list), "# mine\n" + Utils::ansiToUtf8(root + Native("/a/sub/")) + "\nw.log\n" +
                                                Utils::ansiToUtf8(root + Native("/b/listed.bin")) + "\n");
    // The keep list is process-wide, so the Reset guard below empties it on every exit from the
    // test, including a failed ASSERT, before other tests run.
    ASSERT_TRUE(Trova::KeepList::Instance().Use(list));
    struct Reset {
        ~Reset() { Trova::KeepList::Instance().Use(""); }
    } reset;

    // items[0], [1] and [2] are items 1, 2 and 5 in the order the tree lists them under program
    // 100.
    const auto& items = cache.details.front()->blocks.front()->items;
    Trova::Dir* folderA = items[0]->folders.front().get();
    // listFiles makes the walk fill the files map, so the check below can see which paths counted
    // as junk.
    folderA->listFiles = true;
    // Only a/x.log is junk now: a/sub/z.log is kept.
    EXPECT_EQ(4u, folderA->WalkAll(root + Native("/a"), true, 0));
    EXPECT_EQ(1u, folderA->files.size());
    EXPECT_EQ(1u, folderA->files.count(root + Native("/a/x.log")));
    // b/w.log is kept by name and listed.bin fails *.log, so folder b measures 0; the records rule
    // measures 0 as well, since listed.bin is kept and gone.bin does not exist.
    EXPECT_EQ(0u, items[1]->folders.front()->WalkAll(root + Native("/b"), true, 0));
    EXPECT_EQ(0u, items[2]->records.front()->Measure());

    ruletest::LogCapture log;
    EXPECT_EQ(0, cache.Delete(3, 100, {1, 2, 5}));
    EXPECT_FALSE(Has("a/x.log"));
    EXPECT_TRUE(Has("a/sub/z.log"));
    EXPECT_TRUE(Has("b/w.log"));
    EXPECT_TRUE(Has("b/listed.bin"));
    // Kept is no failure: the folder a/sub, b/w.log and b/listed.bin.
    EXPECT_EQ(1u, cache.lastDelete.deleted);
    EXPECT_EQ(3u, cache.lastDelete.kept);
    EXPECT_EQ(0u, cache.lastDelete.failed);
    const std::string text = log.Text();
    for (const char* kept : {"/a/sub", "/b/w.log", "/b/listed.bin"})
        EXPECT_NE(text.find("kept: " + root + Native(kept) + ": "), std::string::npos) << kept << "\n" << text;
}

TEST_F(CleanRequest, FolderThatCannotBeListedIsLogged) {
    ruletest::LogCapture log;
    const std::string missing = root + Native("/nowhere");
    // WalkDelete is called directly on a folder that does not exist, so only the logging of a
    // folder that cannot be opened is exercised.
    cache.details.front()->blocks.front()->items.front()->folders.front()->WalkDelete(missing, true, 0);
    const std::string text = log.Text();
    // A missing folder is information, not a warning.
    EXPECT_NE(text.find("[info] "), std::string::npos) << text;
    EXPECT_NE(text.find("] not walked: " + missing + ": "), std::string::npos) << text;
}

// What a request reports of the files that stayed: each counted by its
// reason, the first few listed with path and system message, memory bounded.
// Linux makes files stay with a folder that refuses removal (read-only, or
// immutable for root, whom permissions do not stop); Windows with handles
// held open without delete sharing.
class DeleteFailures : public ::testing::Test {
protected:
    // 25 is above kListedFailures, so the counters keep growing after the listed failures stop.
    static constexpr int kStuck = 25;  // more than the list keeps

    void SetUp() override {
        root = ruletest::Narrow(dir);
        fs::create_directories(dir.path() / "junk" / "stuck");
        // ok.log holds 5 bytes and each stuck file 3, so freed and notFreed below tell exactly
        // which files went.
        testutil::WriteBytes(dir.path() / "junk" / "ok.log", "12345");
        testutil::WriteBytes(dir.path() / "junk" / "mine.log", "kept");
        for (int i = 0; i < kStuck; ++i)
            testutil::WriteBytes(dir.path() / "junk" / "stuck" / ("f" + std::to_string(i) + ".log"), "abc");
        const std::string tree = "<wu><hz><g cb='3'><gd><p ka='100'/></gd></g></hz><op><d gp='100'><dx>"
                                 "<fa ar='3' hd='1'><vg uk='" + root + Native("/junk") + "' od='*.log'/></fa>"
                                 "</dx></d></op></wu>";
        testutil::WriteBytes(dir.path() / "rules.xml", tree);
        ASSERT_TRUE(cache.Load(dir / L"rules.xml", false));
    }

    void TearDown() override { Release(); }

    // Makes the files under stuck/ impossible to delete; false when this
    // system cannot.
    bool Hold() {
#if defined(_WIN32)
        for (int i = 0; i < kStuck; ++i) {
            const fs::path file = dir.path() / "junk" / "stuck" / ("f" + std::to_string(i) + ".log");
            // Share flags allow read and write but not delete, so deleting the file fails while
            // this handle is open; handles opened before a failure stay in held and Release closes
            // them.
            HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
            if (handle == INVALID_HANDLE_VALUE)
                return false;
            held.push_back(handle);
        }
        return true;
#else
        const fs::path folder = dir.path() / "junk" / "stuck";
        // Root ignores permission bits, so the folder is made immutable instead; the result tells
        // whether chattr succeeded, and stderr is discarded.
        if (::geteuid() == 0) {
            immutable = std::system(("chattr +i '" + folder.string() + "' 2>/dev/null").c_str()) == 0;
            return immutable;
        }
        // Without write permission on the folder, no entry in it can be unlinked, while the files
        // stay readable.
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
        return true;
#endif
    }

    void Release() {
#if defined(_WIN32)
        for (HANDLE handle : held)
            CloseHandle(handle);
        held.clear();
#else
        const fs::path folder = dir.path() / "junk" / "stuck";
        // chattr -i runs only after a successful +i; the flag resets so a second Release, as from
        // TearDown after the test's own call, does nothing harmful.
        if (immutable)
            std::system(("chattr -i '" + folder.string() + "'").c_str());
        immutable = false;
        std::error_code ec;
        // The error_code overload keeps a repeated Release from throwing.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
#endif
    }

    testutil::TempDir dir;
    std::string root;
    Trova::CacheClean cache;
#if defined(_WIN32)
    std::vector<HANDLE> held;
    const Trova::DeleteReason expectedReason = Trova::DeleteReason::InUse;
#else
    bool immutable = false;
    const Trova::DeleteReason expectedReason = Trova::DeleteReason::Permission;
#endif
};

TEST_F(DeleteFailures, StayedFilesAreCountedByReasonAndTheFirstOnesListed) {
    testutil::TempDir listDir;
    const std::string list = Utils::utf16ToUtf8(listDir / L"keep.txt");
    testutil::WriteBytes(fs::u8path(list), "mine.log\n");
    ASSERT_TRUE(Trova::KeepList::Instance().Use(list));
    struct Reset {
        ~Reset() { Trova::KeepList::Instance().Use(""); }
    } reset;
    if (!Hold())
        GTEST_SKIP() << "files cannot be made to stay here (chattr +i refused)";

    Trova::DeleteResult result;
    // kSomeStayed is the result when some files stay while the request itself completes.
    EXPECT_EQ(Trova::CacheClean::kSomeStayed, cache.Delete(3, 100, {1}, &result));
    Release();

    // The 25 stuck files land in inUse on Windows and in permission elsewhere; the other counter
    // must stay 0.
    const bool inUse = expectedReason == Trova::DeleteReason::InUse;
    const struct {
        const char* what;
        std::uint64_t got;
        std::uint64_t expected;
    } counts[] = {
        {"deleted", result.deleted, 1},
        {"freed", result.freed, 5},
        {"failed", result.failed, kStuck},
        {"notFreed", result.notFreed, 3 * kStuck},
        {"inUse", result.inUse, inUse ? kStuck : 0u},
        {"permission", result.permission, inUse ? 0u : kStuck},
        {"other", result.other, 0},
        {"kept", result.kept, 1},
        {"gone", result.gone, 0},
    };
    for (const auto& count : counts)
        EXPECT_EQ(count.expected, count.got) << count.what;
    // ASSERT so the loop below checks exactly the capped list, not 25 entries.
    ASSERT_EQ(Trova::DeleteResult::kListedFailures, result.failures.size());
    for (const Trova::DeleteFailure& failure : result.failures) {
        EXPECT_EQ(0u, failure.path.find(root + Native("/junk/stuck/f"))) << failure.path;
        EXPECT_EQ(expectedReason, failure.reason) << failure.path;
        EXPECT_FALSE(failure.message.empty());
        EXPECT_EQ(3u, failure.bytes);
    }
    // folders holds the rule's folder once, not each stuck file's folder.
    EXPECT_EQ(std::vector<std::string>{root + Native("/junk")}, result.folders);
    // The request's own result is what lastDelete keeps too.
    EXPECT_EQ(result.failed, cache.lastDelete.failed);
}

// A file removed by someone else between listing and deletion is gone, not
// a failure; merging requests keeps the list bounded.
TEST_F(DeleteFailures, GoneIsNoFailureAndMergedListsStayBounded) {
    int error = 0;
    std::unique_ptr<FolderHandle> folder(FolderHandle::Open(root + Native("/junk"), &error));
    ASSERT_TRUE(folder) << error;
    FolderEntry listed;
    // The entry for ok.log is captured, then the file is removed behind the open handle, so
    // DeleteFile meets a file that is already gone.
    folder->List([&](const FolderEntry& entry) {
        if (entry.name == "ok.log")
            listed = entry;
        return true;
    }, &error);
    ASSERT_EQ("ok.log", listed.name);
    fs::remove(dir.path() / "junk" / "ok.log");
    ASSERT_FALSE(folder->DeleteFile(listed, &error));

    Trova::DeleteResult total;
    // The error from that failed delete goes into Failed with the file's 5 bytes; it is counted as
    // gone, with no failure entry and no bytes counted as not freed.
    total.Failed(folder->JoinedPath(listed.name), error, 5);
    EXPECT_EQ(1u, total.gone);
    EXPECT_EQ(0u, total.failed);
    EXPECT_EQ(0u, total.notFreed);
    EXPECT_TRUE(total.failures.empty());

    if (!Hold())
        GTEST_SKIP() << "files cannot be made to stay here (chattr +i refused)";
    // Each request finds the same 25 stuck files; merged with +=, failed doubles to 50, the
    // failure list stays at kListedFailures and the same folder appears once.
    for (int request = 0; request < 2; ++request) {
        Trova::DeleteResult one;
        cache.Delete(3, 100, {1}, &one);
        total += one;
    }
    Release();
    EXPECT_EQ(2u * kStuck, total.failed);
    EXPECT_EQ(Trova::DeleteResult::kListedFailures, total.failures.size());
    EXPECT_EQ(1u, total.folders.size());
}

#if !defined(_WIN32)
TEST_F(CleanRequest, LinksAreRemovedNeverFollowed) {
    testutil::TempDir outside;
    testutil::WriteBytes(outside.path() / "canary.log", "keep");
    // escape is a folder link to the outside tree; pointer.log is a link whose name matches *.log.
    fs::create_directory_symlink(outside.path(), dir.path() / "a" / "escape");
    fs::create_symlink(outside.path() / "canary.log", dir.path() / "a" / "pointer.log");
    EXPECT_EQ(0, cache.Delete(3, 100, {1}));
    // The canary keeps its content, so deleting pointer.log removed the link, not its target.
    EXPECT_EQ("keep", testutil::ReadBytes(outside.path() / "canary.log"));
    EXPECT_FALSE(Has("a/pointer.log"));
    // The folder link stays, as folders do, and nothing outside was walked through it.
    EXPECT_TRUE(fs::is_symlink(dir.path() / "a" / "escape"));
}

TEST_F(CleanRequest, RecycleBinRequestEmptiesTrash) {
    std::vector<std::string> roots;
    Disks::List(roots);
    const std::string uid = std::to_string(getuid());
    for (const auto& mount : roots) {
        std::error_code ec;
        // Skips where a mount holds a Trash for this user, so only the Trash built below under
        // XDG_DATA_HOME is checked.
        if (fs::exists(mount + "/.Trash-" + uid, ec) || fs::exists(mount + "/.Trash/" + uid, ec))
            GTEST_SKIP() << "this machine has a mount-level Trash of this user";
    }
    testutil::TempDir data;
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old != nullptr ? old : "";
    // XDG_DATA_HOME is pointed at the temporary folder; the old value is saved to be put back.
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    fs::create_directories(data.path() / "Trash" / "files" / "folder");
    fs::create_directories(data.path() / "Trash" / "info");
    testutil::WriteBytes(data.path() / "Trash" / "files" / "folder" / "f.txt", "trash");
    testutil::WriteBytes(data.path() / "Trash" / "info" / "folder.trashinfo", "[Trash Info]\n");

    // The recycle bin id takes an empty item list.
    const int result = cache.Delete(3, Trova::SoftShort::kRecycleBinId, {});
    // Emptiness is read before the environment is restored, and the restore comes before any
    // check.
    const bool filesEmpty = fs::is_empty(data.path() / "Trash" / "files");
    const bool infoEmpty = fs::is_empty(data.path() / "Trash" / "info");
    if (old != nullptr)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(0, result);
    EXPECT_TRUE(filesEmpty);
    EXPECT_TRUE(infoEmpty);
}
#endif

}  // namespace
