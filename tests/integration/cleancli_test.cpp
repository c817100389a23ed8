// The command-line tool over real fixture trees: whole scans with their
// reports, cleaning requests as the page sends them, the recycle bin, and
// the command-line faults.
#include "trova/clean/cachecleancbk.h"
#include "trova/clean/scrambled.h"

#include "fendrel/fsops.h"
#include "fendrel/utils.h"
#include "toolrun.h"
#include "unit/trova/rule_test_helpers.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using ruletest::kSep;

// Language codes in one fixed order; every table builder below writes one cell per code, so each
// row and header gets eight cells in this order, and changing the list changes the width of every
// table.
const char* const kCodes[] = {"zh", "en", "de", "fr", "es", "pt", "ru", "it"};

// Each test gets a fresh tree under a temporary folder: files of known sizes, a small record
// database, and a rule file that points at them by absolute path. Tests run the built clean-cli on
// it and compare its report with sizes summed by hand.
class CleanCli : public ::testing::Test {
protected:
    void SetUp() override {
        // root is the narrow form of the temp folder; every fixture path is built from it through
        // At, so the rule text and the expectations spell paths the same way.
        root = ruletest::Narrow(dir);
        // Sizes are chosen so every sum is distinct: the Cache item counts a, b and c as 1000 +
        // 200 + 300 = 1500, and program Browser in group 3 adds the 50-byte log for 1550.
        File("browser/cache/a.tmp", 1000);
        File("browser/cache/b.tmp", 200);
        File("browser/cache/sub/c.tmp", 300);
        File("browser/cache/keep.dat", 5000);  // filtered out
        File("browser/logs/x.log", 50);
        File("editor/cache/e.bin", 700);
        File("chat/r1.bin", 10);
        File("chat/r2.bin", 20);
        // The database lists r1 and r2 (10 + 20 = 30 bytes, the Records total) and gone.bin, which
        // is never created, so reports must leave out listed paths that do not exist.
        ruletest::MakeDatabase(At("chat/db.sqlite"),
                               "create table files(path text);"
                               "insert into files values(" + ruletest::SqlText(At("chat/r1.bin")) + ");"
                               "insert into files values(" + ruletest::SqlText(At("chat/r2.bin")) + ");"
                               "insert into files values(" + ruletest::SqlText(At("chat/gone.bin")) + ");");
        // The hz part names groups (cb) and the programs in them (ka); the op part gives each
        // program's items (hd) with a folder and optional pattern, or a database and query. Logs
        // item 2 is listed under groups 3 and 11, so its 50 bytes appear in both. Group 6 has a
        // program but no op entry.
        rules = R"(<wu><hz>
  <g cb="3" aw="Junk"><gd><p ka="100" sv="Browser"/></gd></g>
  <g cb="6" aw="Recycle bin"><gd><p ka="61000088" sv="Recycle bin"/></gd></g>
  <g cb="7" aw="Editors"><gd><p ka="200" sv="Editor"/></gd></g>
  <g cb="11" aw="Logs"><gd><p ka="100" sv="Browser"/></gd></g>
  <g cb="13" aw="Records"><gd><p ka="300" sv="Chat"/></gd></g>
</hz><op>
  <d gp="100" lq="1"><dx>
    <fa ar="3" hd="1" sv="Cache"><vg uk=')" + At("browser/cache") + R"(' od="*.tmp"/></fa>
    <fa ar="3;11" hd="2" sv="Logs"><vg uk=')" + At("browser/logs") + R"('/></fa></dx></d>
  <d gp="200"><dx><fa ar="7" hd="4" sv="Editor cache"><vg uk=')" + At("editor/cache") + R"('/></fa></dx></d>
  <d gp="300" lq="1"><dx><fa ar="13" hd="5" sv="History">
    <mm av=')" + At("chat/db.sqlite") + R"(' zl="select path from files"/></fa></dx></d>
</op></wu>)";
        // Tests that edit rules must write this file again before running the tool, since the tool
        // reads the file, not the string.
        rulesPath = dir / L"rules.xml";
        testutil::WriteBytes(rulesPath, rules);
    }

    // Joins root and the relative path with kSep after ruletest::Native, the same spelling the
    // rule text embeds, so reported paths can be compared as strings.
    std::string At(const std::string& relative) const { return root + kSep + ruletest::Native(relative); }

    // Creates parent folders as needed and fills the file with `bytes` copies of 'x', so its size
    // is exactly the number given; calling it on an existing path rewrites it, which later tests
    // use to restore a deleted file.
    void File(const std::string& relative, std::size_t bytes) {
        const fs::path path = fs::path(At(relative));
        fs::create_directories(path.parent_path());
        testutil::WriteBytes(path, std::string(bytes, 'x'));
    }

    // A parse failure is an EXPECT, not an ASSERT: the test goes on with an empty value, its later
    // checks fail too, and out and err are printed to show why.
    static Json::Value ParseReport(const toolrun::Result& run) {
        Json::Value report;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(run.out);
        EXPECT_TRUE(Json::parseFromStream(builder, in, &report, &errors)) << errors << "\n" << run.out << run.err;
        return report;
    }

    // "id size selected" of every group, program and item, in report order.
    static std::vector<std::string> Flow(const Json::Value& report) {
        // For items the last field prints true or false, for groups and programs a byte count, as
        // the expected lists show.
        std::vector<std::string> flow;
        auto line = [&](const char* kind, const Json::Value& node) {
            flow.push_back(std::string(kind) + " " + node["name"].asString() + " " + node["id"].asString() + " " +
                           node["size"].asString() + " " + node["selected"].asString());
        };
        // Walks groups, programs and items in JSON array order, so comparing the result also
        // checks the order in which the tool reports them.
        for (const Json::Value& group : report["groups"]) {
            line("group", group);
            for (const Json::Value& program : group["programs"]) {
                line("program", program);
                for (const Json::Value& item : program["items"])
                    line("item", item);
            }
        }
        return flow;
    }

