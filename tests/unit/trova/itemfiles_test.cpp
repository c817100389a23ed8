// The files behind an item, a page at a time: exactly what the scan counted
// and the cleaning would delete (filters, keep list, links not followed),
// fresh after every scan and cleaning; the recycle bin lists its entries and
// keeps what the keep list names.
#include "trova/blockingqueue.h"
#include "trova/clean/cacheclean.h"
#include "trova/clean/itemfiles.h"
#include "trova/keep/keeplist.h"

#include "fendrel/recyclebin.h"

#include "rule_test_helpers.h"
#include "scanrecorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using ruletest::Native;

namespace {

std::vector<std::pair<std::string, std::uint64_t>> Files(const Trova::ItemFilesPage& page) {
    std::vector<std::pair<std::string, std::uint64_t>> files;
    for (const auto& file : page.files)
        files.emplace_back(file.path, file.size);
    return files;
}

// The keep list holds `text` while it lives.
class KeepListFile {
public:
    explicit KeepListFile(const std::string& text) {
        const std::string list = Utils::utf16ToUtf8(m_dir / L"keep.txt");
        testutil::WriteBytes(fs::u8path(list), text);
        EXPECT_TRUE(Trova::KeepList::Instance().Use(list));
    }
    ~KeepListFile() { Trova::KeepList::Instance().Use(""); }

private:
    testutil::TempDir m_dir;
};

class ItemFiles : public ::testing::Test {
protected:
    // A folder no rule may walk.
    std::string VolumeRoot() const { return fendrel::kPathSepA == '/' ? "/" : root.substr(0, 3); }

    void SetUp() override {
        root = ruletest::Narrow(dir);
        fs::create_directories(dir.path() / "cache" / "sub");
        fs::create_directories(dir.path() / "outside");
        testutil::WriteBytes(dir.path() / "cache" / "a.tmp", std::string(300, 'a'));
        testutil::WriteBytes(dir.path() / "cache" / "b.tmp", std::string(100, 'b'));
        testutil::WriteBytes(dir.path() / "cache" / "sub" / "c.tmp", std::string(200, 'c'));
        testutil::WriteBytes(dir.path() / "cache" / "mine.tmp", std::string(400, 'm'));  // kept
        testutil::WriteBytes(dir.path() / "cache" / "note.txt", std::string(50, 'n'));   // not *.tmp
        testutil::WriteBytes(dir.path() / "outside" / "secret.tmp", std::string(1000, 's'));
#if !defined(_WIN32)
        // A link into another folder is never walked into.
        fs::create_directory_symlink(dir.path() / "outside", dir.path() / "cache" / "link");
#endif
        const std::string tree =
            "<wu><hz><g cb='3'><gd><p ka='100'/></gd></g></hz><op><d gp='100'><dx>"
            "<fa ar='3' hd='1'><vg uk='" + root + Native("/cache") + "' od='*.tmp'/></fa>"
            "<fa ar='3' hd='2'><vg uk='" + VolumeRoot() + "'/>"
            "<vg uk='" + root + Native("/outside") + "'/></fa>"
            "</dx></d></op></wu>";
        const std::wstring path = dir / L"rules.xml";
        testutil::WriteBytes(fs::path(path), tree);
        ASSERT_TRUE(cache.Load(path, false));
    }

    // A finished scan leaves its workers waiting for the next one; other
    // tests of the process expect the shared queue idle.
    void TearDown() override { Trova::BlockingQueue<Trova::Dir*>::Instance().Stop(1, nullptr); }

    testutil::Reported ScannedItem(std::uint32_t id) {
        testutil::ScanRecorder callback;
        // The scan leaves its callback in place; it must not outlive this one.
        testutil::ScanCallbackScope scoped(&callback);
        EXPECT_EQ(1, cache.Scan(true, &callback));
        for (const auto& item : callback.Of("item"))
            if (item.id == id)
                return item;
        ADD_FAILURE() << "item " << id << " not reported";
        return {};
    }

