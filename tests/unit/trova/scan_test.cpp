// The junk scan end to end: rules read from a fixture database walk a small
// tree in a temporary folder through the worker queue, and the result report
// comes back through a recording callback.
#include "trova/blockingqueue.h"
#include "trova/clean/cacheclean.h"
#include "trova/clean/cachecleancbk.h"
#include "trova/clean/dir.h"
#include "trova/clean/nametables.h"

#include "fendrel/registry.h"

#include "rule_test_helpers.h"
#include "scanrecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#  include <windows.h>
#endif

using namespace Trova;

namespace {

namespace fs = std::filesystem;
using ruletest::kSep;

// XML attribute text.
std::string Attr(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '\'' ? std::string("&apos;") : c == '&' ? std::string("&amp;") : std::string(1, c);
    return out;
}

// One HKCU text value for the test's duration: the Linux registry store, or
// a real key under Wine and Windows.
class RegistryValue {
public:
    RegistryValue(const std::string& name, const std::string& data)
        : m_key("Software\\" + ruletest::UniqueName("CleanScanTest")) {
#if defined(_WIN32)
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, Utils::AnsiToUtf16(m_key).c_str(), 0, nullptr, 0,
                                                 KEY_WRITE, nullptr, &key, nullptr));
        const std::wstring wide = Utils::AnsiToUtf16(data);
        RegSetValueExW(key, Utils::AnsiToUtf16(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                       static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
#else
        auto quote = [](const std::string& text) {
            std::string out = "\"";
            for (char c : text) {
                if (c == '\\' || c == '"')
                    out += '\\';
                out += c;
            }
            return out + "\"";
        };
        testutil::WriteBytes(m_dir.path() / "store.reg", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\" +
                                                             m_key + "]\r\n" + quote(name) + "=" + quote(data) + "\r\n");
        EXPECT_TRUE(Registry::SetStore((m_dir.path() / "store.reg").wstring()));
#endif
    }
    ~RegistryValue() {
#if defined(_WIN32)
        RegDeleteTreeW(HKEY_CURRENT_USER, Utils::AnsiToUtf16(m_key).c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, Utils::AnsiToUtf16(m_key).c_str());
#else
        Registry::SetStore(L"");
#endif
    }
    RegistryValue(const RegistryValue&) = delete;
    RegistryValue& operator=(const RegistryValue&) = delete;

    std::string Key() const { return "HKCU\\" + m_key; }

private:
#if !defined(_WIN32)
    testutil::TempDir m_dir;
#endif
    std::string m_key;
};

class ScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = ruletest::Narrow(dir);
        languageWas = NameTables::Instance().LanguageFeature();
        NameTables::Instance().SetLanguageFeature(false);
        scrambledWas = g_dataScrambled.load();
        g_dataScrambled = false;
    }
    void TearDown() override {
        // A finished scan leaves its workers waiting for the next one; other
        // tests of the process expect the shared queue idle.
        BlockingQueue<Dir*>::Instance().Stop(1, nullptr);
        g_scanCallback = nullptr;
        g_dataScrambled = scrambledWas;
        NameTables::Instance().SetLanguageFeature(languageWas);
    }

    // "a/b" below the test folder, native spelling.
    std::string At(const std::string& relative) const { return root + kSep + ruletest::Native(relative); }

    void File(const std::string& relative, std::size_t bytes) {
        const fs::path path = fs::path(At(relative));
        fs::create_directories(path.parent_path());
        testutil::WriteBytes(path, std::string(bytes, 'x'));
    }

    void Load(const std::string& xml) {
        const std::wstring path = dir / L"rules.xml";
        testutil::WriteBytes(fs::path(path), xml);
        ASSERT_TRUE(cache.Load(path, false));
    }

    testutil::TempDir dir;
    std::string root;
    CacheClean cache;
    testutil::ScanRecorder callback;
    bool languageWas = false;
    bool scrambledWas = false;
};

