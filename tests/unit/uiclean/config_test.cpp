/*
 * Tests the configuration object that a start-up fills with window defaults and then reads from a
 * `config.inf` file. Each test builds its own configuration over a temporary folder, always in the
 * same order: defaults, file path, optional file content, then `Init`. The tests then check the
 * getters, the text `Save` writes back, the window options built from the configuration, the
 * language index (which `Init` also passes to the shared name tables), and how data paths resolve.
 */
#include "fendrel/file.h"
#include "fendrel/utils.h"
#include "testutil.h"
#include "trova/clean/nametables.h"
#include "config/i18nconfig.h"
#include "trova/clean/languagetable.h"
#include "uiclean/windowoptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// A configuration object of its own per test; the program's one instance is
// left alone.
class TestConfig : public I18nConfig {
public:
    // A plain constructor, so each test gets a fresh configuration.
    TestConfig() = default;
};

// Holds one temporary folder per test, so each test's `config.inf` is kept apart from every other
// test's.
class ConfigTest : public ::testing::Test {
protected:
    // Defaults as the start-up gives them, then the file (if any) read over them.
    void Load(TestConfig& config, const std::string* content) {
        // Defaults must be set before `Init`, because `Init` reads the file over them. The
        // `MainWindowOptions` test passes `true` here instead, which is why it cannot use `Load`.
        config.DefaultSet(StartupWindowFlags(false), StartupWindowSettings());
        config.SetInfPath(m_dir / L"config.inf");
        // With no content, no file is written and `Init` finds none; the "missing file" test
        // depends on this.
        if (content)
            testutil::WriteBytes(m_dir.path() / "config.inf", *content);
        config.Init();
    }
    // Reads back the raw bytes `Save` wrote, so tests can search the text for single keys.
    std::string Saved() { return testutil::ReadBytes(m_dir.path() / "config.inf"); }

    testutil::TempDir m_dir;
};

TEST_F(ConfigTest, MissingFileKeepsStartupDefaultsAndSaveCreatesAllSections) {
    TestConfig config;
    Load(config, nullptr);
    // The configuration keeps the window's edges rather than its size, so width and height are
    // edge differences. Here 980 and 720 come from the start-up defaults alone.
    EXPECT_EQ(config.Right() - config.Left(), 980);
    EXPECT_EQ(config.Bottom() - config.Top(), 720);
    EXPECT_EQ(config.WindowClass(), L"cleanWin");
    EXPECT_EQ(config.Host(), "http://127.0.0.1");
    EXPECT_EQ(config.Flags().closeAsQuit, 1);
    EXPECT_EQ(config.Flags().editHeight, 30);
    EXPECT_EQ(config.CaptionLeft(), -1);
    EXPECT_EQ(config.CaptionBottom(), 60);
    EXPECT_EQ(config.GetI18n(), 1);
    EXPECT_FALSE(config.Encryption());

    config.Save();
    std::string saved = Saved();
    // Each needle is a substring check, so key order in the file does not matter. The caption is
    // saved as four numbers, and -1,0,-1,60 matches `CaptionLeft` -1 and `CaptionBottom` 60.
    for (const char* needle : {"[other]", "[product]", "[window]", "width = 980", "height = 720", "hRootKey = 0x0",
                               "i18n = 1", "caption = -1,0,-1,60", "windowClass = cleanWin"})
        EXPECT_NE(saved.find(needle), std::string::npos) << needle << " missing from:\n" << saved;
}

TEST_F(ConfigTest, FileWithoutWindowSectionGivesTheKeysOwnDefaults) {
    TestConfig config;
    std::string content = "[other]\r\nlangid = 1033\r\n";
    Load(config, &content);
    // Once a file exists, keys it lacks take their own defaults rather than the start-up ones.
    // `Right` is 800 here, not the 980 seen when there was no file.
    EXPECT_EQ(config.Left(), 0);
    EXPECT_EQ(config.Right(), 800);
    EXPECT_EQ(config.Bottom(), 600);
    EXPECT_EQ(config.Flags().borderless, 1);
    EXPECT_EQ(config.Flags().borderlessResize, 1);
    EXPECT_EQ(config.Flags().borderlessDrag, 1);
    EXPECT_EQ(config.Flags().editVisible, 1);
    EXPECT_EQ(config.WindowClass(), L"");
    EXPECT_EQ(config.Host(), "http://127.0.0.1") << "without a host the page would have no origin";
}

