// The large-file and duplicate scan over small fixture trees: which files
// land in which category, what the walk never enters, and that duplicate
// groups hold only files with identical contents, each read no more than
// needed.
#include "trova/extension/citem.h"
#include "trova/extension/extensionscanner.h"
#include "trova/keep/keeplist.h"
#include "trova/resultcodes.h"

#include "fendrel/fastdir.h"
#include "fendrel/file.h"
#include "fendrel/platform.h"
#include "fendrel/utils.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <thread>
#include <filesystem>
#include <map>
#include <mutex>

namespace fs = std::filesystem;

namespace {

// One mebibyte (1024 × 1024 bytes). The vk sizes in kRules are read in this unit: vk="1" admits
// files above 1048576 bytes, and vk="4096" admits files above 4 GiB, as the classification cases
// check.
constexpr std::uint64_t kMiB = 1048576;

// The first rule file a process loads fixes the folders never walked, so
// every test shares this one, whose white folder is reached through an
// environment variable.
const char kRules[] = R"(<wu>
  <ok><vj><om om="%CLEAN_TEST_WHITE%"/></vj></ok>
  <fn>
    <cd ka="1" ob="mp4|mkv" vk="1"/>
    <cd ka="2" ob="zip" vk="1"/>
    <cd ka="3" ob="ZIP" vk="1"/>
    <cd ka="4" ob="gz" vk="1"/>
    <cd ka="5" ob="iso" vk="4096"/>
  </fn>
  <dq>
    <aa ka="10" rc="1" sv="Videos"/>
    <aa ka="11" rc="2|4" sv="Archives"/>
    <aa ka="12" rc="" sv="Nothing"/>
    <aa ka="13" rc="5" sv="Images"/>
  </dq>
</wu>)";

// Collects every report the scanner makes, so the tests can inspect them after WaitFinished. Only
// the current-path list takes a lock, because those reports arrive while the scan runs.
struct Recorder : Trova::ExtensionCleanCbk {
    void OnTotal(std::uint64_t value) override { total = value; }
    // Categories are appended in the order they are reported. The tests read index 0 as Videos and
    // 1 as Archives, which is the order of the <aa> entries in the rules.
    void OnCategory(std::int32_t index, const std::string& name, std::uint64_t size) override {
        categories.push_back({index, name, size});
    }
    // Keyed by category index, and each report replaces the previous list. Because the tests index
    // this map with operator[], a category that was never reported reads as an empty vector.
    void OnBigFiles(std::int32_t index, const std::vector<Trova::BigFileRecord>& list) override {
        files[index] = list;
    }
    void OnDuplicates(std::int32_t index, const std::vector<Trova::DuplicateGroup>& list) override {
        groups[index] = list;
    }
    // Every code is kept, not just the last one, so a test can tell a single report from a
    // repeated one.
    void OnFinished(std::int32_t code) override { finished.push_back(code); }
    void OnNumber(std::uint64_t) override {}
    // Paths are stored as UTF-8 so they compare directly with the strings At() builds.
    void OnCurrentPath(const std::wstring& path) override {
        std::lock_guard<std::mutex> lock(mutex);
        paths.push_back(Utils::utf16ToUtf8(path));
    }

    struct Category {
        std::int32_t index;
        std::string name;
        std::uint64_t size;
    };
    std::uint64_t total = 0;
    std::vector<Category> categories;
    // Plain int keys. Lookups with operator[] create missing entries, so files[2].empty() holds
    // whether or not that index was reported.
    std::map<int, std::vector<Trova::BigFileRecord>> files;
    std::map<int, std::vector<Trova::DuplicateGroup>> groups;
    std::vector<std::int32_t> finished;
    std::mutex mutex;
    std::vector<std::string> paths;
};

class ExtensionScan : public ::testing::Test {
protected:
    // Runs once before any test. It creates the white folder and exports its path before the first
    // Load, because kRules names it only through %CLEAN_TEST_WHITE%.
    static void SetUpTestSuite() {
        s_white = fs::path(File::TempPath()) / "clean-test-white" / "never-walked";
        fs::create_directories(s_white);
#if defined(FENDREL_WINDOWS)
        // Windows sets the variable through the wide-character call so that non-ASCII temp paths
        // survive.
        _wputenv_s(L"CLEAN_TEST_WHITE", s_white.wstring().c_str());
#else
        setenv("CLEAN_TEST_WHITE", s_white.string().c_str(), 1);
#endif
    }

