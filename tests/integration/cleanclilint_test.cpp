// `clean-cli lint` as CI runs it: the shipped rule databases have no
// findings, a broken rule fails the run with its file and line, and a wrong
// command line ends with 2.
#include "toolrun.h"
#include "unit/trova/rule_test_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The data beside clean-cli: the build lays out the platform's database
// and its tables there.
std::vector<std::wstring> BesideTheProgram() {
    // The folder ends with the path separator, so each table and rules name below is simply
    // appended to it.
    const std::wstring folder = Utils::AnsiToUtf16(FileSystem::ProgramDirectory()) + fendrel::kPathSep;
    // The --tables value is one argument holding four comma-separated paths in the order gid,
    // softid, subsoftid, bigfile; two paths, or one that does not exist, end the run with 2.
    return {L"lint", L"--rules", folder + L"rules.xml", L"--tables",
            folder + L"gid.csv," + folder + L"softid.csv," + folder + L"subsoftid.csv," + folder + L"bigfile.csv"};
}

TEST(CleanCliLint, ShippedDatabasesHaveNoFindings) {
    std::vector<std::vector<std::wstring>> runs = {BesideTheProgram()};
#if !defined(_WIN32) && defined(CLEAN_SOURCE_DIR)
    // Both platforms' databases from the source tree, scripts included.
    for (const char* platform : {"linux", "windows"}) {
        // gid.csv and bigfile.csv come from data/common, and rules.xml, softid.csv and
        // subsoftid.csv from data/<platform>.
        const std::wstring data = Utils::utf8ToUtf16(std::string(CLEAN_SOURCE_DIR) + "/data/");
        const std::wstring own = data + Utils::utf8ToUtf16(platform) + L"/";
        runs.push_back({L"lint", L"--rules", own + L"rules.xml", L"--tables",
                        data + L"common/gid.csv," + own + L"softid.csv," + own + L"subsoftid.csv," + data +
                            L"common/bigfile.csv"});
    }
#endif
    for (const auto& args : runs) {
        // args[2] is the rules path, so a failure names the database that was linted.
        SCOPED_TRACE(Utils::utf16ToUtf8(args[2]));
        const toolrun::Result run = toolrun::Run("clean-cli", args);
        EXPECT_EQ(0, run.code) << run.err;
        EXPECT_EQ("", run.out);
        // Findings go to stdout and the count to stderr, so a clean database prints nothing on
        // stdout and only this one line on stderr.
        EXPECT_EQ("0 findings\n", toolrun::Lines(run.err));
    }
}

TEST(CleanCliLint, ABrokenRuleFailsWithItsFileAndLine) {
    testutil::TempDir dir;
    const std::wstring rules = dir / L"rules.xml";
    testutil::WriteBytes(fs::path(rules), "<wu><hz><g cb='3'><gd><p ka='100'/></gd></g></hz>\n"
                                          "<op><d gp='100' lq='1'><dx>\n"
                                          "<fa ar='3' hd='1'><vg uk='%HOME%/.cache/pip'/></fa>\n"
                                          "<fa ar='3' hd='2'><vg uk='%HOME%/.cache/&lt;pip'/></fa>\n"
                                          "</dx></d></op></wu>\n");
    const toolrun::Result run = toolrun::Run("clean-cli", {L"lint", L"--rules", rules});
    EXPECT_EQ(1, run.code) << run.err;
    // The file's fourth line holds "&lt;pip", which the XML reader turns into "<pip"; counting
    // from 1, "%HOME%/.cache/" is 14 characters, so the unclosed "<" sits at character 15.
    EXPECT_EQ(Utils::Utf16ToAnsi(rules) +
                  ":4: the pattern \"%HOME%/.cache/<pip\" does not read (\"<\" not closed at character 15): it "
                  "matches nothing\n",
              toolrun::Lines(run.out));
    // With one finding the word stays singular.
    EXPECT_EQ("1 finding\n", toolrun::Lines(run.err));
}

TEST(CleanCliLint, WrongCommandLinesEndWithTwo) {
    testutil::TempDir dir;
    const std::wstring rules = dir / L"rules.xml";
    testutil::WriteBytes(fs::path(rules), "<wu/>");
    // These are a missing rules file, --rules without a value, two tables instead of four, a
    // fourth table that does not exist, and --json, which lint does not take.
    const std::vector<std::vector<std::wstring>> cases = {
        {L"lint", L"--rules", dir / L"missing.xml"},
        {L"lint", L"--rules"},
        {L"lint", L"--rules", rules, L"--tables", L"a.csv,b.csv"},
        {L"lint", L"--rules", rules, L"--tables", rules + L"," + rules + L"," + rules + L"," + (dir / L"no.csv")},
        {L"lint", L"--rules", rules, L"--json"},
    };
    for (const auto& args : cases) {
        const toolrun::Result run = toolrun::Run("clean-cli", args);
        EXPECT_EQ(2, run.code) << Utils::utf16ToUtf8(args.back());
        // find returns 0 only when the message begins with the prefix.
        EXPECT_EQ(0u, run.err.find("clean-cli lint: ")) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    // The same "<wu/>" database passes alone, so each exit code of 2 above comes from the command
    // line and not from the file.
    const toolrun::Result clean = toolrun::Run("clean-cli", {L"lint", L"--rules", rules});
    EXPECT_EQ(0, clean.code) << clean.out << clean.err;
}

}  // namespace
