// The shipped rules of this platform over a made-up home: files planted
// where programs keep their junk and their users' data, the environment the
// rules read pointed at that home, one real scan. Each planted file must end
// in the item the table expects: a preselected one, an unticked one, or none
// at all (what the user made is never found).
#include "trova/blockingqueue.h"
#include "trova/clean/cacheclean.h"
#include "trova/clean/dir.h"
#include "trova/clean/nametables.h"

#include "rule_test_helpers.h"
#include "scanrecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#if defined(CLEAN_SOURCE_DIR)

using namespace Trova;

namespace {

namespace fs = std::filesystem;

enum class Fate { kPreselected, kUnticked, kNeverFound };

struct Planted {
    const char* path;     // below the home, '/' separated
    Fate fate;
    const char* warning;  // a word the finding item's warning must hold; nullptr: not checked
};

#if defined(_WIN32)
const char* const kPlatform = "windows";
// %TEMP% points at a folder of the user's own: only the real temporary
// folder below the local application data may be walked.
const char* const kTempFolder = "Work";
const std::vector<Planted> kPlanted = {
    {"AppData/Local/Temp/setup-1234.tmp", Fate::kPreselected, nullptr},
    {"Work/thesis.docx", Fate::kNeverFound, nullptr},
    {"Documents/report.docx", Fate::kNeverFound, nullptr},
    // Opera keeps its profile one folder deeper than the other Chromium browsers.
    {"AppData/Roaming/Opera Software/Opera Stable/Default/Cache/Cache_Data/data_1", Fate::kPreselected, nullptr},
    {"AppData/Local/Opera Software/Opera Stable/Default/Cache/Cache_Data/data_1", Fate::kPreselected, nullptr},
    {"AppData/Roaming/Opera Software/Opera Stable/Default/Bookmarks", Fate::kNeverFound, nullptr},
    {"AppData/Local/Google/Chrome/User Data/Default/Bookmarks", Fate::kNeverFound, nullptr},
    {"AppData/Local/Google/Chrome/User Data/Default/Cache/Cache_Data/data_1", Fate::kPreselected, nullptr},
    {"AppData/Local/Steam/htmlcache/Default/Cache/Cache_Data/data_1", Fate::kPreselected, nullptr},
    {"AppData/Roaming/Telegram Desktop/log.txt", Fate::kUnticked, nullptr},
    {".cargo/registry/cache/index.crates.io-1949cf8c6b5b557f/serde-1.0.0.crate", Fate::kUnticked, nullptr},
    {".cargo/registry/index/index.crates.io-1949cf8c6b5b557f/config.json", Fate::kUnticked, nullptr},
    {"AppData/Local/Google/Chrome/User Data/component_crx_cache/abc_1.crx3", Fate::kPreselected, nullptr},
    {"AppData/Local/Google/Chrome/User Data/extensions_crx_cache/abc_1.crx", Fate::kPreselected, nullptr},
    {"AppData/Local/Google/Chrome/User Data/OptGuideOnDeviceModel/2025.1.1/weights.bin", Fate::kUnticked,
     "downloaded"},
    {"AppData/Local/Mozilla/Firefox/Profiles/abcd1234.default-release/safebrowsing/google4/goog-phish.vlpset",
     Fate::kPreselected, nullptr},
    {"AppData/Roaming/Mozilla/Firefox/Profiles/abcd1234.default-release/key4.db", Fate::kNeverFound, nullptr},
    // Favicons hold the visited sites as History does: the history item takes them.
    {"AppData/Local/Google/Chrome/User Data/Default/Favicons", Fate::kUnticked, "history"},
    // Gradle 8.8 and later: downloads, unticked like the other Gradle downloads.
    {".gradle/caches/8.8/transforms/0123abcd/transformed/lib.jar", Fate::kUnticked, nullptr},
};
#else
const char* const kPlatform = "linux";
const char* const kTempFolder = nullptr;
const std::vector<Planted> kPlanted = {
    // Catch-alls walk caches they know nothing about: a mail client's
    // offline copy under its sandbox cache must stay unticked.
    {".var/app/org.example.Mail/cache/mail/offline/INBOX.mbox", Fate::kUnticked, nullptr},
    {"snap/mailer/common/.cache/mailer/offline/INBOX.mbox", Fate::kUnticked, nullptr},
    // Downloads that cost time and traffic to get back: unticked, as on Windows.
    {".gradle/caches/modules-2/files-2.1/org.example/lib/1.0/abc/lib-1.0.jar", Fate::kUnticked, nullptr},
    {".nuget/packages/example.lib/1.0.0/example.lib.1.0.0.nupkg", Fate::kUnticked, nullptr},
    {".cargo/registry/cache/index.crates.io-6f17d22bba15001f/serde-1.0.0.crate", Fate::kUnticked, nullptr},
    {"cache/spotify/Data/ab/abcdef0123456789.file", Fate::kUnticked, nullptr},
    // places.sqlite holds the bookmarks as well as the history.
    {".mozilla/firefox/abcd1234.default-release/places.sqlite", Fate::kUnticked, "bookmarks"},
    {"config/mozilla/firefox/abcd1234.default-release/places.sqlite", Fate::kUnticked, "bookmarks"},
    // What a program makes again by itself.
    {"cache/google-chrome/Default/Cache/Cache_Data/data_1", Fate::kPreselected, nullptr},
    {"cache/mozilla/firefox/abcd1234.default-release/cache2/entries/0A1B2C", Fate::kPreselected, nullptr},
    {"config/Code/Cache/Cache_Data/data_1", Fate::kPreselected, nullptr},
    // The user's own.
    {".mozilla/firefox/abcd1234.default-release/key4.db", Fate::kNeverFound, nullptr},
    {"config/Code/User/settings.json", Fate::kNeverFound, nullptr},
    {"Documents/report.odt", Fate::kNeverFound, nullptr},
    {"config/google-chrome/Default/Bookmarks", Fate::kNeverFound, nullptr},
    {".thunderbird/abcd1234.default/ImapMail/imap.example.com/INBOX", Fate::kNeverFound, nullptr},
    {"data/Trash/files/letter.odt", Fate::kNeverFound, nullptr},
};
#endif

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// An environment variable set for the test's duration, then given back.
class EnvScope {
public:
    EnvScope(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        value ? testutil::SetEnv(name, value->c_str()) : testutil::SetEnv(name, nullptr);
    }
    ~EnvScope() { testutil::SetEnv(m_name, m_old ? m_old->c_str() : nullptr); }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// The scripts the rules run sit beside the program; the ones missing there
// are copied from the source tree for the test and removed after it.
class ScriptsBesideProgram {
public:
    explicit ScriptsBesideProgram(const fs::path& source) {
        const fs::path target = fs::path(FileSystem::ProgramDirectory()) / "scripts";
        std::error_code ec;
        if (!fs::is_directory(source, ec))
            return;
        if (fs::create_directories(target, ec))
            m_madeFolder = target;
        for (const auto& entry : fs::directory_iterator(source, ec)) {
            const fs::path copy = target / entry.path().filename();
            if (!fs::exists(copy, ec) && fs::copy_file(entry.path(), copy, ec))
                m_copied.push_back(copy);
        }
    }
    ~ScriptsBesideProgram() {
        std::error_code ec;
        for (const fs::path& copy : m_copied)
            fs::remove(copy, ec);
        if (!m_madeFolder.empty())
            fs::remove(m_madeFolder, ec);
    }
    ScriptsBesideProgram(const ScriptsBesideProgram&) = delete;
    ScriptsBesideProgram& operator=(const ScriptsBesideProgram&) = delete;

private:
    std::vector<fs::path> m_copied;
    fs::path m_madeFolder;
};

// Where one planted file ended: the items (group/program/item) that list it.
struct Finding {
    std::uint32_t group = 0;
    std::string item;
    bool selected = false;
    std::string warning;
};

class PlantedHome : public ::testing::Test {
protected:
    void SetUp() override {
        home = ruletest::Narrow(dir);
        languageWas = NameTables::Instance().LanguageFeature();
        NameTables::Instance().SetLanguageFeature(false);
        scrambledWas = g_dataScrambled.load();
        g_dataScrambled = false;
    }
    void TearDown() override {
        BlockingQueue<Dir*>::Instance().Stop(1, nullptr);
        g_scanCallback = nullptr;
        g_dataScrambled = scrambledWas;
        NameTables::Instance().SetLanguageFeature(languageWas);
    }

