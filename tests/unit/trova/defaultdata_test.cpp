// The data files the program ships with: both rule databases load, cover
// what a fresh machine needs, name everything in all eight languages, and
// keep to the safety rules of the defaults. Checked on the Linux build; the
// files are the same for both.
#include "trova/clean/cacheclean.h"
#include "trova/clean/nametables.h"
#include "trova/extension/extensioncleanfile.h"

#include "fendrel/platform.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#if defined(FENDREL_POSIX) && defined(CLEAN_SOURCE_DIR)

namespace {

// Folder of the shipped data under the source tree: each platform's files sit in a subfolder named
// by Platform::name, and the shared CSVs sit in "common".
const std::string kData = std::string(CLEAN_SOURCE_DIR) + "/data/";

// One row per instantiation; both counts are lower bounds, so added rules never fail the test
// while rules lost below a bound do.
struct Platform {
    const char* name;
    std::size_t programs;   // at least
    std::size_t leftovers;  // programs with leftover rules, at least
};

// Goes through unsigned char because handing a negative char to tolower is undefined; bytes
// outside ASCII keep their value.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The process-wide tables, given back as they were afterwards.
class BorrowedTables {
public:
    // Snapshots the four CSV paths, the scrambled flag, the language feature and the language
    // index before a test reloads the process-wide tables.
    BorrowedTables()
        : m_tables(Trova::NameTables::Instance()),
          m_files{m_tables.GidCsv(), m_tables.SoftidCsv(), m_tables.SubsoftidCsv(), m_tables.BigfileCsv()},
          m_scrambled(m_tables.Scrambled()),
          m_feature(m_tables.LanguageFeature()),
          m_language(m_tables.LanguageIndex()) {}
    // Reloads the saved files with the saved scrambled flag, then puts back feature and index; it
    // also runs when an ASSERT returns early from the test body.
    ~BorrowedTables() {
        m_tables.Load(m_files[0], m_files[1], m_files[2], m_files[3], m_scrambled);
        m_tables.SetLanguageFeature(m_feature);
        m_tables.SetLanguageIndex(m_language);
    }
    // Lets a test call the singleton's methods through the guard while it is in scope.
    Trova::NameTables* operator->() { return &m_tables; }

private:
    Trova::NameTables& m_tables;
    // Held as std::string, so the paths stay as the getters gave them at construction whatever
    // later loads do.
    std::string m_files[4];
    bool m_scrambled, m_feature;
    int m_language;
};

class DefaultData : public ::testing::TestWithParam<Platform> {};

// Two checks on one file: the engine must accept it, and pugixml counts the distinct gp values of
// /wu/op/d and the subset whose d has a bp child.
TEST_P(DefaultData, RulesLoadAndCoverTheirPlatform) {
    const Platform platform = GetParam();
    const std::string folder = kData + platform.name + "/";
    Trova::CacheClean engine;
    // Widens the narrow path char by char, which keeps only ASCII paths intact.
    ASSERT_TRUE(engine.Load(std::wstring(folder.begin(), folder.end()) + L"rules.xml", false));

    pugi::xml_document document;
    ASSERT_TRUE(document.load_file((folder + "rules.xml").c_str()));
    // Sets, so a gp repeated across several d entries counts once.
    std::set<std::string> programs, leftovers;
    for (const pugi::xpath_node& detail : document.select_nodes("/wu/op/d")) {
        programs.insert(detail.node().attribute("gp").as_string());
        if (detail.node().child("bp"))
            leftovers.insert(detail.node().attribute("gp").as_string());
    }
    EXPECT_GE(programs.size(), platform.programs);
    EXPECT_GE(leftovers.size(), platform.leftovers);
}

TEST_P(DefaultData, NeverWalksTheUsersOwnFolders) {
    const std::string folder = kData + GetParam().name + "/";
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file((folder + "rules.xml").c_str()));
    // Every vg anywhere in the file; its uk is lowercased so "%UserProfile%" or "~/Desktop" match
    // the lowercase patterns.
    for (const pugi::xpath_node& rule : document.select_nodes("//vg")) {
        const std::string path = Lower(rule.node().attribute("uk").as_string());
        // The user's folders sit right in the home folder, or behind their
        // XDG names; a program's own "downloads" folder deeper down is fine.
        for (const char* home : {"%userprofile%\\", "%home%/", "~/"}) {
            for (const char* mine : {"documents", "pictures", "downloads", "desktop", "music", "videos"}) {
                // Example: "%home%/documents/x" fails, but "%home%/.config/app/downloads" passes,
                // since the name does not follow the home prefix directly.
                EXPECT_EQ(path.find(std::string(home) + mine), std::string::npos)
                    << rule.node().attribute("uk").as_string() << " reaches " << mine;
            }
        }
        // XDG names fail wherever they appear in the path, with no prefix needed.
        for (const char* mine : {"xdg_documents_dir", "xdg_pictures_dir", "xdg_download_dir", "xdg_desktop_dir",
                                 "xdg_music_dir", "xdg_videos_dir"})
            EXPECT_EQ(path.find(mine), std::string::npos) << rule.node().attribute("uk").as_string();
    }
}