// Groups 3, 7, 11, 13, 24 over four programs: the browser (cache and logs,
// plus a leftover rule of two blocks that does not apply: its program is
// installed), the editor, a chat program's record rule, and an uninstalled
// program whose leftover rule applies.
class FullScan : public ScanTest {
protected:
    void SetUp() override {
        ScanTest::SetUp();
        File("browser/cache/a.tmp", 1000);
        File("browser/cache/b.tmp", 200);
        File("browser/cache/sub/c.tmp", 300);
        File("browser/cache/keep.dat", 5000);  // filtered out
        File("browser/logs/x.log", 50);
        File("editor/cache/e.bin", 700);
        File("left1/l.tmp", 4000);  // leftovers of the installed browser: never counted
        File("left1b/l.tmp", 4000);
        File("left2/old.tmp", 40);
        File("installed/app.exe", 2);
        File("chat/r1.bin", 10);
        File("chat/r2.bin", 20);
        ruletest::MakeDatabase(At("chat/db.sqlite"),
                               "create table files(path text);"
                               "insert into files values(" + ruletest::SqlText(At("chat/r1.bin")) + ");"
                               "insert into files values(" + ruletest::SqlText(At("chat/r2.bin")) + ");"
                               "insert into files values(" + ruletest::SqlText(At("chat/gone.bin")) + ");");
        installed = std::make_unique<RegistryValue>("Path", At("installed/app.exe"));
        const std::string key = Attr(installed->Key());
        Load(R"(<wu><hz>
  <g cb="3" aw="Junk"><gd><p ka="100" sv="Browser"/></gd></g>
  <g cb="7" aw="Editors"><gd><p ka="200" sv="Editor"/></gd></g>
  <g cb="11" aw="Logs"><gd><p ka="100" sv="Browser"/></gd></g>
  <g cb="13" aw="Records"><gd><p ka="300" sv="Chat"/></gd></g>
  <g cb="24" aw="Leftovers"><gd><p ka="100" sv="Browser"/><p ka="400" sv="Old"/></gd></g>
</hz><op>
  <d gp="100" lq="1">
    <dx><fa ar="3" hd="1" sv="Cache"><vg uk=')" + Attr(At("browser/cache")) + R"(' od="*.tmp"/></fa>
        <fa ar="3;11" hd="2" sv="Logs"><vg uk=')" + Attr(At("browser/logs")) + R"('/></fa></dx>
    <bp><hw><es gb=')" + key + R"(' yf="Path"/></hw>
        <dx><fa ar="24" hd="6"><vg uk=')" + Attr(At("left1")) + R"('/></fa></dx>
        <dx><fa ar="24" hd="7"><vg uk=')" + Attr(At("left1b")) + R"('/></fa></dx></bp>
  </d>
  <d gp="200"><dx><fa ar="7" hd="4" sv="Editor cache"><vg uk=')" + Attr(At("editor/cache")) + R"('/></fa></dx></d>
  <d gp="300" lq="1"><dx><fa ar="13" hd="5" sv="History">
    <mm av=')" + Attr(At("chat/db.sqlite")) + R"(' zl="select path from files"/></fa></dx></d>
  <d gp="400" lq="1">
    <bp><hw><es gb=')" + key + R"(' yf="Missing"/></hw>
        <dx><fa ar="24" hd="8" sv="Old files"><vg uk=')" + Attr(At("left2")) + R"('/></fa></dx></bp>
  </d>
</op></wu>)");
    }

    std::unique_ptr<RegistryValue> installed;
};

