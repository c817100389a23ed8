// The rule database checker: each kind of fault in a small fixture gives
// its finding on the right line, and a sound database gives none.
#include "trova/lint/rulelint.h"

#include "trova/clean/nametables.h"

#include "rule_test_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One program (100) in group 3 and, for the privacy case, 200 in group 10;
// the detail's blocks are `blocks`, starting on line 4.
std::string Database(const std::string& blocks, const std::string& detail = "<d gp='100' lq='1'>") {
    return "<wu><hz><g cb='3'><gd><p ka='100'/></gd></g>\n"
           "<g cb='10'><gd><p ka='200'/></gd></g></hz>\n"
           "<op>" + detail + "\n" +
           blocks + "\n</d></op></wu>\n";
}

// Findings become "file:line: message" strings in the order LintRuleText returns them, so a whole
// result compares against one vector and a mismatch prints readably.
std::vector<std::string> Lint(const std::string& text, const std::string& scripts = "") {
    std::vector<std::string> lines;
    for (const Trova::LintFinding& finding : Trova::LintRuleText(text, "r.xml", scripts, false))
        lines.push_back(finding.file + ":" + std::to_string(finding.line) + ": " + finding.message);
    return lines;
}

TEST(RuleLint, SoundRulesHaveNoFindings) {
    // Each construct is a near miss of a fault tested below: a closed <pip|uv> pattern, a %Dir%
    // variable that the fb block's es names through sv, and the home folder reached only through a
    // filter, so none of them may be reported.
    const std::string sound = Database(
        "<dx><fb><es sv='Dir' gb='HKCU\\Software\\X' yf='Path'/></fb>\n"
        "<fa ar='3' hd='10001' sv='Cache'><vg uk='%HOME%/.cache/&lt;pip|uv&gt;'/>"
        "<vg uk='%Dir%/cache' od='*.tmp'/><vg uk='%HOME%' ky='0' od='.bash_history'/>"
        "<mm av='%LOCALAPPDATA%/x.db' zl='select 1'/></fa></dx>");
    EXPECT_EQ(std::vector<std::string>{}, Lint(sound));
}

TEST(RuleLint, EachFaultOnItsLine) {
    const struct {
        const char* blocks;  // line 4 on
        const char* finding;
        const char* detail = nullptr;
    } cases[] = {
        {"<dx><fa ar='3' hd='1'><vg uk='%HOME%/.cache/&lt;pip'/></fa></dx>",
         "r.xml:4: the pattern \"%HOME%/.cache/<pip\" does not read (\"<\" not closed at character 15): it matches "
         "nothing"},
        {"<dx><fa ar='3' hd='1'><vg uk='/x'/></fa>\n<fa ar='3' hd='1'><vg uk='/y'/></fa></dx>",
         "r.xml:5: item 1 is given twice"},
        {"<dx><fa ar='3' hd='1'><vg uk='%HOME%/'/></fa></dx>", "r.xml:4: the rule walks \"%HOME%/\", a root or home folder"},
        {"<dx><fa ar='3' hd='1'><vg uk='C:\\'/></fa></dx>", "r.xml:4: the rule walks \"C:\\\", a root or home folder"},
        {"<dx><fa ar='3' hd='1'>\n<vg uk='%USERPROFILE%'/></fa></dx>",
         "r.xml:5: the rule walks \"%USERPROFILE%\", a root or home folder"},
        {"<dx><fa ar='3' hd='1'><vg uk='%NOPE%/x'/></fa></dx>", "r.xml:4: unknown variable %NOPE% in \"%NOPE%/x\""},
        {"<dx><fa ar='3' hd='1'><vg uk='/x' zz='1'/></fa></dx>", "r.xml:4: unknown attribute \"zz\" on \"vg\""},
        {"<dx><fa ar='3' hd='1'><vx uk='/x'/></fa></dx>", "r.xml:4: unknown element \"vx\" in \"fa\""},
        {"<dx><fb><wy sv='X' uk='scripts/none.lua'/></fb></dx>", "r.xml:4: the script scripts/none.lua does not exist"},
        {"<dx><fa ar='3' hd='1'><vg uk='%HOME%/.cache/%enum%'/></fa></dx>",
         "r.xml:4: a preselected catch-all: every file below every folder %enum% matches in \"%HOME%/.cache/%enum%\""},
        {"<dx><fa ar='3' hd='1'><vg uk='%HOME%/.var/app/&lt;.*&gt;/' od='*'/></fa></dx>",
         "r.xml:4: a preselected catch-all: every file below every folder <.*> matches in \"%HOME%/.var/app/<.*>/\""},
        {"<dx><fa ar='10' hd='1' warn='Signs you out.'><vg uk='/x'/></fa></dx>",
         "r.xml:3: \"lq\" preselects program 200, whose items are all in groups 10 or 11, which are never preselected",
         "<d gp='200' lq='1'>"},
        {"<dx><fa ar='10' hd='1'><vg uk='/x'/></fa></dx>", "r.xml:4: privacy item 1 has no warning (\"warn\")",
         "<d gp='200'>"},
        {"<dx><fa ar='3' hd='1'><vg uk='/x'/></fa></dx>", "r.xml:3: program 300 is in no group: its sizes reach nobody",
         "<d gp='300'>"},
        {"<dx><fa ar='3' hd='1'><vg uk='/x'/></fa></dx></d><d gp='100'><dx/>",
         "r.xml:4: program 100 has a second detail: cleaning uses the first only"},
    };
    // Exactly one finding is expected per case, so a fault that also sets off a second check fails
    // its case. In the first case, "<" is character 15 of "%HOME%/.cache/<pip", counting from 1.
    for (const auto& c : cases) {
        const std::string text = c.detail ? Database(c.blocks, c.detail) : Database(c.blocks);
        EXPECT_EQ(std::vector<std::string>{c.finding}, Lint(text)) << c.blocks;
    }
    // Not a catch-all: a filter, a named folder after the token, or no preselection.
    for (const char* blocks : {"<dx><fa ar='3' hd='1'><vg uk='%HOME%/.cache/%enum%' od='*.tmp'/></fa></dx>",
                               "<dx><fa ar='3' hd='1'><vg uk='%HOME%/.var/app/%enum%/cache'/></fa></dx>",
                               "<dx><fa ar='3' hd='1'><vg uk='%HOME%/.cache/&lt;pip.*&gt;'/></fa></dx>"}) {
        // These run under the default detail, which has lq, so only the pattern's shape keeps them
        // from being a catch-all.
        EXPECT_EQ(std::vector<std::string>{}, Lint(Database(blocks))) << blocks;
    }
    // The same bare %enum% pattern as the reported case, but the detail has no lq, so nothing is
    // preselected and nothing is said.
    EXPECT_EQ(std::vector<std::string>{},
              Lint(Database("<dx><fa ar='3' hd='1'><vg uk='%HOME%/.cache/%enum%'/></fa></dx>", "<d gp='100'>")));
}