    // Removes the whole clean-test-white parent, including a "walked" folder a test may leave
    // behind. The error_code keeps a failed removal from throwing at suite end.
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(s_white.parent_path(), ignored);
    }

    // Each test writes its own copy of the rules beside "tree", never inside it. The scanned tree
    // therefore holds only the files the test creates. The callback period is 1.
    void SetUp() override {
        testutil::WriteBytes(m_dir.path() / "rules.xml", kRules);
        ASSERT_TRUE(scanner.Load((m_dir.path() / "rules.xml").wstring(), false));
        scanner.SetCallback(&recorder, 1);
    }

    // A file of `size` bytes: `seed` fills it, `tail` replaces its last byte.
    void File(const std::string& relative, std::uint64_t size, char seed = 'a', char tail = 0) {
        // Every fixture file lives under tree/, which is the root Run() scans.
        const fs::path path = m_dir.path() / "tree" / relative;
        fs::create_directories(path.parent_path());
        std::string bytes(static_cast<std::size_t>(size), seed);
        // A tail of 0 leaves the file uniform. For example, File("x", 5, 'x', 'y') writes "xxxxy".
        if (tail != 0)
            bytes.back() = tail;
        testutil::WriteBytes(path, bytes);
    }
    // Builds the expected report string, with native separators via make_preferred and in UTF-8,
    // for the file under tree/.
    std::string At(const std::string& relative) const {
        return Utils::utf16ToUtf8((m_dir.path() / "tree" / relative).make_preferred().wstring());
    }
    // Blocks until the scan has ended, so the recorder is complete when Run returns.
    void Run(Trova::ExtensionMode mode) {
        ASSERT_TRUE(scanner.Start((m_dir.path() / "tree").wstring(), mode));
        scanner.WaitFinished();
    }

    // Shared by every test in the suite and set once in SetUpTestSuite.
    static fs::path s_white;
    testutil::TempDir m_dir;
    Trova::ExtensionScanner scanner;
    Recorder recorder;
};

fs::path ExtensionScan::s_white;

// Checks Classify directly on rule data, with no walk. 0xFFFFFFFF is the result when no entry
// matches the extension and size.
TEST_F(ExtensionScan, ClassifiesByLowerCaseExtensionAboveTheEntrysSize) {
    const Trova::ExtensionCleanFile& rules = *scanner.Rules();
    struct Case {
        const wchar_t* name;
        std::uint64_t size;
        std::uint32_t id;
    } cases[] = {
        {L"clip.mp4", kMiB, 0xFFFFFFFFu},          // must be larger than 1 MiB
        {L"clip.mp4", kMiB + 1, 1},
        {L"ARCHIVE.ZIP", 2 * kMiB, 2},             // lower-cased; the "ZIP" entry never matches
        {L"a.tar.gz", 2 * kMiB, 4},                 // the part after the last dot
        {L"README", 2 * kMiB, 0xFFFFFFFFu},
        {L"disk.iso", 3ull << 30, 0xFFFFFFFFu},     // 4096 MiB is 4 GiB, not a wrapped 0
        {L"disk.iso", (4ull << 30) + 1, 5},
    };
    // Each case builds a parentless file item just to take its Extension(), then classifies that
    // extension with the case's size.
    for (const Case& c : cases) {
        CItem item(CItem::kFile, c.name, nullptr);
        EXPECT_EQ(rules.Classify(item.Extension(), c.size), c.id) << Utils::utf16ToUtf8(c.name) << " " << c.size;
    }
    // Entry id 4 (gz) is listed in the rc of Archives, which is "2|4".
    EXPECT_EQ(rules.CategoryFor(4)->sv.Get(), "Archives");
    // The "ZIP" entry has id 3, but no category's rc names 3. Category 12 has an empty rc and
    // names nothing.
    EXPECT_EQ(rules.CategoryFor(3), nullptr) << "an id no category lists";
}