TEST_F(ConfigTest, WindowKeysRoundTrip) {
    TestConfig config;
    // `y` is given in hex and read as 32. `caption` has five numbers, and `custom` is a key the
    // configuration does not know.
    std::string content =
        "[product]\r\nfriendlyProductName = Clean\r\n"
        "[window]\r\nx = 100\r\ny = 0x20\r\nwidth = 980\r\nheight = 700\r\ncaption = 1,2,3,4,5\r\n"
        "borderResize = 1\r\ncenter = 0\r\naddrBarVisible = 7\r\nurl = index.html\r\ncustom = kept\r\n";
    Load(config, &content);
    EXPECT_EQ(config.Left(), 100);
    EXPECT_EQ(config.Top(), 32);
    // `Right` is x plus width: 100 + 980 = 1080.
    EXPECT_EQ(config.Right(), 1080);
    EXPECT_EQ(config.CaptionTop(), 2);
    EXPECT_EQ(config.CaptionRight(), 3);
    EXPECT_EQ(config.CaptionBottom(), 5) << "a fifth caption number overwrites the fourth";
    EXPECT_EQ(config.Flags().centerWindow, 0);
    // `addrBarVisible = 7` still reads back as `editVisible` 1.
    EXPECT_EQ(config.Flags().editVisible, 1);
    // The title comes from `friendlyProductName` in the `[product]` section.
    EXPECT_EQ(config.Title(), L"Clean");
    EXPECT_EQ(config.Url(), L"index.html");

    config.Save();
    std::string saved = Saved();
    // `y = 32` shows that `Save` writes decimal even when the file gave hex. `custom = kept` shows
    // that an unknown key survives the round trip.
    for (const char* needle : {"x = 100", "y = 32", "width = 980", "height = 700", "caption = 1,2,3,5",
                               "borderResize = 1", "center = 0", "custom = kept"})
        EXPECT_NE(saved.find(needle), std::string::npos) << needle << " missing from:\n" << saved;
}

// The window is made from these options alone: every value of the file must
// reach its own option (distinct numbers show a swapped pair).
TEST_F(ConfigTest, MainWindowOptionsCarryEveryWindowValueToItsOwnOption) {
    TestConfig config;
    config.DefaultSet(StartupWindowFlags(true), StartupWindowSettings());
    config.SetInfPath(m_dir / L"config.inf");
    testutil::WriteBytes(m_dir.path() / "config.inf",
                         "[product]\r\nfriendlyProductName = Clean\r\n"
                         "[window]\r\nx = 11\r\ny = 12\r\nwidth = 300\r\nheight = 200\r\ncaption = 21,22,23,24\r\n"
                         "minwidth = 31\r\nminheight = 32\r\nz = 0\r\nenableHotkey = 1\r\nborderless = 0\r\n"
                         "windowClass = otherWin\r\nhost = http://127.0.0.1:9\r\nurl = start.html\r\n"
                         "tempLocalStorage = 1\r\ntempCookie = 0\r\n");
    config.Init();

    const WindowOptions options = MainWindowOptions(config);
    EXPECT_EQ(options.className, L"otherWin");
    EXPECT_EQ(options.title, L"Clean");
    EXPECT_EQ(options.host, "http://127.0.0.1:9");
    EXPECT_EQ(options.url, "start.html");
    EXPECT_EQ(options.developer, 0);
    EXPECT_EQ(options.enableHotkey, 1);
    // right = 11 + 300 = 311 and bottom = 12 + 200 = 212. Because every value is distinct, a
    // swapped pair would show up as a mismatch.
    EXPECT_EQ((std::vector<int>{options.left, options.top, options.right, options.bottom}),
              (std::vector<int>{11, 12, 311, 212}));
    EXPECT_EQ((std::vector<int>{options.captionLeft, options.captionTop, options.captionRight, options.captionBottom}),
              (std::vector<int>{21, 22, 23, 24}));
    EXPECT_EQ(options.minWidth, 31);
    EXPECT_EQ(options.minHeight, 32);
    EXPECT_EQ(options.borderless, 0);
    EXPECT_EQ(options.legacySystem, 1) << "an older system insets the border";
    // The file sets neither `closeAsQuit` nor `editHeight`, so these are the defaults also seen in
    // the first test (1 and 30).
    EXPECT_EQ(options.closeAsQuit, 1);
    EXPECT_EQ(options.editHeight, 30);
    EXPECT_TRUE(options.tempLocalStorage);
    EXPECT_FALSE(options.tempCookie);
}

TEST_F(ConfigTest, LanguageIdSelectsTheLanguageIndex) {
    struct Case {
        const char* langid;
        int index;
    } cases[] = {{"2052", 0}, {"1033", 1}, {"1041", 1}, {"1031", 2}, {"0x0416", 5}};
    for (const Case& c : cases) {
        TestConfig config;
        std::string content = std::string("[other]\r\nlangid = ") + c.langid + "\r\n";
        Load(config, &content);
        EXPECT_EQ(config.LanguageIndex(), c.index) << "langid " << c.langid;
        // Each loop step loads a new configuration, and the shared name tables must follow the
        // index of the most recent load.
        EXPECT_EQ(Trova::NameTables::Instance().LanguageIndex(), c.index) << "langid " << c.langid;
    }
}