#if !defined(_WIN32)
    // The rules measure the recycle bin: the tool's own empty Trash, not the
    // user's (the variable reaches the child through the environment).
    testutil::TrashHome trash;
#endif
    // Holds the whole fixture tree; it is removed when the fixture is destroyed after each test.
    testutil::TempDir dir;
    std::string root;
    std::string rules;
    std::wstring rulesPath;
};

TEST_F(CleanCli, ScanPrintsTheWholeReportAsJson) {
    const toolrun::Result run = toolrun::Run("clean-cli", {L"scan", L"--rules", rulesPath, L"--json"});
    ASSERT_EQ(0, run.code) << run.err;
    const Json::Value report = ParseReport(run);

    EXPECT_EQ(1, report["result"].asInt());
    // 1550 (group 3) + 700 (Editors) + 50 (group 11) + 30 (Records) = 2330; the log's 50 bytes
    // count twice because the file sits in two groups.
    EXPECT_EQ(1550u + 700 + 50 + 30, report["total"].asUInt64());  // the sum of the groups
    // 1550 + 30 = 1580: only groups 3 and 13 are ticked in the expected flow, Editors and group 11
    // are not.
    EXPECT_EQ(1550u + 30, report["selected"].asUInt64());
    const std::vector<std::string> expected = {
        "group Junk 3 1550 1550",        "program Browser 100 1550 1550", "item Cache 1 1500 true",
        "item Logs 2 50 true",           "group Editors 7 700 0",         "program Editor 200 700 0",
        "item Editor cache 4 700 false", "group Logs 11 50 0",            "program Browser 100 50 0",
        "item Logs 2 50 false",          "group Records 13 30 30",        "program Chat 300 30 30",
        "item History 5 30 true",
    };
    EXPECT_EQ(expected, Flow(report));

    // Files only where the engine lists them: groups 11 and 13 (the listed
    // record that is gone is left out).
    const Json::Value& logs = report["groups"][2]["programs"][0]["items"][0]["files"];
    ASSERT_EQ(1u, logs.size());
    EXPECT_EQ(At("browser/logs/x.log"), Utils::utf8ToAnsi(logs[0]["path"].asString()));
    EXPECT_EQ(50u, logs[0]["size"].asUInt64());
    const Json::Value& records = report["groups"][3]["programs"][0]["items"][0]["files"];
    // Two records, not three; index 0 is r1 and index 1 is r2 with 20 bytes.
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(At("chat/r1.bin"), Utils::utf8ToAnsi(records[0]["path"].asString()));
    EXPECT_EQ(20u, records[1]["size"].asUInt64());
    // The Cache item has no files array although it counts three files.
    EXPECT_FALSE(report["groups"][0]["programs"][0]["items"][0].isMember("files"));
    // Each item counts the files its size counts.
    EXPECT_EQ(3u, report["groups"][0]["programs"][0]["items"][0]["fileCount"].asUInt64());
    EXPECT_EQ(2u, report["groups"][3]["programs"][0]["items"][0]["fileCount"].asUInt64());

    // Progress goes to stderr, which keeps stdout pure JSON for ParseReport.
    EXPECT_NE(std::string::npos, run.err.find("scan finished")) << run.err;
}

TEST_F(CleanCli, TextReportWithoutJson) {
    const toolrun::Result run = toolrun::Run("clean-cli", {L"scan", L"--rules", rulesPath});
    ASSERT_EQ(0, run.code) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("result 1: ")) << run.out;
    // "[x]" marks a ticked item and "[ ]" an unticked one, each followed by the item id in
    // brackets.
    EXPECT_NE(std::string::npos, run.out.find("[x] Cache [1]")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("[ ] Editor cache [4]")) << run.out;
}

