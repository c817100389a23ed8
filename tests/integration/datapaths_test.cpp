// Which data files the program reads: relative paths in config.inf mean
// beside the program, whatever folder it was started in. A rule database
// that happens to lie in the working folder must not decide what a scan
// finds or a clean deletes.
#include "toolrun.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The test program's current folder for the duration; the tool started
// meanwhile inherits it.
class WorkingFolder {
public:
    explicit WorkingFolder(const fs::path& folder) : m_old(fs::current_path()) { fs::current_path(folder); }
    ~WorkingFolder() { fs::current_path(m_old); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    fs::path m_old;
};

// One rule database: group 3, program 100, item 1 takes every *.tmp in a folder.
std::string RulesFor(const fs::path& folder) {
    return R"(<wu><hz><g cb="3" aw="Junk"><gd><p ka="100" sv="Browser"/></gd></g></hz><op>
  <d gp="100" lq="1"><dx><fa ar="3" hd="1" sv="Cache"><vg uk=')" +
           Utils::utf16ToUtf8(folder.wstring()) + R"(' od="*.tmp"/></fa></dx></d></op></wu>)";
}

class DataPaths : public ::testing::Test {
protected:
    void SetUp() override {
        toolrun::CopyCleanCli(install.path());
        testutil::WriteBytes(install.path() / "config.inf", "[other]\r\ntrashdatPath = rules.xml\r\n");
        for (const auto& [folder, bytes] : {std::pair{besideTree(), 1000}, std::pair{workingTree(), 7}}) {
            fs::create_directories(folder);
            testutil::WriteBytes(folder / "a.tmp", std::string(bytes, 'x'));
        }
        testutil::WriteBytes(work.path() / "rules.xml", RulesFor(workingTree()));
    }

    fs::path besideTree() const { return trees.path() / "beside"; }
    fs::path workingTree() const { return trees.path() / "working"; }

    toolrun::Result Run(const std::vector<std::wstring>& args) {
        WorkingFolder at(work.path());
        return toolrun::RunAt(install.path() / "clean-cli", args);
    }

    testutil::TempDir install;  // the program's folder
    testutil::TempDir work;     // where it is started
    testutil::TempDir trees;    // what the rules point at
};

TEST_F(DataPaths, TheRuleDatabaseBesideTheProgramIsUsedWhereverItStarts) {
    testutil::WriteBytes(install.path() / "rules.xml", RulesFor(besideTree()));

    const toolrun::Result scan = Run({L"scan", L"--json"});
    ASSERT_EQ(0, scan.code) << scan.err;
    Json::Value report;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(scan.out);
    ASSERT_TRUE(Json::parseFromStream(builder, in, &report, &errors)) << errors << scan.out;
    ASSERT_EQ(1u, report["groups"].size()) << scan.out;
    EXPECT_EQ(1000u, report["groups"][0]["size"].asUInt64()) << "scanned with the working folder's rules";

    const toolrun::Result clean = Run({L"clean", L"--group", L"3", L"--program", L"100", L"--items", L"1"});
    EXPECT_EQ(0, clean.code) << clean.err;
    EXPECT_FALSE(fs::exists(besideTree() / "a.tmp"));
    EXPECT_TRUE(fs::exists(workingTree() / "a.tmp"));
}

TEST_F(DataPaths, ARuleDatabaseOnlyInTheWorkingFolderIsNotUsed) {
    // Nothing beside the program: the configuration names no database that
    // exists, and the one in the working folder does not stand in for it.
    for (const std::vector<std::wstring>& args :
         {std::vector<std::wstring>{L"scan", L"--json"},
          std::vector<std::wstring>{L"clean", L"--group", L"3", L"--program", L"100", L"--items", L"1"}}) {
        SCOPED_TRACE(Utils::utf16ToUtf8(args[0]));
        const toolrun::Result run = Run(args);
        EXPECT_EQ(2, run.code) << run.out << run.err;
        EXPECT_EQ(std::string::npos, run.out.find("\"groups\"")) << run.out;
        EXPECT_TRUE(fs::exists(workingTree() / "a.tmp"));
    }
}

}  // namespace