// ParseRoots splits on '|' and trims spaces. It gives bare drive letters a trailing backslash and
// drops a trailing separator from deeper paths, as the expected vectors show.
TEST_F(ExtensionScan, RootListsBecomeTheWalksRoots) {
    using Roots = std::vector<std::wstring>;
#if defined(FENDREL_WINDOWS)
    EXPECT_EQ(Trova::ExtensionScanner::ParseRoots(L"C:|D:"), (Roots{L"C:\\", L"D:\\"}));
    EXPECT_EQ(Trova::ExtensionScanner::ParseRoots(L"C:"), (Roots{L"C:\\"}));
    EXPECT_EQ(Trova::ExtensionScanner::ParseRoots(L"C:\\Data\\"), (Roots{L"C:\\Data"}));
    EXPECT_EQ(Trova::ExtensionScanner::ParseRoots(L" C:\\ "), (Roots{L"C:\\"}));
#else
    EXPECT_EQ(Trova::ExtensionScanner::ParseRoots(L"/|/home"), (Roots{L"/", L"/home/"}));
    EXPECT_EQ(Trova::ExtensionScanner::ParseRoots(L"/data/"), (Roots{L"/data"}));
    EXPECT_EQ(Trova::ExtensionScanner::ParseRoots(L" / "), (Roots{L"/"}));
#endif
    // A list of blanks gives no roots, and Start refuses such a list with false.
    EXPECT_TRUE(Trova::ExtensionScanner::ParseRoots(L" | ").empty());
    EXPECT_FALSE(scanner.Start(L"  ", Trova::ExtensionMode::BigFiles));
}

// Walks one tree in big-file mode. It checks per-category totals and order, and that hidden files,
// links and the white folder add nothing.
TEST_F(ExtensionScan, BigFilesPerCategoryLargestFirstWithoutWhatTheWalkSkips) {
    File("movies/long.mkv", 3 * kMiB);
    File("movies/short.mp4", kMiB + 10);
    File("movies/tiny.mp4", 1000);                 // below the minimum: never an item
    File("backup.zip", 2 * kMiB);
    File("notes", 2 * kMiB);                       // no extension
#if !defined(FENDREL_WINDOWS)
    // On POSIX, directory links, a cycle back to the root, a hidden file and a file link are
    // added. None of their targets may be counted again.
    fs::create_directory_symlink(s_white, m_dir.path() / "tree" / "white");  // a link, never walked
    fs::create_directory_symlink(m_dir.path() / "tree", m_dir.path() / "tree" / "movies" / "loop");
    File(".secret.mp4", 2 * kMiB);                 // hidden
    fs::create_directory_symlink(m_dir.path() / "tree" / "movies", m_dir.path() / "tree" / "linked");
    fs::create_symlink(m_dir.path() / "tree" / "backup.zip", m_dir.path() / "tree" / "alias.zip");
#endif
    // A file in the white folder, reachable from the tree only through the "white" link.
    testutil::WriteBytes(s_white / "inside.mp4", std::string(2 * kMiB, 'w'));

    Run(Trova::ExtensionMode::BigFiles);

    EXPECT_EQ(recorder.finished, std::vector<std::int32_t>{0});
    // Worked total: long.mkv 3 MiB + short.mp4 (1 MiB + 10) + backup.zip 2 MiB = 6 MiB + 10.
    // tiny.mp4, notes, the hidden file and everything behind links are absent.
    EXPECT_EQ(recorder.total, 3 * kMiB + kMiB + 10 + 2 * kMiB);
    // Four entries, one per <aa>, including "Nothing", whose rc is empty.
    ASSERT_EQ(recorder.categories.size(), 4u) << "every category is reported, also empty ones";
    EXPECT_EQ(recorder.categories[0].name, "Videos");
    // Videos sums long.mkv and short.mp4: 3 MiB + 1 MiB + 10.
    EXPECT_EQ(recorder.categories[0].size, 4 * kMiB + 10);
    EXPECT_EQ(recorder.categories[1].name, "Archives");
    EXPECT_EQ(recorder.categories[2].size, 0u);
    // Largest first: the 3 MiB file precedes the 1 MiB + 10 one.
    ASSERT_EQ(recorder.files[0].size(), 2u);
    EXPECT_EQ(recorder.files[0][0].fileName, At("movies/long.mkv"));
    EXPECT_EQ(recorder.files[0][1].fileName, At("movies/short.mp4"));
    ASSERT_EQ(recorder.files[1].size(), 1u);
    EXPECT_EQ(recorder.files[1][0].fileName, At("backup.zip"));
    EXPECT_TRUE(recorder.files[2].empty());
    // A period of 1 reports every file that became an item.
    EXPECT_EQ(recorder.paths.size(), 4u);

    // The tree: folders done and sorted by size, links kept as items.
    const CItem* root = scanner.Root();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->Has(CItem::kDone));
    // Children are sorted by size. "movies" holds 4 MiB + 10, ahead of the 2 MiB files at the
    // root.
    EXPECT_EQ(root->folder->children.front()->name, L"movies");
}