TEST_F(CleanCli, CleaningDeletesTheSelectedItemsOnly) {
#if !defined(_WIN32)
    // A folder link inside the cache leads to files the rule also matches.
    testutil::TempDir outside;
    testutil::WriteBytes(outside.path() / "canary.tmp", "keep");
    // The link points at another temp folder holding canary.tmp, which matches *.tmp; the check
    // after the clean shows the tool did not follow it.
    fs::create_directory_symlink(outside.path(), fs::path(At("browser/cache/link")));
#endif
    // Cleans only group 3, program 100, item 1 (Cache): a, b and c go, while keep.dat (not *.tmp),
    // the log (item 2, not asked for) and other programs' files stay.
    toolrun::Result run =
        toolrun::Run("clean-cli", {L"clean", L"--rules", rulesPath, L"--group", L"3", L"--program", L"100",
                                   L"--items", L"1"});
    ASSERT_EQ(0, run.code) << run.err;
    for (const char* gone : {"browser/cache/a.tmp", "browser/cache/b.tmp", "browser/cache/sub/c.tmp"})
        EXPECT_FALSE(fs::exists(fs::path(At(gone)))) << gone;
    for (const char* kept : {"browser/cache/keep.dat", "browser/logs/x.log", "editor/cache/e.bin", "chat/r1.bin"})
        EXPECT_TRUE(fs::exists(fs::path(At(kept)))) << kept;
    EXPECT_TRUE(fs::is_directory(fs::path(At("browser/cache/sub"))));  // folders stay
#if !defined(_WIN32)
    EXPECT_EQ("keep", testutil::ReadBytes(outside.path() / "canary.tmp"));
#endif

    // The record rule deletes what its database lists, not the database.
    run = toolrun::Run("clean-cli", {L"clean", L"--rules", rulesPath, L"--group", L"13", L"--program", L"300",
                                     L"--items", L"5"});
    // r1 and r2 go because the query lists them; db.sqlite itself stays.
    ASSERT_EQ(0, run.code) << run.err;
    EXPECT_FALSE(fs::exists(fs::path(At("chat/r1.bin"))));
    EXPECT_FALSE(fs::exists(fs::path(At("chat/r2.bin"))));
    EXPECT_TRUE(fs::exists(fs::path(At("chat/db.sqlite"))));

    // What is left, seen by the next scan.
    run = toolrun::Run("clean-cli", {L"scan", L"--rules", rulesPath, L"--json"});
    ASSERT_EQ(0, run.code) << run.err;
    const Json::Value report = ParseReport(run);
    // Cache and Records are empty now, so the total is the 50-byte log counted in groups 3 and 11
    // plus the 700-byte editor file: 800.
    EXPECT_EQ(50u + 700 + 50, report["total"].asUInt64());  // the logs count in groups 3 and 11

    // A program that no rule describes.
    run = toolrun::Run("clean-cli", {L"clean", L"--rules", rulesPath, L"--group", L"3", L"--program", L"999",
                                     L"--items", L""});
    // Exit code 4 for program 999, which group 3 lacks; the same empty --items is accepted by the
    // recycle bin clean, so the code comes from the unknown program, not from the argument.
    EXPECT_EQ(4, run.code) << run.err;
}