TEST_F(ConfigTest, ZeroLanguageIdFollowsTheUsersLanguageAndIsSaved) {
    // Only the low 10 bits of the user's language id are kept, and these are the bits that are
    // compared and saved.
    std::uint16_t expected = static_cast<std::uint16_t>(Utils::UserDefaultLangId() & 0x3FF);
    TestConfig config;
    std::string content = "[other]\r\nlangid = 0\r\ni18n = 0\r\n";
    Load(config, &content);
    EXPECT_EQ(config.GetLangId(), expected);
    EXPECT_EQ(config.LanguageIndex(), LanguageTable::IndexOf(expected));
    // A zero `langid` also forces `i18n` on, whatever the file says.
    EXPECT_EQ(config.GetI18n(), 1) << "the file's i18n = 0 is overridden";
    config.Save();
    std::string saved = Saved();
    EXPECT_NE(saved.find("langid = " + std::to_string(expected)), std::string::npos) << saved;
    EXPECT_NE(saved.find("i18n = 1"), std::string::npos) << saved;
}

#if defined(FENDREL_POSIX)
TEST_F(ConfigTest, ZeroLanguageIdOnAGermanSystemSelectsGerman) {
    // The environment belongs to the whole process, so the variables are saved here and restored
    // below. The texts are copied into strings because `setenv` may invalidate the pointers that
    // `getenv` returned.
    const char* saved[] = {std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")};
    std::string keep[3];
    for (int i = 0; i < 3; ++i)
        keep[i] = saved[i] ? saved[i] : "";
    // `LC_ALL` and `LC_MESSAGES` are removed so that `LANG` alone decides the language.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "de_DE.UTF-8", 1);

    TestConfig config;
    Load(config, nullptr);
    // Id 7 gives index 2, the same index as `langid` 1031 above, since 1031 & 0x3FF = 7.
    EXPECT_EQ(config.GetLangId(), 7);
    EXPECT_EQ(config.LanguageIndex(), 2);

    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    // The checks above are `EXPECT`s, not `ASSERT`s, so this restore still runs when one of them
    // fails.
    for (int i = 0; i < 3; ++i) {
        if (saved[i])
            setenv(names[i], keep[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
}
#endif

TEST_F(ConfigTest, DataPathsResolveAsGivenOrBesideTheProgram) {
    // `File::Directory(L"")` is the program's folder, where a relative data name is looked up.
    std::wstring beside = File::Directory(L"") + fendrel::kPathSep + L"uiclean-test-ext.dat";
    ASSERT_TRUE(File::WriteTextToFile(beside, L"x"));
    std::wstring absolute = m_dir / L"abs.csv";
    ASSERT_TRUE(File::WriteTextToFile(absolute, L"x"));

    // A relative name resolves beside the program only when that file exists, and a missing one
    // gives "". An absolute path comes back unchanged, and an empty name gives the folder followed
    // by a separator.
    EXPECT_EQ(I18nConfig::ResolvePath(L"uiclean-test-ext.dat"), beside);
    EXPECT_EQ(I18nConfig::ResolvePath(absolute), absolute);
    EXPECT_EQ(I18nConfig::ResolvePath(L"no-such-file.csv"), L"");
    EXPECT_EQ(I18nConfig::ResolvePath(L""), File::Directory(L"") + fendrel::kPathSep);

    TestConfig config;
    std::string content = "[other]\r\nextdatPath = uiclean-test-ext.dat\r\ntrashdatPath = rules.dat\r\n"
                          "gidcsv = " + Utils::utf16ToUtf8(absolute) + "\r\nsoftidCsv = missing.csv\r\n"
                          "warningsCsv = " + Utils::utf16ToUtf8(absolute) + "\r\n";
    Load(config, &content);
    EXPECT_EQ(config.ExtdatPath(), beside);
    // The rule database path is not resolved, so "rules.dat" comes back as written even though no
    // such file exists.
    EXPECT_EQ(config.TrashdatPath(), L"rules.dat") << "the rule database path is used as read";
    EXPECT_EQ(Trova::NameTables::Instance().GidCsv(), Utils::Utf16ToAnsi(absolute));
    // The CSV paths are resolved in the same way and passed to the name tables, so a missing file
    // leaves "" there.
    EXPECT_EQ(Trova::NameTables::Instance().SoftidCsv(), "");
    EXPECT_EQ(Trova::NameTables::Instance().WarningsCsv(), Utils::Utf16ToAnsi(absolute));
    // The selection file lives beside the configuration file, not beside the program.
    EXPECT_EQ(config.SelectionPath(), m_dir / L"selection.txt");
    // Removes the file that was written into the program's folder, which the temporary folder's
    // cleanup does not cover.
    File::Delete(File(beside));
}

TEST(LanguageTableTest, KeysFollowTheIndexAndUnknownIsEnglish) {
    EXPECT_EQ(LanguageTable::Keys(0).descKey, "desc_zh");
    EXPECT_EQ(LanguageTable::Keys(7).code, "it");
    EXPECT_EQ(LanguageTable::Keys(6).detailKey, "det_ru");
    // An index outside the table falls back to the English keys.
    EXPECT_EQ(LanguageTable::Keys(42).code, "en");
    // 0x0C0A & 0x3FF = 0x0A, and that value maps to index 4.
    EXPECT_EQ(LanguageTable::IndexOf(0x0C0A), 4) << "sub-language bits are ignored";
}

}  // namespace
