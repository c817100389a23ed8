// The main window's side of the bridge against the recording fake web view:
// which page function each engine slot calls with which arguments, the
// throttles, the ids on the bridge, the argument checks of the application
// functions, the folder mover's functions from moverInit to the answers,
// and launchAndWait.
#include "fakeview.h"

#include "config/i18nconfig.h"
#include "fendrel/fsops.h"
#include "fendrel/utils.h"
#include "trova/keep/keeplist.h"

#include <filesystem>
#include <future>

namespace fs = std::filesystem;

namespace {

using namespace fakeview;

TEST_F(MainWindowBridge, EachCacheSlotCallsItsPageFunction) {
    Trova::CacheCleanCbkImple callback(1, 1, ui.window(), &owner);
    callback.OnTotal(0, 5);
    callback.OnGroup("Junk", 1152921504606846976ull, 3, 7);
    callback.OnProgram("Browser", 10, 0, 100);
    callback.OnItem("Cookies", 10, 4, true, 18446744073709551615ull, "Signs you out of websites");
    callback.OnItemFiles({});
    callback.OnItemFiles({{"/b", 2}, {"/a", 1}});
    callback.OnRunningSize(10, 5);
    callback.OnFileFound("/a");
    callback.OnScanEnd(2);
    callback.OnProgress(1, 3);
    const std::vector<std::string> expected = {
        R"(cacheScanCbkTotal("0","5"))",
        R"(cacheScanCbk0("Junk","1152921504606846976","3","7"))",
        R"(cacheScanCbk1("Browser","10","0","100"))",
        R"(cacheScanCbk2("Cookies","10","4",true,"18446744073709551615","Signs you out of websites"))",
        R"(cacheScanCbk3([]))",
        R"(cacheScanCbk3([{fileName:"/a",size:"1"},{fileName:"/b",size:"2"}]))",
        R"(sizeCbk("10","5"))",
        R"(cacheFileNameCbk("/a"))",
        R"(cacheScanEndCbk(2))",
        R"(cacheProgressCbk(1,3))",
    };
    EXPECT_EQ(Calls(), expected);  // each post waits for the UI thread: in order
}

TEST_F(MainWindowBridge, ThrottlesDeliverEveryNthEventAndNeverDivideByZero) {
    Trova::CacheCleanCbkImple callback(1, 3, ui.window(), &owner);
    for (int i = 1; i <= 6; ++i)
        callback.OnFileFound("/f" + std::to_string(i));
    EXPECT_EQ(Calls(), (std::vector<std::string>{R"(cacheFileNameCbk("/f3"))", R"(cacheFileNameCbk("/f6"))"}));

    g_calls.clear();
    callback.SetThrottles(0, -4);
    callback.OnRunningSize(1, 0);
    callback.OnFileFound("/g");
    EXPECT_EQ(Calls(), (std::vector<std::string>{R"(sizeCbk("1","0"))", R"(cacheFileNameCbk("/g"))"}));
}

TEST_F(MainWindowBridge, MissingPageFunctionsAndEmptyNamesCallNothing) {
    g_pageFunctions.erase("cacheScanEndCbk");
    Trova::CacheCleanCbkImple callback(1, 1, ui.window(), &owner);
    callback.OnScanEnd(1);

    Trova::ExtensionCleanCbkImple extension(ui.window(), &owner);
    extension.SetNames({"", "", "bigFiles", "", "done", "", ""});
    extension.OnTotal(5);
    extension.OnBigFiles(0, {{"/big.iso", 4294967296ull}});
    extension.OnFinished(1);
    EXPECT_EQ(Calls(), (std::vector<std::string>{R"(bigFiles(0,[{fileName:"/big.iso",size:"4294967296"}]))",
                                                 "done(1)"}));
}

// A tiny rule tree over one file, so a deletion shows which ids reached the engine.
class MainWindowFunctions : public MainWindowBridge {
protected:
    void SetUp() override {
        MainWindowBridge::SetUp();
        testutil::WriteBytes(dir.path() / "junk.tmp", "junk");
        const std::string rules = "<wu><hz><g cb=\"3\" aw=\"Junk\"><gd><p ka=\"100\"/></gd></g></hz><op>"
                                  "<d gp=\"100\"><dx><fa ar=\"3\" hd=\"1\"><vg uk=\"" +
                                  dir.path().string() + "\" od=\"*.tmp\"/></fa></dx></d></op></wu>";
        testutil::WriteBytes(dir.path() / "rules.xml", rules);
        window = std::make_unique<MainBlkWindow>(nullptr, 0, "", 3);
        window->window = ui.window();
        window->webView = reinterpret_cast<wkeWebView>(1);
        ASSERT_TRUE(window->Cache().Load((dir.path() / "rules.xml").wstring(), false));
    }
    void TearDown() override {
        window.reset();  // waits for its workers
        MainWindowBridge::TearDown();
    }
    jsValue Call(jsValue (*function)(jsExecState, void*), std::vector<jsValue> args) {
        g_args = std::move(args);
        return function(reinterpret_cast<jsExecState>(1), window.get());
    }
    // As the page calls a function: by the name the window bound it with.
    jsValue Call(const std::string& name, std::vector<jsValue> args) {
        const auto bound = g_functions.find(name);
        if (bound == g_functions.end()) {
            ADD_FAILURE() << name << " is not bound";
            return 0;
        }
        g_args = std::move(args);
        return bound->second.first(reinterpret_cast<jsExecState>(1), bound->second.second);
    }
    // The page call that answers the last request, once it came.
    std::string Answer(const std::string& prefix) {
        std::string found;
        for (int i = 0; i < 3000 && found.empty(); ++i) {
            for (const std::string& call : Calls())
                if (call.rfind(prefix, 0) == 0)
                    found = call;
            if (found.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        g_calls.clear();
        return found;
    }

    testutil::TempDir dir;
    std::unique_ptr<MainBlkWindow> window;
};

TEST_F(MainWindowFunctions, BindsTheApplicationFunctions) {
    EXPECT_EQ(g_bound.size(), 33u);
    for (const char* withoutWindow : {"deleteFile/no window", "setLanguageId/no window", "getLanguageId/no window",
                                      "keepListGet/no window", "keepListSet/no window", "keepPath/no window",
                                      "keepListKeeps/no window", "selectionGet/no window",
                                      "selectionSet/no window"})
        EXPECT_NE(std::find(g_bound.begin(), g_bound.end(), withoutWindow), g_bound.end()) << withoutWindow;
}

// The keep list as the page edits it: saved text is read back and used at
// once, one path is appended, and a kept path is reported as kept.
TEST_F(MainWindowFunctions, KeepListIsReadSavedAndAppendedTo) {
    const std::string file = (dir.path() / "keep.txt").string();
    ASSERT_TRUE(Trova::KeepList::Instance().Use(file));
    struct Reset {
        ~Reset() { Trova::KeepList::Instance().Use(""); }
    } reset;
    const std::string kept = (dir.path() / "kept").string();
    EXPECT_EQ(Render(Call("keepListGet", {})), "\"\"");
    EXPECT_EQ(Render(Call("keepListKeeps", {Str(kept + "/a")})), "false");
    EXPECT_EQ(Render(Call("keepListSet", {Str("# mine\n" + kept + "\n")})), "true");
    EXPECT_EQ(Render(Call("keepListKeeps", {Str(kept + "/a")})), "true");
    EXPECT_EQ(Render(Call("keepPath", {Str("/other")})), "true");
    EXPECT_EQ(Render(Call("keepListGet", {})), "\"# mine\n" + kept + "\n/other\n\"");
    EXPECT_EQ(Render(Call("keepListKeeps", {Str("/other/b")})), "true");
    EXPECT_EQ(Render(Call("keepPath", {Str("")})), "false");
}

// The saved ticks: the file beside config.inf holds rule ids, the page sees
// the ids it gets in the report (masked when the data is scrambled).
TEST_F(MainWindowFunctions, SelectionIsSavedBesideTheConfigurationWithRuleIds) {
    I18nConfig& config = I18nConfig::Instance();
    const std::wstring savedInf = config.GetInfPath();
    struct Reset {
        std::wstring inf;
        ~Reset() {
            I18nConfig::Instance().SetInfPath(inf);
            I18nConfig::Instance().SetEncryption(false);
        }
    } reset{savedInf};
    config.SetInfPath((dir.path() / "config.inf").wstring());
    const fs::path file = dir.path() / "selection.txt";
    const std::string header = "# group program item ticked: the ticks that differ from the rules' defaults\n";
    for (bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "masked" : "plain");
        config.SetEncryption(scrambled);
        const std::uint32_t mask = scrambled ? Trova::g_idMask : 0;
        const std::string page = std::to_string(10 ^ mask) + " " + std::to_string(20101 ^ mask) + " " +
                                 std::to_string(2010103 ^ mask) + " 1\n";
        EXPECT_EQ(Render(Call("selectionSet", {Str(page)})), "true");
        EXPECT_EQ(testutil::ReadBytes(file), header + "10 20101 2010103 1\n");
        EXPECT_EQ(Render(Call("selectionGet", {})), Render(Str(header + page)));
        // Something that is no selection leaves the saved one alone.
        EXPECT_EQ(Render(Call("selectionSet", {Str("10 20101 cookies 1")})), "false");
        EXPECT_EQ(testutil::ReadBytes(file), header + "10 20101 2010103 1\n");
        // A damaged file reads as no ticks at all.
        testutil::WriteBytes(file, "10 20101 2010103 1\n<html>");
        EXPECT_EQ(Render(Call("selectionGet", {})), Render(Str(header)));
        EXPECT_EQ(Render(Call("selectionSet", {Str("")})), "true");
        EXPECT_EQ(testutil::ReadBytes(file), header);
    }
}

TEST_F(MainWindowFunctions, DeleteOneTakesIdsAsThePageSendsThem) {
    for (bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "masked" : "plain");
        testutil::WriteBytes(dir.path() / "junk.tmp", "junk");
        g_calls.clear();
        I18nConfig::Instance().SetEncryption(scrambled);
        const std::uint32_t mask = scrambled ? Trova::g_idMask : 0;
        const std::string group = std::to_string(3 ^ mask), program = std::to_string(100 ^ mask);
        Call(MainBlkWindow::CacheDeleteOne, {Str(group), Str(program), List({std::to_string(1 ^ mask)})});
        // The callback echoes the ids the page sent, then what the request did
        // and the volume it freed space on.
        const std::string volume = Render(Str(Disks::VolumeOf(dir.path().string())));
        const auto n = [](double value) { return Render(g_wke.jsDouble(nullptr, value)); };
        EXPECT_EQ(WaitCalls(1),
                  (std::vector<std::string>{"cacheDeleteOneCbk(\"" + group + "\",\"" + program + "\",{deleted:" + n(1) +
                                            ",freed:" + n(4) + ",failed:" + n(0) + ",notFreed:" + n(0) + ",kept:" +
                                            n(0) + ",gone:" + n(0) + ",reasons:{inUse:" + n(0) + ",permission:" + n(0) +
                                            ",other:" + n(0) + "},files:[],volumes:[" + volume + "]})"}));
        EXPECT_FALSE(fs::exists(dir.path() / "junk.tmp"));
    }
}

// The page asks with the ids the report gave it and its tag; a worker
// answers under cacheItemFilesCbk. Ids that are no numbers start nothing.
TEST_F(MainWindowFunctions, ItemFilesAnswerAPageUnderTheTag) {
    g_pageFunctions.insert("cacheItemFilesCbk");
    for (bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "masked" : "plain");
        I18nConfig::Instance().SetEncryption(scrambled);
        const std::uint32_t mask = scrambled ? Trova::g_idMask : 0;
        g_calls.clear();
        EXPECT_EQ(Render(Call("cacheItemFiles", {Str(std::to_string(3 ^ mask)), Str(std::to_string(100 ^ mask)),
                                                 Str(std::to_string(1 ^ mask)), g_wke.jsInt(0), g_wke.jsInt(10),
                                                 g_wke.jsInt(7)})),
                  "true");
        const std::string path = (dir.path() / "junk.tmp").string();
        EXPECT_EQ(Answer("cacheItemFilesCbk"),
                  "cacheItemFilesCbk(7,{error:\"\",total:\"1\",totalBytes:\"4\",listed:\"1\",offset:0,more:false,"
                  "isBin:false,problems:[],files:[{path:\"" + path + "\",size:\"4\",deletedAt:null}]})");
    }
    g_calls.clear();
    EXPECT_EQ(Render(Call("cacheItemFiles", {Str("3"), Str("100"), Str("1x"), g_wke.jsInt(0), g_wke.jsInt(10),
                                             g_wke.jsInt(8)})),
              "false");
    EXPECT_EQ(Render(Call("cacheItemFiles", {Str("3"), Str("100"), Str("99"), g_wke.jsInt(0), g_wke.jsInt(10),
                                             g_wke.jsInt(9)})),
              "true");
    EXPECT_EQ(Answer("cacheItemFilesCbk"),
              "cacheItemFilesCbk(9,{error:\"noSuchItem\",total:\"0\",totalBytes:\"0\",listed:\"0\",offset:0,"
              "more:false,isBin:false,problems:[],files:[]})");
}