// What clean prints: the counts, the file that stayed with its path and
// reason, and the free space of the volume it deleted on; as JSON and as
// text. Linux makes the file stay with a folder that refuses removal
// (immutable for root, whom permissions do not stop); Windows with a handle
// held open without delete sharing.
TEST_F(CleanCli, CleanPrintsWhatStayedAndWhy) {
    // c.tmp (300 bytes) is the file made to stay; a.tmp and b.tmp (1200 bytes) can still be
    // deleted.
    const std::string stuck = At("browser/cache/sub/c.tmp");
#if defined(_WIN32)
    const char* reason = "inUse";
    // The handle shares reading and writing but not deletion, so the tool's delete of this file
    // fails while it is open; Release closes it when the test body ends.
    HANDLE held = CreateFileW(fs::path(stuck).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    struct Release {
        HANDLE handle;
        ~Release() { CloseHandle(handle); }
    } release{held};
#else
    const char* reason = "permission";
    const std::string folder = At("browser/cache/sub");
    // Permission bits do not stop root, so for root the folder is made immutable instead; a
    // failing chattr skips the test rather than failing it.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot && std::system(("chattr +i '" + folder + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +i is not available on this file system";
    if (!asRoot)
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    // Runs when the test body ends, before the fixture's TempDir is destroyed, so the tree can be
    // removed again; the error_code overload keeps a failure from throwing in a destructor.
    struct Release {
        std::string folder;
        bool asRoot;
        ~Release() {
            if (asRoot)
                std::system(("chattr -i '" + folder + "'").c_str());
            std::error_code ec;
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
        }
    } release{folder, asRoot};
#endif
    toolrun::Result run = toolrun::Run("clean-cli", {L"clean", L"--rules", rulesPath, L"--group", L"3", L"--program",
                                                     L"100", L"--items", L"1", L"--json"});
    // Exit code 5 when some files stayed; the text-mode run below ends with the same code.
    EXPECT_EQ(5, run.code) << run.err;
    const Json::Value report = ParseReport(run);
    // 2 files deleted freeing 1000 + 200 = 1200 bytes, 1 failed holding 300 bytes, nothing kept by
    // a keep list and nothing already gone.
    const struct {
        const char* field;
        std::uint64_t expected;
    } counts[] = {{"result", 5}, {"deleted", 2}, {"freed", 1200}, {"failed", 1}, {"notFreed", 300},
                  {"kept", 0}, {"gone", 0}};
    for (const auto& count : counts)
        EXPECT_EQ(count.expected, report[count.field].asUInt64()) << count.field;
    // reasons counts failures per reason key; here the single failure is under the platform's
    // reason.
    EXPECT_EQ(1u, report["reasons"][reason].asUInt64());
    ASSERT_EQ(1u, report["files"].size()) << run.out;
    EXPECT_EQ(Utils::ansiToUtf8(stuck), report["files"][0]["path"].asString());
    EXPECT_EQ(reason, report["files"][0]["reason"].asString());
    EXPECT_FALSE(report["files"][0]["message"].asString().empty());
    // The fixture's volume, when it is a disk, with its space before and after.
    for (const Json::Value& volume : report["volumes"]) {
        EXPECT_EQ(Utils::ansiToUtf8(Disks::VolumeOf(root)), volume["volume"].asString());
        EXPECT_GT(volume["freeBefore"].asUInt64(), 0u);
        EXPECT_GT(volume["freeAfter"].asUInt64(), 0u);
    }

    // Recreates a.tmp so the second, text-mode clean has exactly one file to delete while c.tmp is
    // still stuck.
    File("browser/cache/a.tmp", 1000);
    run = toolrun::Run("clean-cli", {L"clean", L"--rules", rulesPath, L"--group", L"3", L"--program", L"100",
                                     L"--items", L"1"});
    EXPECT_EQ(5, run.code) << run.err;
    // Carriage returns are removed so the expected "\n" endings match output from Windows too.
    const std::string text = toolrun::Lines(run.out);
    // With reason "inUse" the stayed line reads "(in use 1, permission 0, other 0)", with
    // "permission" the other way round; the first character of reason picks which. The per-file
    // line is matched only up to its opening parenthesis, since the message after it comes from
    // the system.
    for (const std::string& line : {std::string("deleted: 1 files, 1000 bytes\n"),
                                    std::string("stayed: 1 files, 300 bytes (in use ") + (*reason == 'i' ? "1" : "0") +
                                        ", permission " + (*reason == 'p' ? "1" : "0") + ", other 0)\n",
                                    "  " + Utils::ansiToUtf8(stuck) + ": " + reason + " (",
                                    std::string("kept by the keep list: 0\n")})
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
}

// clean --saved cleans what the result page would: the saved ticks over the
// rules' defaults. The fixture's defaults tick Cache, Logs (group 3) and
// History; the selection unticks Cache and ticks Editor cache and the Logs
// item of group 11, which the engine never preselects.
TEST_F(CleanCli, SavedSelectionDecidesWhatAHeadlessCleanDeletes) {
    // No recycle bin here: a clean must not empty the bin of whoever runs the tests.
    const std::string bin = R"(<g cb="6" aw="Recycle bin"><gd><p ka="61000088" sv="Recycle bin"/></gd></g>)";
    // The recycle bin group is cut out of the rules text and the file rewritten before any clean
    // runs.
    rules.erase(rules.find(bin), bin.size());
    testutil::WriteBytes(rulesPath, rules);
    const std::wstring selection = dir / L"selection.txt";
    // Each line is "group program item tick", after a # line the tool accepts. Cache is unticked,
    // Editor cache and group 11's Logs are ticked, History stays ticked, and leaf 99 99 99 matches
    // nothing in the rules.
    testutil::WriteBytes(fs::path(selection), "# mine\n3 100 1 0\n7 200 4 1\n11 100 2 1\n"
                                              "13 300 5 1\n99 99 99 1\n");  // an unknown leaf is ignored
    toolrun::Result run = toolrun::Run("clean-cli", {L"clean", L"--saved", L"--selection", selection, L"--rules",
                                                     rulesPath});
    ASSERT_EQ(0, run.code) << run.out << run.err;
    // The three cache files stay despite Cache's default tick; the log, the editor file and both
    // records go.
    for (const char* kept : {"browser/cache/a.tmp", "browser/cache/b.tmp", "browser/cache/sub/c.tmp"})
        EXPECT_TRUE(fs::exists(fs::path(At(kept)))) << kept;
    for (const char* gone : {"browser/logs/x.log", "editor/cache/e.bin", "chat/r1.bin", "chat/r2.bin"})
        EXPECT_FALSE(fs::exists(fs::path(At(gone)))) << gone;
    // stdout names each cleaned item as "Program [id]: Item [id]", and Cache is absent from it.
    EXPECT_NE(std::string::npos, run.out.find("Editor [200]: Editor cache [4]")) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("Cache [1]")) << run.out;

    // A damaged file cleans nothing: the defaults would delete what the user unticked.
    File("editor/cache/e.bin", 700);
    // The second line has a word where the item id belongs; the whole file then counts as damaged
    // (exit 6) and nothing is deleted, though the first line alone is valid.
    testutil::WriteBytes(fs::path(selection), "3 100 1 0\n3 100 cache\n");
    run = toolrun::Run("clean-cli", {L"clean", L"--saved", L"--selection", selection, L"--rules", rulesPath});
    EXPECT_EQ(6, run.code) << run.err;
    EXPECT_TRUE(fs::exists(fs::path(At("browser/cache/a.tmp"))));
    EXPECT_TRUE(fs::exists(fs::path(At("editor/cache/e.bin"))));

    // A selection file that is not there is a mistake, not "the defaults".
    run = toolrun::Run("clean-cli", {L"clean", L"--saved", L"--selection", dir / L"nothere.txt", L"--rules",
                                     rulesPath});
    // A missing selection file ends with 2, like the command-line faults, and a.tmp remains.
    EXPECT_EQ(2, run.code) << run.err;
    EXPECT_TRUE(fs::exists(fs::path(At("browser/cache/a.tmp"))));
}

