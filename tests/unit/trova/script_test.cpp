// Rule scripts: Lua files beside the program, one fresh interpreter per run.
// Every failure gives the empty text and a warning; nothing hangs a worker.
#include "trova/clean/script.h"

#include "rule_test_helpers.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string RunScript(const std::string& uk) {
    pugi::xml_document document;
    document.append_child("wy").append_attribute("uk") = uk.c_str();
    Trova::Script script(nullptr);
    script.Read(document.child("wy"));
    return script.Run();
}

TEST(ScriptTest, ResultsAndFailures) {
    const struct {
        const char* name;
        const char* source;
        std::string expected;
        const char* warning;  // exact warning text, "" for none, "*" for any one
    } cases[] = {
        {"string", "return 'C:/App'", "C:/App", ""},
        {"last of several", "return 1, 'last'", "last", ""},
        {"number", "return 42", "42", ""},
        {"table", "return {}", "", ""},
        {"nothing", "local x = 1", "", ""},
        {"bare return", "return", "", ""},
        {"single nil", "return nil", "", ""},
        {"nil and message", "return nil, 'not installed'", "", "not installed"},
        // Script text reaches the log as data, never as a format.
        {"nil and format-like message", "return nil, '100%s %n %d'", "", "100%s %n %d"},
        {"nil and no text", "return nil, {}", "", "(table value)"},
        {"error", "error('broken rule', 0)", "", "broken rule"},
        {"syntax", "return 'unfinished", "", "*"},
        {"uses the libraries", "return string.upper(os.getenv('NO_SUCH_CLEAN_VAR') or 'lib')", "LIB", ""},
    };
    for (const auto& c : cases) {
        ruletest::ProgramFile file("script-test.lua", c.source);
        ruletest::LogCapture log;
        EXPECT_EQ(c.expected, RunScript(file.Name())) << c.name;
        const std::string text = log.Text();
        const std::size_t lines = std::count(text.begin(), text.end(), '\n');
        if (std::string(c.warning).empty()) {
            EXPECT_EQ(0u, lines) << c.name << ": " << text;
        } else {
            EXPECT_EQ(1u, lines) << c.name << ": " << text;
            EXPECT_NE(std::string::npos, text.find("[warning]")) << c.name;
            if (std::string(c.warning) != "*") {
                EXPECT_EQ(1, log.Count("warning", c.warning)) << c.name << ": " << text;
            }
        }
    }
}

TEST(ScriptTest, MissingFileWarns) {
    ruletest::LogCapture log;
    EXPECT_EQ("", RunScript(ruletest::UniqueName("no-such-script.lua")));
    EXPECT_NE(std::string::npos, log.Text().find("[warning]"));
}

TEST(ScriptTest, Utf8ResultIsConvertedToTheCodePage) {
    const std::string utf8 = "caf\xC3\xA9";
    ruletest::ProgramFile file("script-utf8.lua", "return 'caf\\195\\169'");
    EXPECT_EQ(Utils::utf8ToAnsi(utf8), RunScript(file.Name()));
    EXPECT_FALSE(RunScript(file.Name()).empty());
}

// An endless script is stopped by its instruction budget, also when it
// catches the stop with pcall or hides in fresh coroutines.
TEST(ScriptTest, EndlessScriptsAreStopped) {
    const char* sources[] = {
        "while true do end",
        "while true do pcall(function() while true do end end) end",
        "while true do coroutine.resume(coroutine.create(function() while true do end end)) end",
    };
    for (const char* source : sources) {
        ruletest::ProgramFile file("script-endless.lua", source);
        ruletest::LogCapture log;
        EXPECT_EQ("", RunScript(file.Name())) << source;
        EXPECT_NE(std::string::npos, log.Text().find("instruction budget")) << source;
    }
}

// A path as a Lua string literal.
std::string LuaText(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'')
            out += '\\';
        out += c;
    }
    return out + "'";
}