// Scans the white folder's parent directly, so the white folder is a plain subfolder here, not
// reached through a link.
TEST_F(ExtensionScan, AWhiteFolderIsNeverWalked) {
    const fs::path parent = s_white.parent_path();
    testutil::WriteBytes(s_white / "inside.mp4", std::string(2 * kMiB, 'w'));
    fs::create_directories(parent / "walked");
    testutil::WriteBytes(parent / "walked" / "seen.mp4", std::string(2 * kMiB, 's'));
    ASSERT_TRUE(scanner.Start(parent.wstring(), Trova::ExtensionMode::BigFiles));
    scanner.WaitFinished();
    ASSERT_EQ(recorder.files[0].size(), 1u);
    // Only walked/seen.mp4 is reported. inside.mp4, at the same size and extension, is left out
    // because its folder is never entered.
    EXPECT_EQ(recorder.files[0][0].fileName, Utils::utf16ToUtf8((parent / "walked" / "seen.mp4").wstring()));
    fs::remove_all(parent / "walked");
}

// Sixteen files of one size, paired a/i with b/i by content. Duplicates mode must therefore read
// heads, which is where the slow digest hook holds the scan.
TEST_F(ExtensionScan, AStopInTheMiddleReportsWithItsCode) {
    for (int i = 0; i < 8; ++i) {
        File("a/" + std::to_string(i) + ".mp4", kMiB + 8192, static_cast<char>('a' + i));
        File("b/" + std::to_string(i) + ".mp4", kMiB + 8192, static_cast<char>('a' + i));
    }
    std::promise<void> firstRead;
    std::atomic<bool> told{false};
    // Signals once on the first read. Each read then sleeps 100 ms, so the scan is still running
    // when Stop arrives. The empty vector serves as every file's digest.
    scanner.SetDigest([&](const CItem&, std::uint64_t) {
        if (!told.exchange(true))
            firstRead.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return std::vector<std::uint8_t>{};
    });
    ASSERT_TRUE(scanner.Start((m_dir.path() / "tree").wstring(), Trova::ExtensionMode::Duplicates));
    firstRead.get_future().wait();
    // The stop code given here is what OnFinished must report, rather than 0.
    scanner.Stop(Trova::kStopByUser, nullptr);
    scanner.WaitFinished();
    EXPECT_EQ(recorder.finished, std::vector<std::int32_t>{Trova::kStopByUser});
    // Even a stopped scan still reports all four categories.
    EXPECT_EQ(recorder.categories.size(), 4u) << "a stopped scan still reports every category";
}