// A warning reaches the report beside the name, never inside it.
TEST_F(CleanCli, RuleWarningTravelsApartFromTheName) {
    const std::string from = R"(hd="4" sv="Editor cache")";
    // The attribute holds an escaped ampersand; the report must keep the name unchanged and carry
    // the decoded text "Signs you out & more" in a separate warning field.
    rules.replace(rules.find(from), from.size(), R"(hd="4" sv="Editor cache" warn="Signs you out &amp; more")");
    testutil::WriteBytes(rulesPath, rules);
    const toolrun::Result run = toolrun::Run("clean-cli", {L"scan", L"--rules", rulesPath, L"--json"});
    ASSERT_EQ(0, run.code) << run.err;
    const Json::Value report = ParseReport(run);
    const Json::Value& editor = report["groups"][1]["programs"][0]["items"][0];
    EXPECT_EQ("Editor cache", editor["name"].asString());
    EXPECT_EQ("Signs you out & more", editor["warning"].asString());
    // Items without a warn attribute have no warning member at all.
    EXPECT_FALSE(report["groups"][0]["programs"][0]["items"][0].isMember("warning"));
}

// A keep list given with --keep: a kept glob and a kept folder inside a
// ticked item are neither counted by scan nor deleted by clean.
TEST_F(CleanCli, KeepListEntriesAreNeitherCountedNorDeleted) {
    // One UTF-8 path per line after a # line: a glob matching b.tmp and the folder sub, both
    // inside the ticked Cache item.
    const std::wstring keep = dir / L"keep.txt";
    testutil::WriteBytes(fs::path(keep), "# mine\n" + Utils::ansiToUtf8(At("browser/cache/b.*")) + "\n" +
                                             Utils::ansiToUtf8(At("browser/cache/sub")) + "\n");
    toolrun::Result run = toolrun::Run("clean-cli", {L"scan", L"--rules", rulesPath, L"--json", L"--keep", keep});
    ASSERT_EQ(0, run.code) << run.err;
    const std::vector<std::string> flow = Flow(ParseReport(run));
    ASSERT_FALSE(flow.size() < 3);
    // flow[2] is the first item, Cache: 1000 bytes, since b.tmp (200) and sub/c.tmp (300) are
    // kept.
    EXPECT_EQ("item Cache 1 1000 true", flow[2]);  // a.tmp only

    run = toolrun::Run("clean-cli", {L"clean", L"--rules", rulesPath, L"--group", L"3", L"--program", L"100",
                                     L"--items", L"1", L"--keep", keep});
    ASSERT_EQ(0, run.code) << run.err;  // kept is no failure
    // The stderr summary counts the two kept files apart from those that stayed; kept files do not
    // change the exit code.
    EXPECT_NE(std::string::npos, run.err.find("1 files deleted (1000 bytes), 0 stayed (0 bytes), 2 kept")) << run.err;
    EXPECT_FALSE(fs::exists(fs::path(At("browser/cache/a.tmp"))));
    EXPECT_TRUE(fs::exists(fs::path(At("browser/cache/b.tmp"))));
    EXPECT_TRUE(fs::exists(fs::path(At("browser/cache/sub/c.tmp"))));

    // A keep list that is not there stops the request: nothing is deleted.
    run = toolrun::Run("clean-cli", {L"clean", L"--rules", rulesPath, L"--group", L"3", L"--program", L"100",
                                     L"--items", L"1", L"--keep", dir / L"missing.txt"});
    // A missing keep list ends with 2 before any deletion, so b.tmp is still there.
    EXPECT_EQ(2, run.code) << run.err;
    EXPECT_TRUE(fs::exists(fs::path(At("browser/cache/b.tmp"))));
}