TEST_F(FullScan, DistributesBytesAndReportsLargestFirst) {
    ASSERT_EQ(1, cache.Scan(true, &callback));

    // Both totals: the one when every group ended and the report's own.
    ASSERT_EQ(2u, callback.totals.size());
    for (const auto& total : callback.totals) {
        EXPECT_EQ(1550u + 700 + 50 + 30 + 40, total.first);
        EXPECT_EQ(1550u + 30 + 40, total.second);  // group 11 is never preselected; the editor has no lq
    }

    const auto groups = callback.Of("group");
    ASSERT_EQ(5u, groups.size());
    const std::uint32_t order[] = {3, 7, 11, 24, 13};
    const std::uint64_t sizes[] = {1550, 700, 50, 40, 30};
    const std::uint64_t selected[] = {1550, 0, 0, 40, 30};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(order[i], groups[i].id);
        EXPECT_EQ(sizes[i], groups[i].size) << order[i];
        EXPECT_EQ(selected[i], groups[i].selected) << order[i];
    }
    EXPECT_EQ("Junk", groups[0].name);

    // Group 3: the browser, its cache before its logs; group 24 only the
    // program whose leftover rule applied.
    std::vector<std::string> flow;
    for (const testutil::Reported& entry : callback.report)
        flow.push_back(entry.kind + " " + entry.name + " " + std::to_string(entry.size) + " " +
                       std::to_string(entry.selected) + " " + std::to_string(entry.id));
    const std::vector<std::string> expected = {
        "group Junk 1550 1550 3",      "program Browser 1550 1550 100", "item Cache 1500 1 1",
        "item Logs 50 1 2",            "group Editors 700 0 7",        "program Editor 700 0 200",
        "item Editor cache 700 0 4",   "group Logs 50 0 11",           "program Browser 50 0 100",
        "item Logs 50 0 2",            "group Leftovers 40 40 24",     "program Old 40 40 400",
        "item Old files 40 1 8",       "group Records 30 30 13",       "program Chat 30 30 300",
        "item History 30 1 5",
    };
    EXPECT_EQ(expected, flow);

    // Files of group 11's item (its folder rule) and group 13's (the record
    // rule: the listed file that is gone is left out).
    ASSERT_EQ(2u, callback.itemFiles.size());
    EXPECT_EQ((std::map<std::string, std::uint64_t>{{At("browser/logs/x.log"), 50}}), callback.itemFiles[0]);
    EXPECT_EQ((std::map<std::string, std::uint64_t>{{At("chat/r1.bin"), 10}, {At("chat/r2.bin"), 20}}),
              callback.itemFiles[1]);

    // The count is told before any walk ends; then every detail ended
    // exactly once, the one whose two-block leftover rule did not apply included.
    ASSERT_EQ(5u, callback.progress.size());
    EXPECT_EQ(std::make_pair(0u, 4u), callback.progress.front());
    EXPECT_EQ(std::make_pair(4u, 4u), callback.progress.back());
}

TEST_F(FullScan, NamesFallBackToTheRulesWhereTheTablesHaveNone) {
    NameTables& tables = NameTables::Instance();
    const std::string saved[4] = {tables.GidCsv(), tables.SoftidCsv(), tables.SubsoftidCsv(), tables.BigfileCsv()};
    const bool savedScrambled = tables.Scrambled();
    tables.Load("", "", "", "", false);
    tables.SetLanguageFeature(true);
    ASSERT_EQ(1, cache.Scan(true, &callback));
    tables.Load(saved[0], saved[1], saved[2], saved[3], savedScrambled);
    ASSERT_FALSE(callback.report.empty());
    EXPECT_EQ("Junk", callback.Of("group")[0].name);
    EXPECT_EQ("Browser", callback.Of("program")[0].name);
    EXPECT_EQ("Cache", callback.Of("item")[0].name);
}

TEST_F(FullScan, MasksIdsWhenTheDataIsScrambledAndRescansCleanly) {
    g_dataScrambled = true;
    ASSERT_EQ(1, cache.Scan(true, &callback));
    const auto groups = callback.Of("group");
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(3u ^ g_idMask, groups[0].id);
    EXPECT_EQ(100u ^ g_idMask, callback.Of("program")[0].id);
    EXPECT_EQ(1u ^ g_idMask, callback.Of("item")[0].id);

    // The second scan of the same tree, after the resets the caller makes,
    // gives the same sizes and ends every detail again.
    testutil::ScanRecorder again;
    cache.groups.Reset();
    cache.ResetCount();
    ASSERT_EQ(1, cache.Scan(true, &again));
    ASSERT_EQ(2u, again.totals.size());
    EXPECT_EQ(2370u, again.totals.back().first);
    EXPECT_EQ(std::make_pair(4u, 4u), again.progress.back());
    EXPECT_EQ(2u, again.itemFiles.size());
}