// A script only reads. Each refused call fails the run with a warning that
// names it, and has done nothing: the file it tries to remove, rename or
// overwrite is still there as it was, the file it tries to make is not.
TEST(ScriptTest, RefusedCallsFailAndDoNothing) {
    testutil::TempDir dir;
    const std::string folder = ruletest::Narrow(dir);
    const std::string victim = folder + ruletest::kSep + "victim.txt";
    const std::string made = folder + ruletest::kSep + "made.txt";
    testutil::WriteBytes(dir.path() / "victim.txt", "keep");
    testutil::WriteBytes(dir.path() / "native.lua", "return 'loaded'");
    const std::string v = LuaText(victim);
    const std::string m = LuaText(made);
    const std::string outside = LuaText(folder + ruletest::kSep + "native.lua");
#if defined(_WIN32)
    const std::string shell = LuaText("cmd /c echo x > " + made);
#else
    const std::string shell = LuaText("echo x > " + made);
#endif
    const struct {
        std::string source;
        const char* named;  // in the warning
    } cases[] = {
        {"os.execute(" + shell + ")", "os.execute is not available"},
        {"os.remove(" + v + ")", "os.remove is not available"},
        {"os.rename(" + v + ", " + m + ")", "os.rename is not available"},
        {"os.exit(3)", "os.exit is not available"},
        {"return os.tmpname()", "os.tmpname is not available"},
        {"os.setlocale('C')", "os.setlocale is not available"},
        {"io.popen(" + shell + ")", "io.popen is not available"},
        {"io.open(" + m + ", 'w'):write('x')", "io.open: mode w is not available"},
        {"io.open(" + v + ", 'a'):write('x')", "io.open: mode a is not available"},
        {"io.open(" + v + ", 'r+'):write('x')", "io.open: mode r+ is not available"},
        {"io.open(" + v + ", 'w+b'):write('x')", "io.open: mode w+b is not available"},
        {"io.output(" + m + ")", "io.output is not available"},
        {"io.write('x')", "io.write is not available"},
        {"io.tmpfile()", "io.tmpfile is not available"},
        {"require('os')", "require is not available"},
        {"package.loadlib(" + outside + ", 'f')", "package"},
        {"dofile(" + outside + ")", "is not below the script's folder"},
        {"loadfile(" + outside + ")", "is not below the script's folder"},
        {"return loadstring(string.dump(function() return 1 end))()", "binary chunks are not loaded"},
        {"local d = string.dump(function() return 1 end)\n"
         "return load(function() local x = d; d = nil; return x end)()",
         "binary chunks are not loaded"},
        {"debug.sethook()", "sethook"},
        {"debug.getregistry()", "getregistry"},
    };
    for (const auto& c : cases) {
        ruletest::ProgramFile file("script-refused.lua", c.source);
        ruletest::LogCapture log;
        EXPECT_EQ("", RunScript(file.Name())) << c.source;
        const std::string text = log.Text();
        EXPECT_NE(std::string::npos, text.find("[warning]")) << c.source;
        EXPECT_NE(std::string::npos, text.find(c.named)) << c.source << "\n" << text;
        EXPECT_EQ("keep", testutil::ReadBytes(dir.path() / "victim.txt")) << c.source;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "made.txt")) << c.source;
    }
}

// What a reading script needs stays: reading files, text chunks, and the
// scripts beside it through dofile and loadfile.
TEST(ScriptTest, ReadingStaysAvailable) {
    ruletest::ProgramFile helper("script-helper.lua", "return { answer = function() return 'shared' end }");
    ruletest::ProgramFile data("script-data.txt", "first line\nsecond");
    const std::string here = "local folder = debug.getinfo(1, 'S').source:match('^@(.*)[/\\\\][^/\\\\]*$')\n";
    const struct {
        std::string source;
        const char* expected;
    } cases[] = {
        {here + "return dofile(folder .. '/" + helper.Name() + "').answer()", "shared"},
        {here + "return loadfile(folder .. '/" + helper.Name() + "')().answer()", "shared"},
        {here + "local f = io.open(folder .. '/" + data.Name() + "', 'rb'); local t = f:read('*l'); f:close(); return t",
         "first line"},
        {here + "for line in io.lines(folder .. '/" + data.Name() + "') do return line end", "first line"},
        {"return loadstring('return 6 * 7')()", "42"},
        {"local parts = { 'return ', '\"joined\"' }\n"
         "return load(function() return table.remove(parts, 1) end)()",
         "joined"},
        {"return type(os.getenv('PATH')) .. type(os.time())", "stringnumber"},
    };
    for (const auto& c : cases) {
        ruletest::ProgramFile file("script-reads.lua", c.source);
        ruletest::LogCapture log;
        EXPECT_EQ(c.expected, RunScript(file.Name())) << c.source << "\n" << log.Text();
    }
}

}  // namespace