// Scrambled data: the ids are masked on the way out and expected masked on
// the way in; names come from the tables in the language asked for, plain
// or scrambled.
TEST_F(CleanCli, NamesFromTablesAndMaskedIds) {
    // Key bytes passed to Trova::Scramble when writing the scrambled files; the test only needs
    // the tool to read back, with --scrambled, what Scramble wrote.
    const std::uint8_t mask[4] = {0x5A, 0x13, 0xC4, 0x7E};
    // Returns the path it wrote so the calls chain into the comma-separated --tables value;
    // scrambled text goes through Trova::Scramble, plain text is written as is.
    auto write = [&](const std::wstring& name, const std::string& text, bool scrambled) {
        const std::wstring path = dir / name;
        testutil::WriteBytes(fs::path(path),
                             scrambled ? [&] {
                                 const std::vector<std::uint8_t> plain(text.begin(), text.end());
                                 const std::vector<std::uint8_t> bytes = Trova::Scramble(plain, mask, 0x3C);
                                 return std::string(bytes.begin(), bytes.end());
                             }()
                                       : text);
        return path;
    };
    // Texts are "<key>-<language>", except the German name of group 3.
    auto texts = [](const std::string& key) {
        std::string cells;
        for (const char* code : kCodes)
            cells += "," + (key == "g3" && std::string(code) == "de" ? std::string("Müll") : key + "-" + code);
        return cells;
    };
    // Headers: gid has eight desc_ columns then eight det_ columns; softid and bigfile have one
    // name column per code after the id; subsoftid has three key columns, id, subid and residual,
    // before the names.
    std::string gid = "gid", softid = "softid", subsoftid = "id,subid,residual", bigfile = "id";
    for (const char* code : kCodes) {
        gid += std::string(",desc_") + code;
        softid += std::string(",") + code;
        subsoftid += std::string(",") + code;
        bigfile += std::string(",") + code;
    }
    for (const char* code : kCodes)
        gid += std::string(",det_") + code;
    gid += "\n";
    // Each group row is its id, eight names g<id>-<code>, then eight descriptions d<id>-<code>.
    for (int cb : {3, 6, 7, 11, 13})
        gid += std::to_string(cb) + texts("g" + std::to_string(cb)) + texts("d" + std::to_string(cb)) + "\n";
    softid += "\n100" + texts("s100") + "\n200" + texts("s200") + "\n300" + texts("s300") + "\n";
    // Items are keyed by group and item: rows 3,2,0 and 11,2,0 give the same Logs item 2 the names
    // i2 and i2l, as the expected flow shows.
    subsoftid += "\n3,1,0" + texts("i1") + "\n3,2,0" + texts("i2") + "\n7,4,0" + texts("i4") + "\n11,2,0" +
                 texts("i2l") + "\n13,5,0" + texts("i5") + "\n";
    bigfile += "\n207" + texts("t207") + "\n";

    for (bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "scrambled" : "plain");
        const std::wstring suffix = scrambled ? L".dat" : L".csv";
        const std::wstring tables = write(L"gid" + suffix, gid, scrambled) + L"," +
                                    write(L"softid" + suffix, softid, scrambled) + L"," +
                                    write(L"subsoftid" + suffix, subsoftid, scrambled) + L"," +
                                    write(L"bigfile" + suffix, bigfile, scrambled);
        // In the scrambled run the rules are scrambled too, as rules.dat, which the clean after
        // the loop reuses.
        const std::wstring rulesFile = scrambled ? write(L"rules.dat", rules, true) : rulesPath;
        std::vector<std::wstring> args = {L"scan", L"--rules", rulesFile, L"--tables", tables, L"--lang",
                                          scrambled ? L"de" : L"fr", L"--json"};
        if (scrambled)
            args.push_back(L"--scrambled");
        const toolrun::Result run = toolrun::Run("clean-cli", args);
        ASSERT_EQ(0, run.code) << run.err;
        const Json::Value report = ParseReport(run);
        // With --scrambled each reported id is the plain id XORed with Trova::g_idMask; in the
        // plain run m is 0 and ids are unchanged.
        const std::uint32_t m = scrambled ? Trova::g_idMask : 0;
        const std::string lang = scrambled ? "de" : "fr";
        auto id = [&](std::uint32_t value) { return std::to_string(value ^ m); };
        // Sizes and ticks equal the unmasked scan; only names and ids differ: French names in the
        // plain run, German in the scrambled one, where group 3 is Müll.
        const std::vector<std::string> expected = {
            "group " + (scrambled ? std::string("Müll") : "g3-fr") + " " + id(3) + " 1550 1550",
            "program s100-" + lang + " " + id(100) + " 1550 1550",
            "item i1-" + lang + " " + id(1) + " 1500 true",
            "item i2-" + lang + " " + id(2) + " 50 true",
            "group g7-" + lang + " " + id(7) + " 700 0",
            "program s200-" + lang + " " + id(200) + " 700 0",
            "item i4-" + lang + " " + id(4) + " 700 false",
            "group g11-" + lang + " " + id(11) + " 50 0",
            "program s100-" + lang + " " + id(100) + " 50 0",
            "item i2l-" + lang + " " + id(2) + " 50 false",
            "group g13-" + lang + " " + id(13) + " 30 30",
            "program s300-" + lang + " " + id(300) + " 30 30",
            "item i5-" + lang + " " + id(5) + " 30 true",
        };
        EXPECT_EQ(expected, Flow(report));
    }

    // The page's masked ids clean the right item of the scrambled database.
    const auto masked = [](std::uint32_t value) { return std::to_wstring(value ^ Trova::g_idMask); };
    const toolrun::Result run =
        toolrun::Run("clean-cli", {L"clean", L"--rules", dir / L"rules.dat", L"--scrambled", L"--group", masked(3),
                                   L"--program", masked(100), L"--items", masked(1)});
    ASSERT_EQ(0, run.code) << run.err;
    EXPECT_FALSE(fs::exists(fs::path(At("browser/cache/a.tmp"))));
    EXPECT_TRUE(fs::exists(fs::path(At("browser/logs/x.log"))));
}