// A pattern that does not read whole matches nothing: neither the scan nor
// a deletion reaches the folder in front of the broken token, each broken
// rule is logged once with its item id and pattern, and a well-formed
// neighbour in the same block still works.
TEST_F(ScanTest, MalformedPatternsMatchNothing) {
    File("home/.cache/pip/http/a.bin", 100);
    File("home/.cache/other/b.bin", 200);
    File("home/.cache/top.bin", 400);
    ruletest::SetEnv("CLEAN_SCAN_TEST_HOME", At("home"));
    const char* broken[] = {
        "%CLEAN_SCAN_TEST_HOME%/.cache/<pip",         // missing ">"
        "%CLEAN_SCAN_TEST_HOME/.cache/pip",           // missing "%"
        "%CLEAN_SCAN_TEST_HOME%/.cache/<p<ip>",       // stray "<"
        "%CLEAN_SCAN_TEST_HOME%/.cache/pip>",         // stray ">"
        "%CLEAN_SCAN_TEST_HOME%/.cache/<>",           // empty folder pattern
        "%CLEAN_SCAN_TEST_HOME%/.cache/%%/pip",       // empty name
        "%CLEAN_SCAN_TEST_HOME%/.cache/<p%ip>",       // "%" cuts a folder pattern
    };
    std::string items;
    std::vector<std::uint32_t> brokenIds;
    for (std::size_t i = 0; i < std::size(broken); ++i) {
        const std::uint32_t id = static_cast<std::uint32_t>(i + 1);
        brokenIds.push_back(id);
        items += "<fa ar='3' hd='" + std::to_string(id) + "'><vg uk='" + Attr(ruletest::Native(broken[i])) +
                 "'/></fa>";
    }
    Load("<wu><hz><g cb='3'><gd><p ka='100'/></gd></g></hz><op><d gp='100' lq='1'><dx>" + items +
         "<fa ar='3' hd='99'><vg uk='" + Attr(ruletest::Native("%CLEAN_SCAN_TEST_HOME%/.cache/<pip>")) +
         "'/></fa></dx></d></op></wu>");

    ruletest::LogCapture log;
    ASSERT_EQ(1, cache.Scan(true, &callback));
    for (const testutil::Reported& item : callback.Of("item"))
        EXPECT_EQ(item.id == 99 ? 100u : 0u, item.size) << item.id;
    EXPECT_EQ(std::vector<std::string>{At("home/.cache/pip/http/a.bin")}, callback.found);

    EXPECT_EQ(0, cache.Delete(3, 100, brokenIds));
    for (const char* file : {"home/.cache/pip/http/a.bin", "home/.cache/other/b.bin", "home/.cache/top.bin"})
        EXPECT_TRUE(fs::exists(fs::path(At(file)))) << file;

    // Logged once for the scan and the deletion together.
    for (std::size_t i = 0; i < std::size(broken); ++i) {
        const std::string text = log.Text();
        const std::string line = "item " + std::to_string(i + 1) + ": pattern not used: " + ruletest::Native(broken[i]);
        std::size_t count = 0;
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++count;
        EXPECT_EQ(1u, count) << broken[i] << "\n" << text;
    }

    EXPECT_EQ(0, cache.Delete(3, 100, {99}));
    EXPECT_FALSE(fs::exists(fs::path(At("home/.cache/pip/http/a.bin"))));
    EXPECT_TRUE(fs::exists(fs::path(At("home/.cache/other/b.bin"))));
    ruletest::UnsetEnv("CLEAN_SCAN_TEST_HOME");
}

TEST_F(ScanTest, NotStartedAndRecordRulesOnly) {
    File("db/r.bin", 64);
    ruletest::MakeDatabase(At("db/list.sqlite"), "create table files(path text);"
                                                 "insert into files values(" + ruletest::SqlText(At("db/r.bin")) + ");");
    Load(R"(<wu><hz><g cb="3" aw="Junk"><gd><p ka="1" sv="App"/></gd></g></hz><op>
  <d gp="1" lq="1"><dx><fa ar="3" hd="9" sv="Listed">
    <mm av=')" + Attr(At("db/list.sqlite")) + R"(' zl="select path from files"/></fa></dx></d>
</op></wu>)");

    EXPECT_EQ(4, cache.Scan(false, &callback));
    EXPECT_TRUE(callback.report.empty());

    // Nothing reaches the queue: the scan must still finish, with code 1.
    ASSERT_EQ(1, cache.Scan(true, &callback));
    ASSERT_FALSE(callback.totals.empty());
    EXPECT_EQ(64u, callback.totals.back().first);
    ASSERT_EQ(1u, callback.Of("item").size());
    EXPECT_EQ(64u, callback.Of("item")[0].size);
}