TEST_P(DefaultData, EveryGroupProgramAndItemHasItsNameInEveryLanguage) {
    const std::string folder = kData + GetParam().name + "/";
    // The guard puts the singleton back when the test ends, undoing the loads below.
    BorrowedTables tables;
    tables->SetLanguageFeature(true);
    tables->Load(kData + "common/gid.csv", folder + "softid.csv", folder + "subsoftid.csv",
                 kData + "common/bigfile.csv", false);
    // Checked after Load, so a load that leaves the feature off fails here rather than in every
    // name check below.
    ASSERT_TRUE(tables->LanguageFeature());
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file((folder + "rules.xml").c_str()));
    for (int language = 0; language < Trova::NameTables::kLanguageCount; ++language) {
        tables->SetLanguageIndex(language);
        for (const pugi::xpath_node& group : document.select_nodes("/wu/hz/g")) {
            const int id = group.node().attribute("cb").as_int();
            EXPECT_NE(id, 12) << "group 12 is never shown";
            EXPECT_FALSE(tables->GroupName(id).empty()) << "group " << id << ", language " << language;
            for (const pugi::xml_node& program : group.node().child("gd").children("p")) {
                const int softid = program.attribute("ka").as_int();
                EXPECT_FALSE(tables->SoftName(softid).empty()) << "program " << softid << ", language " << language;
            }
        }
        for (const pugi::xpath_node& item : document.select_nodes("//fa")) {
            // An fa counts as leftover when its grandparent is bp, and ItemName then gets 1 as its
            // third argument.
            const bool leftover = std::string(item.node().parent().parent().name()) == "bp";
            const int hd = item.node().attribute("hd").as_int();
            std::string groups = item.node().attribute("ar").as_string();
            // ar is a semicolon list of group ids. For "3;17": end 1 gives "3", start 2; find
            // returns npos, min clamps it to 4, giving "17", start 5 ends the loop. An empty ar
            // looks nothing up.
            for (std::size_t start = 0; start < groups.size();) {
                const std::size_t end = std::min(groups.find(';', start), groups.size());
                const int group = std::stoi(groups.substr(start, end - start));
                EXPECT_FALSE(tables->ItemName(group, hd, leftover ? 1 : 0).empty())
                    << "item " << group << "/" << hd << ", language " << language;
                start = end + 1;
            }
        }
    }
}

// A warning is data apart from the name: every item whose rule warns has
// the warning in all eight languages, no table row warns an item the rules
// do not, and no name still carries the old "not selected" note.
TEST_P(DefaultData, EveryWarnedItemHasItsWarningInEveryLanguage) {
    const std::string folder = kData + GetParam().name + "/";
    BorrowedTables tables;
    tables->SetLanguageFeature(true);
    tables->Load(kData + "common/gid.csv", folder + "softid.csv", folder + "subsoftid.csv",
                 kData + "common/bigfile.csv", false, folder + "warnings.csv");
    ASSERT_TRUE(tables->LanguageFeature());
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file((folder + "rules.xml").c_str()));
    std::set<int> warned;
    // First pass over the rules: collects the hd of each fa that has a warn attribute, and rejects
    // any sv still holding the old note.
    for (const pugi::xpath_node& item : document.select_nodes("//fa")) {
        const std::string name = Lower(item.node().attribute("sv").as_string());
        EXPECT_EQ(name.find("not selected"), std::string::npos) << name;
        if (!item.node().attribute("warn").empty())
            warned.insert(item.node().attribute("hd").as_int());
    }
    // Floor on the number of distinct warned hd ids, so an emptied warn set cannot pass.
    EXPECT_GE(warned.size(), 60u);
    for (int language = 0; language < Trova::NameTables::kLanguageCount; ++language) {
        tables->SetLanguageIndex(language);
        for (const pugi::xpath_node& item : document.select_nodes("//fa")) {
            const int hd = item.node().attribute("hd").as_int();
            // A warning must exist exactly when the rules warn that hd, in each language.
            EXPECT_EQ(tables->ItemWarning(hd).empty(), warned.count(hd) == 0) << "item " << hd << ", language " << language;
            // Only language index 1 is compared with the rule's own warn text; the others need
            // only be non-empty.
            if (language == 1 && warned.count(hd) != 0)
                EXPECT_EQ(tables->ItemWarning(hd), item.node().attribute("warn").as_string()) << hd;
        }
    }
}

TEST_P(DefaultData, ExtensionRulesNameEveryCategory) {
    const std::string folder = kData + GetParam().name + "/";
    Trova::ExtensionCleanFile rules;
    ASSERT_TRUE(rules.Load(std::wstring(folder.begin(), folder.end()) + L"extrules.xml", false));
    // Stops a vacuous pass, since with no categories the loops below would check nothing.
    ASSERT_FALSE(rules.categories.categories.empty());
    BorrowedTables tables;
    tables->SetLanguageFeature(true);
    // Only bigfile.csv is given; the other three paths are empty.
    tables->Load("", "", "", kData + "common/bigfile.csv", false);
    for (int language = 0; language < Trova::NameTables::kLanguageCount; ++language) {
        tables->SetLanguageIndex(language);
        for (const auto& category : rules.categories.categories) {
            // Each category's ka value is the key looked up in the bigfile texts, and its rc
            // values must not be empty.
            EXPECT_FALSE(tables->BigfileText(static_cast<int>(category->ka.Get())).empty());
            EXPECT_FALSE(category->rc.values.empty());
        }
    }
}

// The lambda names each instance after its platform, giving test names such as
// Shipped/DefaultData.RulesLoadAndCoverTheirPlatform/linux.
INSTANTIATE_TEST_SUITE_P(Shipped, DefaultData,
                         ::testing::Values(Platform{"windows", 80, 15}, Platform{"linux", 50, 15}),
                         [](const ::testing::TestParamInfo<Platform>& info) { return std::string(info.param.name); });

}  // namespace

#endif