// The page's stop is carried out on a worker, which may come to it after
// the page started the next scan: it stops the run it named, no other.
TEST_F(ExtensionScan, AStopNamingARunLeavesALaterScanAlone) {
    for (int i = 0; i < 8; ++i) {
        File("a/" + std::to_string(i) + ".mp4", kMiB + 8192, static_cast<char>('a' + i));
        File("b/" + std::to_string(i) + ".mp4", kMiB + 8192, static_cast<char>('a' + i));
    }
    Run(Trova::ExtensionMode::BigFiles);
    // The number of the run that has just ended. The stale stop below names it.
    const std::uint64_t ended = scanner.Run();

    // The ended run's stop, while the next scan reads its first file.
    recorder.finished.clear();
    std::promise<void> reading;
    std::promise<void> opener;
    const std::shared_future<void> open = opener.get_future().share();
    std::atomic<bool> told{false};
    // Every read waits on the shared gate. The new scan therefore stays running for as long as the
    // test keeps the gate shut.
    scanner.SetDigest([&](const CItem&, std::uint64_t) {
        if (!told.exchange(true))
            reading.set_value();
        open.wait();
        return std::vector<std::uint8_t>{};
    });
    ASSERT_TRUE(scanner.Start((m_dir.path() / "tree").wstring(), Trova::ExtensionMode::Duplicates));
    // A new Start gets a new run number, which is what lets the stale stop be told apart.
    ASSERT_NE(scanner.Run(), ended);
    reading.get_future().wait();
    // Runs on its own thread so that, if it waits on this scan, the test can still open the gate.
    std::future<void> staleStop =
        std::async(std::launch::async, [&] { scanner.Stop(Trova::kStopByUser, nullptr, ended); });
    // It returns at once; were it to stop this scan instead, it would wait
    // for the gate, which opens anyway so the test ends on the check below.
    staleStop.wait_for(std::chrono::seconds(10));
    // Opens the gate whether or not the stale stop has returned, so the scan can finish.
    opener.set_value();
    staleStop.wait();
    scanner.WaitFinished();
    // Code 0 means the scan ended normally: the stop naming the earlier run had no effect on it.
    EXPECT_EQ(recorder.finished, std::vector<std::int32_t>{0});

    // The running scan's own number stops it.
    recorder.finished.clear();
    std::promise<void> firstRead;
    std::atomic<bool> first{true};
    scanner.SetDigest([&](const CItem&, std::uint64_t) {
        if (first.exchange(false))
            firstRead.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return std::vector<std::uint8_t>{};
    });
    ASSERT_TRUE(scanner.Start((m_dir.path() / "tree").wstring(), Trova::ExtensionMode::Duplicates));
    firstRead.get_future().wait();
    // Naming the current run's own number stops it just like an unnamed stop.
    scanner.Stop(Trova::kStopByUser, nullptr, scanner.Run());
    scanner.WaitFinished();
    EXPECT_EQ(recorder.finished, std::vector<std::int32_t>{Trova::kStopByUser});
}

// A second scan with the same rules reports what it found, not that added to
// the first scan's lists, whose items it has freed.
TEST_F(ExtensionScan, ASecondScanReportsOnlyWhatItFound) {
    // Both files hold the same bytes. Each mode then runs twice on one scanner, to catch results
    // carried over from the first scan.
    const std::uint64_t size = kMiB + 4096;
    File("a/one.mp4", size, 'x');
    File("b/two.mp4", size, 'x');
    for (const Trova::ExtensionMode mode : {Trova::ExtensionMode::BigFiles, Trova::ExtensionMode::Duplicates}) {
        for (int scan = 0; scan < 2; ++scan) {
            SCOPED_TRACE(std::string(mode == Trova::ExtensionMode::BigFiles ? "big files" : "duplicates") +
                         " scan " + std::to_string(scan));
            // Clears the recorder fields this test reads before each scan. Stale values cannot
            // then pass the check.
            recorder.total = 0;
            recorder.files.clear();
            recorder.groups.clear();
            Run(mode);
            // In big-file mode both files count: 2 × size. In duplicates mode, a group of two
            // equal files counts one file's size.
            EXPECT_EQ(recorder.total, mode == Trova::ExtensionMode::BigFiles ? 2 * size : size);
            if (mode == Trova::ExtensionMode::BigFiles) {
                EXPECT_EQ(recorder.files[0].size(), 2u);
            } else {
                ASSERT_EQ(recorder.groups[0].size(), 1u);
                EXPECT_EQ(recorder.groups[0][0].files.size(), 2u);
            }
        }
    }
}