#if !defined(_WIN32)
TEST_F(MainWindowFunctions, DeleteFileGoesToTheBinUnlessAskedPermanently) {
    testutil::TrashHome home;
    const fs::path kept = dir.path() / "big.iso";
    const fs::path gone = dir.path() / "old.iso";
    testutil::WriteBytes(kept, std::string(4096, 'k'));
    testutil::WriteBytes(gone, std::string(1000, 'g'));

    EXPECT_EQ(R"({done:true,permanently:false,bytes:4096.000000,reason:""})", Render(Call("deleteFile", {Str(kept.string())})));
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_EQ(std::string(4096, 'k'), testutil::ReadBytes(home.Trash() / "files" / "big.iso"));
    EXPECT_TRUE(fs::exists(home.Trash() / "info" / "big.iso.trashinfo"));

    EXPECT_EQ(R"({done:true,permanently:true,bytes:1000.000000,reason:""})",
              Render(Call("deleteFile", {Str(gone.string()), FakeBoolean(true)})));
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_FALSE(fs::exists(home.Trash() / "files" / "old.iso"));

    // Failures say why, in both modes, and nothing is reported as freed.
    for (const bool permanently : {false, true}) {
        const std::string answer = Render(Call("deleteFile", {Str(gone.string()), FakeBoolean(permanently)}));
        EXPECT_EQ(0u, answer.find(std::string("{done:false,permanently:") + (permanently ? "true" : "false") +
                                  ",bytes:0.000000,reason:\"")) << answer;
        EXPECT_EQ(std::string::npos, answer.find("reason:\"\"")) << answer;
    }

    // A file on the keep list stays, whichever way it was to go.
    const fs::path mine = dir.path() / "mine" / "photo.jpg";
    fs::create_directories(mine.parent_path());
    testutil::WriteBytes(mine, "photo");
    ASSERT_TRUE(Trova::KeepList::Instance().Use((dir.path() / "keep.txt").string()));
    struct Reset {
        ~Reset() { Trova::KeepList::Instance().Use(""); }
    } reset;
    ASSERT_TRUE(Trova::KeepList::Instance().Save((dir.path() / "mine").string() + "\n"));
    for (const bool permanently : {false, true}) {
        EXPECT_EQ(std::string("{done:false,permanently:") + (permanently ? "true" : "false") +
                      ",bytes:0.000000,reason:\"on the keep list\"}",
                  Render(Call("deleteFile", {Str(mine.string()), FakeBoolean(permanently)})));
        EXPECT_TRUE(fs::exists(mine));
    }
}
#endif