// Without --rules the tool reads config.inf beside itself, as the program
// does: the rule database and the tables it names, in its language.
TEST_F(CleanCli, WithoutRulesTheDefaultConfigurationIsUsed) {
    // A fresh folder holding a copy of clean-cli and its library, so config.inf and the data
    // beside the copy are the test's own.
    testutil::TempDir install;
    toolrun::CopyCleanCli(install.path());
    testutil::WriteBytes(install.path() / "rules.xml", rules);
    // gid.csv with the full header but one row, group 3, named G-<code> with descriptions
    // D-<code>.
    std::string gid = "gid";
    for (const char* prefix : {"desc_", "det_"})
        for (const char* code : kCodes)
            gid += std::string(",") + prefix + code;
    gid += "\n3";
    for (const char* prefix : {"G", "D"})
        for (const char* code : kCodes)
            gid += std::string(",") + prefix + "-" + code;
    testutil::WriteBytes(install.path() / "gid.csv", gid + "\n");
    // config.inf names the rules and the group table relative to the tool's folder and sets langid
    // 1031; the expected "G-de" shows that this picks the German column.
    testutil::WriteBytes(install.path() / "config.inf",
                         "[other]\r\ntrashdatPath = rules.xml\r\ngidcsv = gid.csv\r\nlangid = 1031\r\n");

    // RunAt, not Run, so the copy in the install folder is started and reads its own config.inf.
    const toolrun::Result run = toolrun::RunAt(install.path() / "clean-cli", {L"scan", L"--json"});
    ASSERT_EQ(0, run.code) << run.err;
    const Json::Value report = ParseReport(run);
    ASSERT_GE(report["groups"].size(), 1u);
    EXPECT_EQ("G-de", report["groups"][0]["name"].asString());
    // Names the tables lack come from the rules.
    EXPECT_EQ("Browser", report["groups"][0]["programs"][0]["name"].asString());
    // Group 3 still sums to 1550, so the rules came from rules.xml beside the copy.
    EXPECT_EQ(1550u, report["groups"][0]["size"].asUInt64());
}