// Stops from many threads at once, as the page's stop, a closing window and
// a new start can come together: one of them joins the scan, none returns
// before the scan has reported, and the report is made once.
TEST_F(ExtensionScan, StopsFromManyThreadsAtOnceEndTheScanOnce) {
    // Two equal files, so duplicates mode reaches the digest hook, where the gate holds the
    // walker.
    File("a/one.mp4", kMiB + 8192, 'x');
    File("b/two.mp4", kMiB + 8192, 'x');
    constexpr int kStoppers = 8;
    // Ten rounds give the racing stops several chances to interleave differently.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        recorder.finished.clear();
        // The walker reading a file waits at the gate, so every stop finds the scan running.
        std::mutex gateMutex;
        std::condition_variable gateChanged;
        bool reading = false;
        bool open = false;
        // Blocks the reading walker until the test opens the gate. It also announces that reading
        // has begun, so every stop is issued while the scan is mid-run.
        scanner.SetDigest([&](const CItem&, std::uint64_t) {
            std::unique_lock<std::mutex> lock(gateMutex);
            reading = true;
            gateChanged.notify_all();
            gateChanged.wait(lock, [&] { return open; });
            return std::vector<std::uint8_t>{};
        });
        ASSERT_TRUE(scanner.Start((m_dir.path() / "tree").wstring(), Trova::ExtensionMode::Duplicates));
        {
            std::unique_lock<std::mutex> lock(gateMutex);
            gateChanged.wait(lock, [&] { return reading; });
        }
        std::atomic<int> ready{0};
        // Filled with 99 so that a stopper which never records its count shows up in the
        // comparison.
        std::vector<std::size_t> reportsSeen(kStoppers, 99);
        std::vector<std::thread> stoppers;
        for (int i = 0; i < kStoppers; ++i) {
            // Each thread spins until all eight are ready, then stops together with the others. It
            // records how many reports existed at the moment its Stop returned.
            stoppers.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < kStoppers)
                    std::this_thread::yield();
                scanner.Stop(Trova::kStopByUser, nullptr);
                reportsSeen[static_cast<std::size_t>(i)] = recorder.finished.size();
            });
        }
        while (ready.load() < kStoppers)
            std::this_thread::yield();
        // Not an assertion on time: the stops get the chance to pile up.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        {
            // Opened only after every stopper has started and had time to block in Stop.
            std::lock_guard<std::mutex> lock(gateMutex);
            open = true;
        }
        gateChanged.notify_all();
        for (std::thread& stopper : stoppers)
            stopper.join();
        EXPECT_EQ(recorder.finished, std::vector<std::int32_t>{Trova::kStopByUser});
        // Every stopper saw exactly one report on returning. None returned before the scan had
        // reported.
        EXPECT_EQ(reportsSeen, std::vector<std::size_t>(kStoppers, 1u));
        // Replaces the hook before this round's gate variables go out of scope, so the scanner
        // holds no lambda referring to them.
        scanner.SetDigest([](const CItem&, std::uint64_t) { return std::vector<std::uint8_t>{}; });
    }
}

// Three equal files. The confirm hook moves three.mp4's modification time forward by an hour
// between the walk and the content check.
TEST_F(ExtensionScan, AFileChangedAfterTheWalkSawItIsNoDuplicate) {
    const std::uint64_t size = kMiB + 4096;
    File("a/one.mp4", size, 'x');
    File("b/two.mp4", size, 'x');
    File("b/three.mp4", size, 'x');
    const fs::path changed = m_dir.path() / "tree" / "b" / "three.mp4";
    scanner.SetConfirm([&](const std::vector<CItem*>& group) {
        // The same bytes, written again after the walk: a newer time.
        fs::last_write_time(changed, fs::last_write_time(changed) + std::chrono::hours(1));
        // The group is compared only after the time change. The file whose time no longer matches
        // what the walk saw must drop out.
        return Trova::ExtensionScanner::CompareContents(group, nullptr);
    });
    Run(Trova::ExtensionMode::Duplicates);
    // The group keeps one.mp4 and two.mp4, and three.mp4 is missing from it.
    ASSERT_EQ(recorder.groups[0].size(), 1u);
    EXPECT_EQ(recorder.groups[0][0].files.size(), 2u);
    EXPECT_EQ(std::count(recorder.groups[0][0].files.begin(), recorder.groups[0][0].files.end(), At("b/three.mp4")), 0);
}