TEST_F(MainWindowFunctions, DeleteOneWithAnIdThatIsNoNumberStartsNothing) {
    for (const auto& ids : std::vector<std::vector<std::string>>{{"x3", "100", "1"}, {"3", "100", "1.5"},
                                                                 {"3", "4294967296", "1"}, {"-3", "100", "1"}}) {
        Call(MainBlkWindow::CacheDeleteOne, {Str(ids[0]), Str(ids[1]), List({ids[2]})});
    }
    window.reset();  // every worker has ended
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(fs::exists(dir.path() / "junk.tmp"));
}

TEST_F(MainWindowFunctions, ExtensionScanWantsExactlySevenNames) {
    const std::vector<std::string> six = {"a", "b", "c", "d", "e", "f"};
    EXPECT_EQ(Render(Call(MainBlkWindow::ExtensionScanStart,
                          {FakeInt(0), FakeUndefined(), FakeFalse(), Str("/"), List(six), FakeInt(0), FakeInt(10)})),
              "false");
    EXPECT_EQ(window->ExtensionCallback(0), nullptr);

    // Seven names start the scan; the page hears its end under the fifth.
    const std::vector<std::string> seven = {"a", "b", "c", "d", "done", "f", "g"};
    EXPECT_EQ(Render(Call(MainBlkWindow::ExtensionScanStart, {FakeInt(1), FakeUndefined(), FakeFalse(),
                                                              Str(dir.path().string()), List(seven), FakeInt(0),
                                                              FakeInt(0)})),
              "true");
    ASSERT_NE(window->ExtensionCallback(1), nullptr);
    EXPECT_EQ(window->ExtensionCallback(1)->Names()[6], "g");
    EXPECT_EQ(window->ExtensionCallback(1)->Period(), 1);  // 0 counts as 1
    EXPECT_EQ(WaitCalls(0, "done(0)").back(), "done(0)");
}