TEST_F(CleanCli, WrongCommandLinesEndWithTwo) {
    const std::wstring missing = dir / L"missing.xml";
    // No arguments, an unknown command, a missing rules file, --rules without value, --group on
    // scan, an unknown language, two tables instead of four, clean without --items, a non-numeric
    // group, program 4294967296 (one past the 32-bit range) and an empty element in the item list.
    const std::vector<std::vector<std::wstring>> cases = {
        {},
        {L"shred"},
        {L"scan", L"--rules", missing},
        {L"scan", L"--rules"},
        {L"scan", L"--rules", rulesPath, L"--group", L"3"},
        {L"scan", L"--rules", rulesPath, L"--lang", L"xx"},
        {L"scan", L"--rules", rulesPath, L"--tables", L"a.csv,b.csv"},
        {L"clean", L"--rules", rulesPath, L"--group", L"3", L"--program", L"100"},
        {L"clean", L"--rules", rulesPath, L"--group", L"x3", L"--program", L"100", L"--items", L"1"},
        {L"clean", L"--rules", rulesPath, L"--group", L"3", L"--program", L"4294967296", L"--items", L"1"},
        {L"clean", L"--rules", rulesPath, L"--group", L"3", L"--program", L"100", L"--items", L"1,,2"},
    };
    for (const auto& args : cases) {
        std::wstring shown;
        for (const std::wstring& arg : args)
            shown += arg + L" ";
        SCOPED_TRACE(Utils::utf16ToUtf8(shown));
        const toolrun::Result run = toolrun::Run("clean-cli", args);
        EXPECT_EQ(2, run.code);
        // Each fault prints exactly one stderr line, starting with the tool's name, and nothing on
        // stdout.
        EXPECT_EQ(0u, run.err.find("clean-cli: ")) << run.err;
        EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n')) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    // Nothing of the fixture was touched by any of them.
    EXPECT_TRUE(fs::exists(fs::path(At("browser/cache/a.tmp"))));

    // --help exits 0 and lists each option on stdout, including --registry and --log, which no
    // other test here uses.
    const toolrun::Result help = toolrun::Run("clean-cli", {L"--help"});
    EXPECT_EQ(0, help.code);
    for (const char* option : {"--rules", "--scrambled", "--tables", "--lang", "--json", "--group", "--program",
                               "--items", "--registry", "--log"})
        EXPECT_NE(std::string::npos, help.out.find(option)) << option;
}

#if !defined(_WIN32)
TEST_F(CleanCli, RecycleBinIsMeasuredLastAndEmptied) {
    // An existing mount-level Trash of this user would join the measurement, so the test is
    // skipped there.
    if (testutil::MountTrashPresent())
        GTEST_SKIP() << "this machine has a mount-level Trash of this user";
    testutil::TrashHome home;
    // Trash in the freedesktop layout: files/ holds the entries and info/ one .trashinfo per
    // entry.
    fs::create_directories(home.Trash() / "files" / "folder");
    fs::create_directories(home.Trash() / "info");
    // 4000 + 96 = 4096 bytes, more than group 3's 1550, which puts the bin first in the report.
    testutil::WriteBytes(home.Trash() / "files" / "old.txt", std::string(4000, 'o'));
    testutil::WriteBytes(home.Trash() / "files" / "folder" / "inner.txt", std::string(96, 'i'));
    testutil::WriteBytes(home.Trash() / "info" / "old.txt.trashinfo", "[Trash Info]\n");
    testutil::WriteBytes(home.Trash() / "info" / "folder.trashinfo", "[Trash Info]\n");

    toolrun::Result run = toolrun::Run("clean-cli", {L"scan", L"--rules", rulesPath, L"--json"});
    ASSERT_EQ(0, run.code) << run.err;
    Json::Value report = ParseReport(run);
    // The bin is the largest group now, and always selected.
    ASSERT_GE(report["groups"].size(), 1u);
    const Json::Value& bin = report["groups"][0];
    EXPECT_EQ(6u, bin["id"].asUInt());
    EXPECT_EQ(4096u, bin["size"].asUInt64());
    EXPECT_EQ(4096u, bin["selected"].asUInt64());
    EXPECT_EQ(61000088u, bin["programs"][0]["id"].asUInt());
    // The bin's 4096 bytes are added to the default 1550 + 30, giving 5676.
    EXPECT_EQ(1550u + 30 + 4096, report["selected"].asUInt64());

    // Cleaning group 6 and program 61000088 with empty --items empties both files/ and info/, and
    // only them.
    run = toolrun::Run("clean-cli", {L"clean", L"--rules", rulesPath, L"--group", L"6", L"--program", L"61000088",
                                     L"--items", L""});
    ASSERT_EQ(0, run.code) << run.err;
    EXPECT_TRUE(fs::is_empty(home.Trash() / "files"));
    EXPECT_TRUE(fs::is_empty(home.Trash() / "info"));
    EXPECT_TRUE(fs::exists(fs::path(At("browser/cache/a.tmp"))));  // nothing else went
}
#endif

}  // namespace