// Counts head reads (the digest hook) and whole reads (the confirm hook) per path, then checks
// that each file is read no more than its case requires.
TEST_F(ExtensionScan, DuplicatesAreIdenticalFilesEachReadNoMoreThanNeeded) {
    const std::uint64_t size = kMiB + 4096;
    File("a/one.mp4", size, 'x');
    File("b/two.mp4", size, 'x');
    File("b/three.mp4", size, 'x', 'y');   // the same first 128 KiB, another last byte
    File("c/alone.mp4", size + 1, 'x');    // alone in its size
    File("c/other.mkv", size, 'z');        // same size, other contents
    // A second name for one.mp4's data, in another folder.
    fs::create_hard_link(m_dir.path() / "tree" / "a" / "one.mp4", m_dir.path() / "tree" / "c" / "linked.mp4");

    std::mutex mutex;
    std::map<std::string, int> heads, wholes;
    // Counts each head read. The scanner passes its byte limit, and the real SHA-512 of that
    // prefix decides which files stay together.
    scanner.SetDigest([&](const CItem& item, std::uint64_t limit) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++heads[Utils::utf16ToUtf8(item.Path())];
        }
        return FastDir::Sha512(item.Path(), limit, nullptr).bytes;
    });
    // Counts every member of a group that is compared in full.
    scanner.SetConfirm([&](const std::vector<CItem*>& group) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const CItem* item : group)
                ++wholes[Utils::utf16ToUtf8(item->Path())];
        }
        return Trova::ExtensionScanner::CompareContents(group, nullptr);
    });
    Run(Trova::ExtensionMode::Duplicates);

    EXPECT_EQ(recorder.finished, std::vector<std::int32_t>{0});
    ASSERT_EQ(recorder.groups[0].size(), 1u);
    const Trova::DuplicateGroup& group = recorder.groups[0][0];
    EXPECT_EQ(group.size, size);
    // The group holds two.mp4 once. The other name is one of the two names of one.mp4's data, not
    // both.
    ASSERT_EQ(group.files.size(), 2u) << "one name per file: the hard link is not a second copy";
    EXPECT_EQ(std::count(group.files.begin(), group.files.end(), At("b/two.mp4")), 1);
    // One group of two files of `size` bytes gives a total of one `size`.
    EXPECT_EQ(recorder.total, size);

    // Its size, size + 1, is unique, so it can have no duplicate and is never read at all.
    EXPECT_EQ(heads.count(At("c/alone.mp4")) + wholes.count(At("c/alone.mp4")), 0u) << "never opened";
    for (const auto& [path, count] : heads)
        EXPECT_EQ(count, 1) << path << " head read twice";
    // Only head-equal members are read whole: never the file with other contents.
    EXPECT_EQ(wholes.count(At("c/other.mkv")), 0u);
    // three.mp4 shares the head with one.mp4 and two.mp4 and differs only in its last byte. Only a
    // whole read can separate it, so it is read whole exactly once.
    EXPECT_EQ(wholes.count(At("b/three.mp4")), 1u);
}

// A keep list names the vault folder and a "*.zip" pattern. Kept items must vanish from both
// modes.
TEST_F(ExtensionScan, KeptFilesAndFoldersAreNeitherListedNorDuplicates) {
    const std::uint64_t size = kMiB + 4096;
    File("vault/a.mp4", size, 'k');
    File("loose/b.mp4", size, 'k');    // would be a duplicate of vault/a.mp4
    File("loose/c.zip", 2 * kMiB);
    // Its extension is mkv, so it is a video. The "*.zip" pattern must not match the ".ZIP" inside
    // its name.
    File("loose/d.ZIP.bak.mkv", 2 * kMiB);
    testutil::TempDir listDir;
    const std::string list = Utils::utf16ToUtf8(listDir / L"keep.txt");
    // First line: the vault folder's full path. Second line: a pattern for files ending in ".zip".
    testutil::WriteBytes(fs::u8path(list), At("vault") + "\n*.zip\n");
    ASSERT_TRUE(Trova::KeepList::Instance().Use(list));
    // Switches the keep list to an empty path on scope exit, even when an ASSERT ends the test
    // early. Later tests then scan without it.
    struct Reset {
        ~Reset() { Trova::KeepList::Instance().Use(""); }
    } reset;

    Run(Trova::ExtensionMode::Duplicates);
    // vault/a.mp4 is kept, so b.mp4 has no unkept copy and no group forms.
    EXPECT_TRUE(recorder.groups[0].empty()) << "the only copy besides b.mp4 is kept";

    ASSERT_TRUE(scanner.Start((m_dir.path() / "tree").wstring(), Trova::ExtensionMode::BigFiles));
    scanner.WaitFinished();
    // Worked total: b.mp4 (size) + d.ZIP.bak.mkv (2 MiB). a.mp4 and c.zip are kept.
    EXPECT_EQ(recorder.total, size + 2 * kMiB);
    // Videos holds b.mp4 and d.ZIP.bak.mkv. Neither may come from the kept vault folder.
    ASSERT_EQ(recorder.files[0].size(), 2u);
    for (const auto& record : recorder.files[0])
        EXPECT_EQ(record.fileName.find("vault"), std::string::npos) << record.fileName;
    EXPECT_TRUE(recorder.files[1].empty()) << "c.zip is kept";
}

}  // namespace