    std::string At(const std::string& relative) const { return home + ruletest::kSep + ruletest::Native(relative); }

    testutil::TempDir dir;
    std::string home;
    bool languageWas = false;
    bool scrambledWas = false;
};

TEST_F(PlantedHome, EveryPlantedFileEndsWhereTheTableSays) {
#if defined(_WIN32)
    // Wine does not see the source tree: the build keeps a copy beside the program.
    const fs::path data = fs::path(FileSystem::ProgramDirectory()) / "shipped" / kPlatform;
#else
    const fs::path data = fs::path(CLEAN_SOURCE_DIR) / "data" / kPlatform;
#endif
    for (const Planted& planted : kPlanted) {
        const fs::path path = fs::path(At(planted.path));
        fs::create_directories(path.parent_path());
        testutil::WriteBytes(path, std::string(100, 'x'));
    }

#if defined(_WIN32)
    const std::string local = At("AppData/Local");
    EnvScope env[] = {{"USERPROFILE", home},
                      {"LOCALAPPDATA", local},
                      {"APPDATA", At("AppData/Roaming")},
                      {"TEMP", At(kTempFolder)},
                      {"TMP", At(kTempFolder)}};
#else
    (void)kTempFolder;
    EnvScope env[] = {{"HOME", home},
                      {"XDG_CACHE_HOME", At("cache")},
                      {"XDG_CONFIG_HOME", At("config")},
                      {"XDG_DATA_HOME", At("data")},
                      {"XDG_STATE_HOME", At("state")},
                      {"CARGO_HOME", std::nullopt},
                      {"RUSTUP_HOME", std::nullopt},
                      {"GRADLE_USER_HOME", std::nullopt},
                      {"GOPATH", std::nullopt},
                      {"GOMODCACHE", std::nullopt}};
#endif
    (void)env;
    ScriptsBesideProgram scripts(data / "scripts");

    CacheClean cache;
    const std::wstring rules = (data / "rules.xml").wstring();
    ASSERT_TRUE(cache.Load(rules, false)) << Utils::Utf16ToAnsi(rules);
    testutil::ScanRecorder callback;
    ASSERT_EQ(1, cache.Scan(true, &callback));

    std::map<std::string, std::vector<Finding>> found;  // planted path => findings
    std::set<std::string> planted;
    for (const Planted& entry : kPlanted)
        planted.insert(At(entry.path));
    std::uint32_t group = 0, program = 0;
    for (const testutil::Reported& line : callback.report) {
        if (line.kind == "group")
            group = line.id;
        else if (line.kind == "program")
            program = line.id;
        if (line.kind != "item" || line.id == 0 || line.size == 0)
            continue;
        const Finding finding{group, std::to_string(group) + "/" + std::to_string(program) + "/" + std::to_string(line.id) +
                                  " " + line.name,
                              line.selected != 0, callback.warnings[line.id]};
        cache.ListItemFiles(ItemKey{group, program, line.id}, [&](ItemFile file) {
            if (planted.count(file.path) != 0)
                found[file.path].push_back(finding);
        });
    }

    for (const Planted& entry : kPlanted) {
        SCOPED_TRACE(entry.path);
        const std::vector<Finding>& findings = found[At(entry.path)];
        if (entry.fate == Fate::kNeverFound) {
            // Only the leftovers of a program not installed here (group 24)
            // may list it, unticked and with their warning.
            for (const Finding& finding : findings) {
                if (finding.group != 24 || finding.selected || finding.warning.empty())
                    ADD_FAILURE() << "found by " << finding.item;
            }
            continue;
        }
        EXPECT_FALSE(findings.empty()) << "found by no item";
        for (const Finding& finding : findings) {
            EXPECT_EQ(entry.fate == Fate::kPreselected, finding.selected) << finding.item;
            if (entry.warning != nullptr) {
                EXPECT_NE(Lower(finding.warning).find(entry.warning), std::string::npos)
                    << finding.item << " warns: " << finding.warning;
            }
        }
    }
}

}  // namespace

#endif