TEST_F(ScanTest, SplitWalkCountsWhatTheWholeWalkCounts) {
    // Three levels of three folders, files at every level, one filtered name.
    std::uint64_t bytes = 0;
    for (int a = 0; a < 3; ++a) {
        File("deep/" + std::to_string(a) + "/f.tmp", 10 + a);
        File("deep/" + std::to_string(a) + "/skip.txt", 1000);
        bytes += 10 + a;
        for (int b = 0; b < 3; ++b) {
            File("deep/" + std::to_string(a) + "/" + std::to_string(b) + "/f.tmp", 100 + b);
            bytes += 100 + b;
            for (int c = 0; c < 3; ++c) {
                File("deep/" + std::to_string(a) + "/" + std::to_string(b) + "/" + std::to_string(c) + "/f.tmp", 7);
                bytes += 7;
            }
        }
    }
    File("deep/top.tmp", 3);
    bytes += 3;
    fs::create_directories(fs::path(At("deep/empty/inner")));
    const std::string rule = "<vg uk='" + Attr(At("deep")) + "' od='*.tmp'/>";
    // The 7006 detail's item 21 is split per folder; the same rule under
    // another kind, and another item of the 7006 detail, are walked whole.
    Load(R"(<wu><hz><g cb="3" aw="Junk"><gd><p ka="1"/><p ka="2"/></gd></g></hz><op>
  <d gp="1" ka="7006"><dx><fa ar="3" hd="21">)" + rule + R"(</fa><fa ar="3" hd="22">)" + rule + R"(</fa></dx></d>
  <d gp="2" ka="7000"><dx><fa ar="3" hd="21">)" + rule + R"(</fa></dx></d>
</op></wu>)");

    ASSERT_EQ(1, cache.Scan(true, &callback));
    const Dir& split = *cache.details[0]->blocks[0]->items[0]->folders[0];
    EXPECT_TRUE(split.parallel);
    EXPECT_FALSE(cache.details[0]->blocks[0]->items[1]->folders[0]->parallel);
    EXPECT_FALSE(cache.details[1]->blocks[0]->items[0]->folders[0]->parallel);
    EXPECT_EQ(bytes, split.size.load());
    EXPECT_EQ(bytes, cache.details[0]->blocks[0]->items[1]->size.load());
    EXPECT_EQ(bytes, cache.details[1]->blocks[0]->items[0]->size.load());
    // Every copy is gone and ended the template once: both details ended once.
    EXPECT_EQ(0u, split.liveCopies.load());
    ASSERT_EQ(3u, callback.progress.size());
    EXPECT_EQ(std::make_pair(2u, 2u), callback.progress.back());
}