TEST_F(MainWindowFunctions, AScanStartedWithoutInitReportsWithTheDefaultThrottles) {
    Call(MainBlkWindow::CacheScanStart, {});
    const std::vector<std::string> calls = WaitCalls(0, "cacheScanEndCbk(1)");
    ASSERT_NE(window->CacheCallback(), nullptr);
    EXPECT_EQ(window->CacheCallback()->FileEvery(), 10000);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "cacheScanEndCbk(1)");
    EXPECT_NE(std::find(calls.begin(), calls.end(), R"(cacheScanCbk2("","4","1",false,"1",""))"), calls.end());
}

// The search folders' checks: what a typed path is, and whether "Browse…"
// can open anything; and the rule database's state, never "loaded" when the
// configuration names no database.
TEST_F(MainWindowFunctions, FolderChecksAndTheRuleDatabaseState) {
    fs::create_directory(dir.path() / "sub");
    const std::vector<std::pair<fs::path, const char*>> cases = {
        {dir.path() / "sub", "1"}, {dir.path() / "junk.tmp", "2"}, {dir.path() / "nowhere", "0"}, {"", "0"}};
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(Render(Call("folderState", {Str(path.string())})), expected) << path;
#if defined(_WIN32)
    EXPECT_EQ(Render(Call("hasFolderPicker", {})), "true");
#else
    EXPECT_EQ(Render(Call("hasFolderPicker", {})), "false");
#endif
    if (I18nConfig::Instance().TrashdatPath().empty()) {
        EXPECT_EQ(Render(Call("cacheRulesState", {})), R"({loaded:false,path:""})");
    }
}