#if defined(FENDREL_POSIX) && defined(CLEAN_SOURCE_DIR)
// The shipped default scripts: an empty variable counts as unset, so the
// answer is the default below the home folder, never "" or a root.
TEST(ScriptTest, ShippedDefaultsTreatAnEmptyVariableAsUnset) {
    const struct {
        const char* script;
        const char* variable;
        const char* answer;
    } rows[] = {
        {"xdg_cache_home.lua", "XDG_CACHE_HOME", "/h/.cache"},
        {"xdg_config_home.lua", "XDG_CONFIG_HOME", "/h/.config"},
        {"xdg_data_home.lua", "XDG_DATA_HOME", "/h/.local/share"},
        {"xdg_state_home.lua", "XDG_STATE_HOME", "/h/.local/state"},
        {"cargo_home.lua", "CARGO_HOME", "/h/.cargo"},
        {"gopath.lua", "GOPATH", "/h/go"},
        {"gradle_user_home.lua", "GRADLE_USER_HOME", "/h/.gradle"},
        {"rustup_home.lua", "RUSTUP_HOME", "/h/.rustup"},
    };
    testutil::EnvOverride home("HOME", std::string("/h"));
    for (const auto& row : rows) {
        const std::string source =
            testutil::ReadBytes(std::string(CLEAN_SOURCE_DIR) + "/data/linux/scripts/" + row.script);
        ruletest::ProgramFile file(row.script, source);
        testutil::EnvOverride empty(row.variable, std::string());
        EXPECT_EQ(RunScript(file.Name()), row.answer) << row.script;
    }
    // An empty home gives no default at all.
    testutil::EnvOverride emptyHome("HOME", std::string());
    ruletest::ProgramFile file("xdg_cache_home.lua",
                               testutil::ReadBytes(std::string(CLEAN_SOURCE_DIR) + "/data/linux/scripts/xdg_cache_home.lua"));
    testutil::EnvOverride empty("XDG_CACHE_HOME", std::string());
    EXPECT_EQ(RunScript(file.Name()), "");
}
#endif

#if defined(FENDREL_POSIX) && defined(CLEAN_SOURCE_DIR)
// Every shipped script runs under the restrictions without a warning, from
// a scripts folder beside the program as the build lays it out: the
// defaults answer a folder, the leftover gates "/" or "", and the shared
// install check is a module (a table, so no text).
TEST(ScriptTest, EveryShippedScriptRunsRestricted) {
    namespace fs = std::filesystem;
    const fs::path shipped = fs::path(CLEAN_SOURCE_DIR) / "data" / "linux" / "scripts";
    const std::string folderName = ruletest::UniqueName("scripts");
    const fs::path folder = fs::path(Utils::AnsiToUtf16(FileSystem::ProgramDirectory())) / folderName;
    fs::create_directories(folder);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(shipped)) {
        fs::copy_file(entry.path(), folder / entry.path().filename());
        names.push_back(entry.path().filename().string());
    }
    ASSERT_GE(names.size(), 8u);
    testutil::EnvOverride home("HOME", std::string("/h"));
    for (const std::string& name : names) {
        ruletest::LogCapture log;
        const std::string answer = RunScript(folderName + "/" + name);
        EXPECT_EQ(std::string::npos, log.Text().find("[warning]")) << name << "\n" << log.Text();
        if (name == "installcheck.lua")
            EXPECT_EQ("", answer);
        else if (name.rfind("uninstalled_", 0) == 0)
            EXPECT_TRUE(answer == "/" || answer.empty()) << name << ": " << answer;
        else
            EXPECT_EQ('/', answer.empty() ? '\0' : answer[0]) << name << ": " << answer;
    }
    fs::remove_all(folder);
}
#endif