// Stops the scan from its first found file. The worker that found it keeps
// its rule busy (so the run cannot finish on its own) but waits where the
// queue counts it as idle, so the pause can complete and the stop reach it.
class StoppingCallback : public testutil::ScanRecorder {
public:
    void OnFileFound(const std::string&) override {
        if (first.exchange(false)) {
            stopper = std::thread([] { BlockingQueue<Dir*>::Instance().Stop(2, nullptr); });
            for (;;) {
                BlockingQueue<Dir*>::Instance().WaitIfSuspended();  // throws once stopped
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    std::atomic<bool> first{true};
    std::thread stopper;
};

TEST_F(ScanTest, StopEndsWithTwoAndStillReports) {
    std::string rules;
    std::uint64_t all = 0;
    for (int i = 0; i < 8; ++i) {
        for (int f = 0; f < 5; ++f) {
            File("stop/" + std::to_string(i) + "/f" + std::to_string(f), 100);
            all += 100;
        }
        rules += "<vg uk='" + Attr(At("stop/" + std::to_string(i))) + "'/>";
    }
    // A split walk too: copies still queued at the stop must be freed.
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
            File("split/" + std::to_string(a) + "/" + std::to_string(b) + "/f", 10);
            all += 10;
        }
    }
    Load(R"(<wu><hz><g cb="3" aw="Junk"><gd><p ka="1"/><p ka="2"/></gd></g></hz><op>
  <d gp="1"><dx><fa ar="3" hd="1">)" + rules + R"(</fa></dx></d>
  <d gp="2" ka="7006"><dx><fa ar="3" hd="21"><vg uk=')" + Attr(At("split")) + R"('/></fa></dx></d></op></wu>)");
    const Dir& split = *cache.details[1]->blocks[0]->items[0]->folders[0];

    StoppingCallback stopping;
    EXPECT_EQ(2, cache.Scan(true, &stopping));
    stopping.stopper.join();
    // The report came, without the bytes of the rule that was interrupted.
    ASSERT_FALSE(stopping.totals.empty());
    EXPECT_LT(stopping.totals.back().first, all);
    EXPECT_EQ(0u, split.liveCopies.load());

    // The queue runs again for the next scan, and every detail ends again.
    cache.groups.Reset();
    cache.ResetCount();
    ASSERT_EQ(1, cache.Scan(true, &callback));
    ASSERT_FALSE(callback.totals.empty());
    EXPECT_EQ(all, callback.totals.back().first);
    ASSERT_FALSE(callback.progress.empty());
    EXPECT_EQ(std::make_pair(2u, 2u), callback.progress.back());
}

// The page asks for a scan and then a stop, and each runs on a worker of
// its own: the stop may come before the scan's walk has begun, or long after
// a later scan began. It stops the scan it follows, and only that one.
class StaleStopCallback : public testutil::ScanRecorder {
public:
    void OnFileFound(const std::string& path) override {
        if (first.exchange(false)) {
            stopper = std::thread([this] {
                cache->StopScan(earlier, 2);
                stopReturned = true;
            });
            // A stop that did reach this scan must be let through (this
            // walker leaves by the exception), not waited for forever.
            while (!stopReturned) {
                BlockingQueue<Dir*>::Instance().WaitIfSuspended();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ScanRecorder::OnFileFound(path);
    }
    CacheClean* cache = nullptr;
    std::uint64_t earlier = 0;
    std::atomic<bool> first{true};
    std::atomic<bool> stopReturned{false};
    std::thread stopper;
};

TEST_F(ScanTest, AStopReachesTheScanItFollowsAndNoLaterOne) {
    std::string rules;
    std::uint64_t all = 0;
    for (int i = 0; i < 4; ++i) {
        File("s/" + std::to_string(i) + "/f", 100);
        all += 100;
        rules += "<vg uk='" + Attr(At("s/" + std::to_string(i))) + "'/>";
    }
    Load(R"(<wu><hz><g cb="3" aw="Junk"><gd><p ka="1"/></gd></g></hz><op>
  <d gp="1"><dx><fa ar="3" hd="1">)" + rules + R"(</fa></dx></d></op></wu>)");
    auto scan = [&](testutil::ScanRecorder& recorder, std::uint64_t number) {
        cache.groups.Reset();
        cache.ResetCount();
        return cache.Scan(true, &recorder, number);
    };

    // Stopped before its walk began: it ends stopped, and still reports.
    const std::uint64_t first = cache.NewScan();
    std::thread([&] { cache.StopScan(first, 2); }).join();
    testutil::ScanRecorder stoppedEarly;
    EXPECT_EQ(2, scan(stoppedEarly, first));
    EXPECT_FALSE(stoppedEarly.totals.empty());

    // The stop of an ended scan, arriving while the next one walks.
    StaleStopCallback late;
    late.cache = &cache;
    late.earlier = first;
    EXPECT_EQ(1, scan(late, cache.NewScan()));
    late.stopper.join();
    ASSERT_FALSE(late.totals.empty());
    EXPECT_EQ(all, late.totals.back().first);

    // Both threads at once, in whatever order they come: never a hang, and
    // the unstopped scan after each round finds everything.
    for (int round = 0; round < 25; ++round) {
        const std::uint64_t number = cache.NewScan();
        testutil::ScanRecorder raced;
        std::uint8_t result = 0;
        std::thread scanner([&] { result = scan(raced, number); });
        std::thread stopper([&] { cache.StopScan(number, 2); });
        stopper.join();
        scanner.join();
        EXPECT_TRUE(result == 1 || result == 2) << int(result);
        testutil::ScanRecorder after;
        ASSERT_EQ(1, scan(after, cache.NewScan())) << "round " << round;
        ASSERT_FALSE(after.totals.empty());
        EXPECT_EQ(all, after.totals.back().first);
    }
}

}  // namespace

// Each item's file count is the files its size counts and its deletion
// removes: filtered names are left out, a file with another hard link counts
// (at 0 bytes), a split walk counts what a whole one does, a record rule
// counts its listed files that exist, and a rescan counts afresh.
TEST_F(ScanTest, FileCountIsWhatTheDeletionRemoves) {
    File("outside/original.tmp", 64);
    for (const char* name : {"whole", "split"}) {
        const std::string base = name;
        File(base + "/a.tmp", 1);
        File(base + "/keep.txt", 1000);
        File(base + "/x/b.tmp", 2);
        File(base + "/x/y/c.tmp", 3);
        File(base + "/z/d.tmp", 4);
        fs::create_hard_link(fs::path(At("outside/original.tmp")), fs::path(At(base + "/x/linked.tmp")));
    }
    File("db/r1.bin", 10);
    File("db/r2.bin", 20);
    ruletest::MakeDatabase(At("db/list.sqlite"), "create table files(path text);"
                                                 "insert into files values(" + ruletest::SqlText(At("db/r1.bin")) + ");"
                                                 "insert into files values(" + ruletest::SqlText(At("db/r2.bin")) + ");"
                                                 "insert into files values(" + ruletest::SqlText(At("db/r1.bin")) + ");"
                                                 "insert into files values(" + ruletest::SqlText(At("db/gone.bin")) + ");");
    Load(R"(<wu><hz><g cb="3" aw="Junk"><gd><p ka="1"/><p ka="2"/></gd></g></hz><op>
  <d gp="1"><dx><fa ar="3" hd="1" sv="Whole"><vg uk=')" + Attr(At("whole")) + R"(' od="*.tmp"/></fa>
     <fa ar="3" hd="5" sv="Records"><mm av=')" + Attr(At("db/list.sqlite")) + R"(' zl="select path from files"/></fa></dx></d>
  <d gp="2" ka="7006"><dx><fa ar="3" hd="21" sv="Split"><vg uk=')" + Attr(At("split")) + R"(' od="*.tmp"/></fa></dx></d>
</op></wu>)");

    // The other name frees nothing where the system tells link counts (Windows
    // before 10 1709, and Wine, do not): the file then counts whole.
    std::uint64_t linked = 0;
#if defined(_WIN32)
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationByName") == nullptr)
        linked = 64;
#endif
    const std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> expected = {
        {"Whole", {10 + linked, 5}}, {"Split", {10 + linked, 5}}, {"Records", {30, 2}}};
    for (int round = 0; round < 2; ++round) {
        testutil::ScanRecorder scanned;
        cache.groups.Reset();
        cache.ResetCount();
        ASSERT_EQ(1, cache.Scan(true, &scanned));
        std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> items;
        for (const testutil::Reported& item : scanned.Of("item"))
            items[item.name] = {item.size, item.fileCount};
        EXPECT_EQ(expected, items) << "round " << round;
    }

    auto countFiles = [&](const std::string& relative) {
        std::uint64_t count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(At(relative))))
            count += entry.is_regular_file() ? 1 : 0;
        return count;
    };
    const std::uint64_t wholeBefore = countFiles("whole");
    const std::uint64_t splitBefore = countFiles("split");
    const std::uint64_t recordsBefore = countFiles("db");
    EXPECT_EQ(0, cache.Delete(3, 1, {1, 5}));
    EXPECT_EQ(0, cache.Delete(3, 2, {21}));
    EXPECT_EQ(expected.at("Whole").second, wholeBefore - countFiles("whole"));
    EXPECT_EQ(expected.at("Split").second, splitBefore - countFiles("split"));
    EXPECT_EQ(expected.at("Records").second, recordsBefore - countFiles("db"));
    EXPECT_TRUE(fs::exists(fs::path(At("outside/original.tmp"))));
}