// The page's stops run on workers of the window: a window destroyed while
// one still waits for its scan's report waits for it, so neither the stop
// nor the report reaches a scanner or window that is gone. The UI thread is
// held busy, so the report, and with it the stop, cannot end before the
// window's destruction has begun.
TEST_F(MainWindowFunctions, DestroyingTheWindowWaitsForAStopStillRunning) {
    testutil::WriteBytes(dir.path() / "big.iso", std::string(4096, 'b'));
    const std::vector<std::string> names = {"", "", "", "", "done", "", "path"};
    g_pageFunctions.insert("path");
    for (const char* stop : {"extensionScanStop", "cacheScanStop"}) {
        SCOPED_TRACE(stop);
        if (!window) {
            window = std::make_unique<MainBlkWindow>(nullptr, 0, "", 3);
            window->window = ui.window();
            window->webView = reinterpret_cast<wkeWebView>(1);
            ASSERT_TRUE(window->Cache().Load((dir.path() / "rules.xml").wstring(), false));
        }
        g_calls.clear();
        std::promise<void> busy;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        auto holder = std::async(std::launch::async, [&] {
            uitask::PostUiTask(
                [&] {
                    busy.set_value();
                    released.wait();
                },
                ui.window());
        });
        busy.get_future().wait();

        if (std::string(stop) == "extensionScanStop") {
            EXPECT_EQ(Render(Call("extensionScanStart", {FakeInt(0), FakeUndefined(), FakeFalse(),
                                                         Str(dir.path().string()), List(names), FakeInt(0),
                                                         FakeInt(1)})),
                      "true");
            Call("extensionScanStop", {FakeInt(0)});
        } else {
            Call("cacheScanStart", {});
            Call("cacheScanStop", {});
        }
        auto destroyed = std::async(std::launch::async, [this] { window.reset(); });
        // Not an assertion on time: the destruction gets the chance to run
        // ahead while the report is held back.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release.set_value();
        ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        destroyed.get();
        holder.get();

        // Every report was made before the window went, and its worker is done.
        const std::vector<std::string> calls = Calls();
        const std::string end = std::string(stop) == "extensionScanStop" ? "done(" : "cacheScanEndCbk(";
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [&](const std::string& call) { return call.rfind(end, 0) == 0; }),
                  1)
            << ::testing::PrintToString(calls);
        if (std::string(stop) == "cacheScanStop") {
            EXPECT_NE(std::find(calls.begin(), calls.end(), "cacheScanStopCbk(2)"), calls.end())
                << ::testing::PrintToString(calls);
        }
    }
}