// The attributes a folder rule stores and never consults: each use is
// reported, so no rule author counts on one.
TEST(RuleLint, AttributesWithoutEffect) {
    // ky, jb, od, mz and ur are also set here but expected nowhere, so only the first eight
    // attributes count as without effect.
    const std::vector<std::string> findings =
        Lint(Database("<dx><fa ar='3' hd='1'><vg uk='/x' jd='1' aj='1' pt='1' yq='1' cu='1' oe='1' ka='1' "
                      "bselect='1' ky='0' jb='2' od='*.log' mz='keep*' ur='/a/'/></fa></dx>"));
    std::vector<std::string> expected;
    for (const char* name : {"jd", "aj", "pt", "yq", "cu", "oe", "ka", "bselect"})
        expected.push_back(std::string("r.xml:4: attribute \"") + name + "\" has no effect");
    EXPECT_EQ(expected, findings);
}

TEST(RuleLint, XmlFaultsAndLines) {
    EXPECT_EQ(std::vector<std::string>{"r.xml:3: the XML does not parse: Start-end tags mismatch"},
              Lint("<wu><hz>\n<g>\n</wu>"));
    EXPECT_EQ(std::vector<std::string>{"r.xml:1: the root element is \"rules\", not \"wu\": nothing is read"},
              Lint("<rules/>"));
    // Lines count from 1; offset 2 is "b" and offset 4 is "c", each the first character of its
    // line.
    EXPECT_EQ(1, Trova::LineOfOffset("a\nb\nc", 0));
    EXPECT_EQ(2, Trova::LineOfOffset("a\nb\nc", 2));
    EXPECT_EQ(3, Trova::LineOfOffset("a\nb\nc", 4));
}

// Names come from the tables in all eight languages, for the groups, the
// programs and each item in each group that shows it (leftover items under
// their own key).
TEST(RuleLint, NamesInAllEightLanguages) {
    testutil::TempDir dir;
    const std::string folder = ruletest::Narrow(dir);
    auto write = [&](const char* name, const std::string& text) {
        testutil::WriteBytes(dir.path() / name, text);
        // Returns the full path of the written file, which the input then refers to.
        return folder + ruletest::kSep + name;
    };
    const std::string all = ",a,b,c,d,e,f,g,h\n";
    Trova::LintInput input;
    input.rules = write("rules.xml", Database("<dx><fa ar='3' hd='1'><vg uk='/x'/></fa>\n"
                                              "<fa ar='3' hd='2'><vg uk='/y'/></fa></dx>\n"
                                              "<bp><dx><fa ar='3' hd='3'><vg uk='/z'/></fa></dx></bp>"));
    input.tables = {
        write("gid.csv", "gid,desc_zh,desc_en,desc_de,desc_fr,desc_es,desc_pt,desc_ru,desc_it,det_zh,det_en,det_de,"
                         "det_fr,det_es,det_pt,det_ru,det_it\n3,a,b,c,d,e,f,g,h,a,b,c,d,e,f,g,h\n"),
        write("softid.csv", "softid,zh,en,de,fr,es,pt,ru,it\n100" + all + "200,a,b,c,d,e,f,,\n"),
        write("subsoftid.csv", "id,subid,residual,zh,en,de,fr,es,pt,ru,it\n3,1,0" + all + "3,2,0,a,b,,d,e,f,g,h\n"
                               "3,3,0" + all),
        write("bigfile.csv", "id,zh,en,de,fr,es,pt,ru,it\n1" + all),
    };
    std::vector<std::string> lines;
    for (const Trova::LintFinding& finding : Trova::LintRuleDatabase(input))
        lines.push_back(std::to_string(finding.line) + ": " + finding.message);
    const std::vector<std::string> expected = {
        "2: group 10 has no name in zh, en, de, fr, es, pt, ru, it",
        "2: program 200 has no name in ru, it",
        "5: item 2 in group 3 has no name in de",
        "6: item 3 in group 3 has no name in zh, en, de, fr, es, pt, ru, it",
    };
    EXPECT_EQ(expected, lines);
    // Loads empty tables into the process-wide NameTables instance so no later test sees the names
    // written here.
    Trova::NameTables::Instance().Load("", "", "", "", false);
}

}  // namespace