    testutil::TempDir dir;
    std::string root;
    Trova::CacheClean cache;
};

TEST_F(ItemFiles, PagesThroughWhatTheScanCountedLargestFirst) {
    KeepListFile keep(Utils::ansiToUtf8(root + Native("/cache/mine.tmp")) + "\n");
    const testutil::Reported scanned = ScannedItem(1);
    ASSERT_EQ(600u, scanned.size);
    ASSERT_EQ(3u, scanned.fileCount);

    const Trova::ItemFilesPage first = cache.FilesPage(3, 100, 1, 0, 2);
    EXPECT_EQ(Trova::ItemFileList::kListed, first.status);
    EXPECT_EQ(scanned.fileCount, first.total);
    EXPECT_EQ(scanned.size, first.totalBytes);
    EXPECT_EQ(0u, first.offset);
    EXPECT_TRUE(first.more);
    EXPECT_TRUE(first.problems.empty());
    // The kept file, the text file and the link's target are not there.
    using Listed = std::vector<std::pair<std::string, std::uint64_t>>;
    EXPECT_EQ((Listed{{root + Native("/cache/a.tmp"), 300}, {root + Native("/cache/sub/c.tmp"), 200}}), Files(first));

    const Trova::ItemFilesPage next = cache.FilesPage(3, 100, 1, 2, 2);
    EXPECT_EQ(2u, next.offset);
    EXPECT_FALSE(next.more);
    EXPECT_EQ((Listed{{root + Native("/cache/b.tmp"), 100}}), Files(next));
    EXPECT_EQ(3u, next.total);

    const Trova::ItemFilesPage end = cache.FilesPage(3, 100, 1, 99, 2);
    EXPECT_EQ(3u, end.offset);
    EXPECT_TRUE(end.files.empty());
    EXPECT_FALSE(end.more);
}

TEST_F(ItemFiles, ListsAreFreshAfterEveryScanAndCleaning) {
    ScannedItem(1);
    // Without a keep list mine.tmp counts too.
    EXPECT_EQ(4u, cache.FilesPage(3, 100, 1, 0, 10).total);
    testutil::WriteBytes(dir.path() / "cache" / "new.tmp", std::string(10, 'z'));
    // The list stays until a scan or a cleaning.
    EXPECT_EQ(4u, cache.FilesPage(3, 100, 1, 0, 10).total);
    ScannedItem(1);
    EXPECT_EQ(5u, cache.FilesPage(3, 100, 1, 0, 10).total);
    ASSERT_EQ(0, cache.Delete(3, 100, {1}));
    const Trova::ItemFilesPage after = cache.FilesPage(3, 100, 1, 0, 10);
    EXPECT_EQ(0u, after.total);
    EXPECT_EQ(0u, after.totalBytes);
    EXPECT_TRUE(after.files.empty());
}

TEST_F(ItemFiles, AnUnknownItemOrAnUnwalkableFolderIsSaid) {
    ScannedItem(1);
    EXPECT_EQ(Trova::ItemFileList::kNoSuchItem, cache.FilesPage(3, 100, 99, 0, 10).status);
    EXPECT_EQ(Trova::ItemFileList::kNoSuchItem, cache.FilesPage(3, 555, 1, 0, 10).status);
    // Item 2: a rule naming the volume root, refused, and a folder that lists fine.
    const Trova::ItemFilesPage page = cache.FilesPage(3, 100, 2, 0, 10);
    EXPECT_EQ(Trova::ItemFileList::kListed, page.status);
    EXPECT_EQ(1u, page.total);
    ASSERT_EQ(1u, page.problems.size());
    EXPECT_EQ(0u, page.problems[0].rfind(VolumeRoot() + ": refused", 0)) << page.problems[0];
}

TEST(ItemFilesCache, KeepsTheLargestAndForgetsTheListLookedAtLongestAgo) {
    Trova::ItemFilesCache cache(/*maxListed=*/3, /*budget=*/4);
    int walks = 0;
    auto walker = [&](const Trova::ItemKey& key, const std::function<void(Trova::ItemFile)>& add) {
        ++walks;
        Trova::ItemFileList list;
        // Ten files of sizes 1..10, in an order that is no order.
        for (std::uint64_t size : {4, 9, 1, 7, 10, 2, 8, 3, 6, 5}) {
            ++list.total;
            list.totalBytes += size;
            add({"f" + std::to_string(size) + "-" + std::to_string(std::get<2>(key)), size, -1});
        }
        return list;
    };
    const Trova::ItemFilesPage page = cache.Page({3, 100, 1}, 0, 100, walker);
    EXPECT_EQ(10u, page.total);
    EXPECT_EQ(55u, page.totalBytes);
    EXPECT_EQ(3u, page.listed);
    EXPECT_FALSE(page.more);
    ASSERT_EQ(3u, page.files.size());
    EXPECT_EQ((std::vector<std::uint64_t>{10, 9, 8}),
              (std::vector<std::uint64_t>{page.files[0].size, page.files[1].size, page.files[2].size}));

    cache.Page({3, 100, 1}, 1, 1, walker);
    EXPECT_EQ(1, walks);
    // A second list passes the budget: the first goes, the second stays.
    cache.Page({3, 100, 2}, 0, 1, walker);
    EXPECT_EQ(1u, cache.Lists());
    cache.Page({3, 100, 2}, 0, 1, walker);
    EXPECT_EQ(2, walks);
    cache.Page({3, 100, 1}, 0, 1, walker);
    EXPECT_EQ(3, walks);
}

#if !defined(_WIN32)
// The recycle bin (Linux: the Trash of a throwaway $XDG_DATA_HOME).
class BinItem : public ::testing::Test {
protected:
    void SetUp() override {
        if (testutil::MountTrashPresent())
            GTEST_SKIP() << "this machine has a mount-level Trash of this user";
        fs::create_directories(home.Trash() / "files");
        fs::create_directories(home.Trash() / "info");
        Put("report.pdf", "/home/someone/report.pdf", 500, "2026-01-02T03:04:05");
        Put("passwords.kdbx", "/home/someone/passwords.kdbx", 70, "2026-02-03T04:05:06");
        const std::string tree =
            "<wu><hz><g cb='6'><gd><p ka='61000088'/></gd></g></hz><op/></wu>";
        const std::wstring path = dir / L"rules.xml";
        testutil::WriteBytes(fs::path(path), tree);
        ASSERT_TRUE(cache.Load(path, false));
    }
    void TearDown() override { Trova::BlockingQueue<Trova::Dir*>::Instance().Stop(1, nullptr); }
    void Put(const std::string& name, const std::string& original, std::size_t size, const std::string& date) {
        testutil::WriteBytes(home.Trash() / "files" / name, std::string(size, 'x'));
        testutil::WriteBytes(home.Trash() / "info" / (name + ".trashinfo"),
                             "[Trash Info]\nPath=" + original + "\nDeletionDate=" + date + "\n");
    }