// Each mover function reaches the window's mover and answers under its own
// callback with the page's tag; before moverInit there is no mover, and
// every answer is a failure that touches nothing.
TEST_F(MainWindowFunctions, MoverFunctionsAnswerUnderTheirCallbacks) {
    const fs::path disk = dir.path() / "disk";
    const fs::path app = dir.path() / "programs" / "Tool";
    fs::create_directories(app);
    testutil::WriteBytes(app / "data.bin", std::string(3000, 'd'));
    const std::string name = std::string(1, static_cast<char>(fendrel::kPathSep)) + "CleanBridge";
#if !defined(_WIN32)
    // Known folders from a home of the test's own.
    testutil::EnvOverride home("HOME", dir.path().string());
    testutil::EnvOverride config("XDG_CONFIG_HOME", (dir.path() / "config").string());
    fs::create_directories(dir.path() / "config");
    fs::create_directories(dir.path() / "Downloads");
    testutil::WriteBytes(dir.path() / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    testutil::WriteBytes(dir.path() / "Downloads" / "a.bin", std::string(1000, 'a'));
#endif

    EXPECT_EQ(Render(Call("moverIsAppFolderMoved", {Str(app.string())})), "false");
    Call("moverMoveKnownFolder", {FakeInt(0), FakeInt(7)});
    EXPECT_EQ(Answer("moverMoveKnownFolderCbk"), "moverMoveKnownFolderCbk(4,7)");
    Call("moverMoveAppFolder", {Str(app.string()), FakeInt(8)});
    EXPECT_EQ(Answer("moverMoveAppFolderCbk"), "moverMoveAppFolderCbk(false,8)");
    Call("moverChangeRoot", {Str((dir.path() / "other").string())});
    EXPECT_EQ(Answer("moverChangeRootCbk"), "moverChangeRootCbk(false)");
    EXPECT_FALSE(fs::exists(disk));
    EXPECT_FALSE(fs::exists(dir.path() / "other"));

    Call("moverInit", {Str(name), Str(disk.string())});
    EXPECT_TRUE(fs::is_directory(disk / "CleanBridge"));
    Call("moverGetKnownFoldersInfo", {Str("folders")});
    const std::string folders = Answer("folders(");
    std::size_t rows = 0;
    for (std::size_t at = folders.find("{id:"); at != std::string::npos; at = folders.find("{id:", at + 1))
        ++rows;
    EXPECT_EQ(rows, 6u) << folders;
#if !defined(_WIN32)
    EXPECT_NE(folders.find("{id:0,name:\"Downloads\",isMoved:false,path:\"" + (dir.path() / "Downloads").string() +
                           "\",size:\"1000\"}"),
              std::string::npos)
        << folders;
#endif
    Call("moverRestoreKnownFolder", {FakeInt(0), FakeInt(3)});
    EXPECT_EQ(Answer("moverRestoreKnownFolderCbk"), "moverRestoreKnownFolderCbk(5,3)");  // not moved
    Call("moverMoveKnownFolder", {FakeInt(99), FakeInt(4)});
    EXPECT_EQ(Answer("moverMoveKnownFolderCbk"), "moverMoveKnownFolderCbk(1,4)");  // no such folder

    Call("moverMoveAppFolder", {Str(app.string()), FakeInt(5)});
#if defined(_WIN32)
    // Wine makes no junctions: the folder stays where it was, whole.
    EXPECT_EQ(Answer("moverMoveAppFolderCbk"), "moverMoveAppFolderCbk(false,5)");
    EXPECT_EQ(testutil::ReadBytes(app / "data.bin"), std::string(3000, 'd'));
#else
    EXPECT_EQ(Answer("moverMoveAppFolderCbk"), "moverMoveAppFolderCbk(true,5)");
    EXPECT_TRUE(fs::is_symlink(app));
    EXPECT_EQ(Render(Call("moverIsAppFolderMoved", {Str(app.string())})), "true");

    // A new root takes what was moved along.
    Call("moverChangeRoot", {Str((dir.path() / "other").string())});
    EXPECT_EQ(Answer("moverChangeRootCbk"), "moverChangeRootCbk(true)");
    EXPECT_TRUE(fs::read_symlink(app).string().rfind((dir.path() / "other" / "CleanBridge").string(), 0) == 0)
        << fs::read_symlink(app);

    Call("moverRestoreAppFolder", {Str(app.string()), FakeInt(6)});
    EXPECT_EQ(Answer("moverRestoreAppFolderCbk"), "moverRestoreAppFolderCbk(true,6)");
    EXPECT_FALSE(fs::is_symlink(app));
    EXPECT_EQ(Render(Call("moverIsAppFolderMoved", {Str(app.string())})), "false");
#endif
    EXPECT_EQ(testutil::ReadBytes(app / "data.bin"), std::string(3000, 'd'));
}

// The page hears launchAndWaitCbk with the result and its tag only once the
// whole started tree has ended: the program starts a child and exits at
// once, and the child writes the marker just before it ends.
TEST_F(MainWindowFunctions, LaunchAndWaitCallsBackAfterTheWholeTreeWithItsTag) {
    g_pageFunctions.insert("launchAndWaitCbk");
    const fs::path marker = dir.path() / "marker";
    {
#if defined(_WIN32)
        testutil::ChildJob job("spawn 0 marker 2000 " + Utils::utf16ToUtf8(marker.wstring()));
#else
        // The started process ends at once; its child writes the marker only
        // after that, however busy the machine is.
        testutil::ChildJob job("spawn 0 orphaned marker 0 " + Utils::utf16ToUtf8(marker.wstring()));
#endif
        Call("launchAndWait", {Str(Utils::utf16ToUtf8(testutil::SelfCommandLine())), FakeInt(7)});
        EXPECT_EQ(Answer("launchAndWaitCbk"), "launchAndWaitCbk(0,7)");
        EXPECT_TRUE(fs::exists(marker));
    }
    Call("launchAndWait", {Str("\"" + (dir.path() / "no-such-program.exe").string() + "\""), FakeInt(8)});
    EXPECT_EQ(Answer("launchAndWaitCbk"), "launchAndWaitCbk(2,8)");
}

}  // namespace