    testutil::TrashHome home;
    testutil::TempDir dir;
    Trova::CacheClean cache;
};

TEST_F(BinItem, ListsEntriesCountsAndEmptiesAllButTheKeptOnes) {
    KeepListFile keep("*.kdbx\n");
    testutil::ScanRecorder callback;
    testutil::ScanCallbackScope scoped(&callback);
    ASSERT_EQ(1, cache.Scan(true, &callback));
    const auto programs = callback.Of("program");
    ASSERT_EQ(1u, programs.size());
    EXPECT_EQ(500u, programs[0].size);  // the kept entry is not counted

    const Trova::ItemFilesPage page = cache.FilesPage(6, Trova::SoftShort::kRecycleBinId, 0, 0, 10);
    EXPECT_TRUE(page.isBin);
    EXPECT_EQ(1u, page.total);
    EXPECT_EQ(500u, page.totalBytes);
    ASSERT_EQ(1u, page.files.size());
    EXPECT_EQ("/home/someone/report.pdf", page.files[0].path);
    std::string recorded;
    std::int64_t at = 0;
    ASSERT_TRUE(recyclebin::ParseTrashInfo("[Trash Info]\nPath=/x\nDeletionDate=2026-01-02T03:04:05\n", recorded, at));
    EXPECT_EQ(at, page.files[0].deletedAt);

    ASSERT_EQ(0, cache.Delete(6, Trova::SoftShort::kRecycleBinId, {}));
    EXPECT_FALSE(fs::exists(home.Trash() / "files" / "report.pdf"));
    EXPECT_FALSE(fs::exists(home.Trash() / "info" / "report.pdf.trashinfo"));
    EXPECT_TRUE(fs::exists(home.Trash() / "files" / "passwords.kdbx"));
    EXPECT_TRUE(fs::exists(home.Trash() / "info" / "passwords.kdbx.trashinfo"));
    EXPECT_EQ(0u, cache.FilesPage(6, Trova::SoftShort::kRecycleBinId, 0, 0, 10).total);
}
#endif

}  // namespace
