// The keep list: which paths an entry protects under each platform's rules,
// and the list file read, read again when it changes, and saved.
#include "trova/keep/keeplist.h"

#include "fendrel/utils.h"
#include "rule_test_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr Trova::KeepRules kLinux{false, false};
constexpr Trova::KeepRules kWindows{true, true};

struct MatchCase {
    const char* list;
    const char* path;
    bool linuxKeeps;
    bool windowsKeeps;
};

// Each row: the list's text, a path, and whether each platform keeps it.
const MatchCase kCases[] = {
    // A plain path keeps itself and everything under it, not a sibling that
    // only starts with its name.
    {"/a/b", "/a/b", true, true},
    {"/a/b", "/a/b/c/d.txt", true, true},
    {"/a/b", "/a/bc", false, false},
    {"/a/b", "/a", false, false},
    {"/a/b/", "/a/b/c", true, true},  // a trailing separator names the same folder
    {"/a/b//", "/a/b", true, true},
    // "*" stays within one name, "?" is one character, "**" crosses folders.
    {"/a/*.log", "/a/x.log", true, true},
    {"/a/*.log", "/a/sub/x.log", false, false},
    {"/a/*/x.log", "/a/sub/x.log", true, true},
    {"/a/*", "/a/any/thing", true, true},  // a kept folder keeps its contents
    {"/a/?.log", "/a/x.log", true, true},
    {"/a/?.log", "/a/xy.log", false, false},
    {"/a/?.log", "/a/\xC3\xA9.log", true, true},  // one character, two bytes
    {"/a/?b", "/a//b", false, false},             // "?" is never a separator
    {"/a/**/x.log", "/a/s/t/x.log", true, true},
    {"/a/**/x.log", "/a/x.log", true, true},
    {"/a/**/x.log", "/b/s/x.log", false, false},
    {"/a/**", "/a/s/t", true, true},
    // An entry that is not a full path matches at any depth.
    {"*.kdbx", "/home/u/vault.kdbx", true, true},
    {"*.kdbx", "/home/u/vault.kdbx.bak", false, false},
    {"keepme", "/x/keepme/y", true, true},
    // Comments, blank lines and lines of blanks only say nothing.
    {"# /a/b\n\n   \n\t\n", "/a/b", false, false},
    {"  /a/b  \r\n", "/a/b/c", true, true},
    {"\xEF\xBB\xBF/a/b", "/a/b", true, true},
    {"/x\n/a/b", "/a/b/c", true, true},
    // Variables are taken literally.
    {"$HOME/a", "/root/a", false, false},
    {"%TEMP%\\a", "C:\\Temp\\a", false, false},
    // Case and separators: Windows folds letters and takes both separators.
    {"/A/B", "/a/b/c", false, true},
    {"/a/*.LOG", "/a/x.log", false, true},
    {"C:\\Users\\U\\Keep", "c:/users/u/keep/f.txt", false, true},
    {"c:/users/**/*.pst", "C:\\Users\\U\\Mail\\a.PST", false, true},
    {"C:\\", "C:\\Windows", false, true},
    {"/a\\b", "/a/b", false, true},
    // The root keeps everything.
    {"/", "/anything/at/all", true, true},
};

TEST(KeepPatterns, TableOfEntriesAndPaths) {
    for (const MatchCase& row : kCases) {
        Trova::KeepPatterns onLinux(kLinux), onWindows(kWindows);
        onLinux.Parse(row.list);
        onWindows.Parse(row.list);
        EXPECT_EQ(row.linuxKeeps, onLinux.Matches(row.path)) << "Linux: [" << row.list << "] " << row.path;
        EXPECT_EQ(row.windowsKeeps, onWindows.Matches(row.path)) << "Windows: [" << row.list << "] " << row.path;
    }
}

TEST(KeepPatterns, EmptyListKeepsNothing) {
    Trova::KeepPatterns patterns(kLinux);
    patterns.Parse("# nothing\n\n");
    EXPECT_TRUE(patterns.Empty());
    EXPECT_FALSE(patterns.Matches("/a"));
    EXPECT_FALSE(patterns.Matches(""));
}

// A list the user writes badly must stay quick: stars are matched without
// trying every split twice over.
TEST(KeepPatterns, ManyStarsOnALongName) {
    Trova::KeepPatterns patterns(kLinux);
    patterns.Parse("/a/*a*a*a*a*a*a*b");
    EXPECT_FALSE(patterns.Matches("/a/" + std::string(40, 'a')));
    EXPECT_TRUE(patterns.Matches("/a/" + std::string(40, 'a') + "b"));
}

class KeepListFile : public ::testing::Test {
protected:
    void SetUp() override { file = Utils::utf16ToUtf8(dir / L"keep.txt"); }
    void TearDown() override { Trova::KeepList::Instance().Use(""); }

    std::string Native(const char* relative) const {
        return ruletest::Narrow(dir) + ruletest::Native(relative);
    }

    testutil::TempDir dir;
    std::string file;
};

TEST_F(KeepListFile, MissingFileIsAnEmptyListThatSaveCreates) {
    Trova::KeepList& list = Trova::KeepList::Instance();
    ASSERT_TRUE(list.Use(file));
    EXPECT_FALSE(list.Keeps(Native("/a/x")));
    ASSERT_TRUE(list.Save("# mine\n" + Utils::ansiToUtf8(Native("/a")) + "\n"));
    EXPECT_TRUE(list.Keeps(Native("/a/x")));
    ASSERT_TRUE(list.Append(Utils::ansiToUtf8(Native("/b"))));
    EXPECT_TRUE(list.Keeps(Native("/b")));
    EXPECT_EQ("# mine\n" + Utils::ansiToUtf8(Native("/a")) + "\n" + Utils::ansiToUtf8(Native("/b")) + "\n",
              testutil::ReadBytes(fs::u8path(file)));
    EXPECT_FALSE(fs::exists(fs::u8path(file + ".new")));
}

TEST_F(KeepListFile, ChangedFileIsReadAgainOnRefresh) {
    Trova::KeepList& list = Trova::KeepList::Instance();
    testutil::WriteBytes(fs::u8path(file), Utils::ansiToUtf8(Native("/a")) + "\n");
    ASSERT_TRUE(list.Use(file));
    EXPECT_TRUE(list.Keeps(Native("/a/x")));
    // Another size, so the change shows even where times are coarse.
    testutil::WriteBytes(fs::u8path(file), Utils::ansiToUtf8(Native("/bb")) + "\n");
    list.Refresh();
    EXPECT_FALSE(list.Keeps(Native("/a/x")));
    EXPECT_TRUE(list.Keeps(Native("/bb/x")));
    fs::remove(fs::u8path(file));
    list.Refresh();
    EXPECT_FALSE(list.Keeps(Native("/bb/x")));
}

// A list that would lose entries on the way in keeps everything instead:
// what the user meant to keep is unknown, so nothing may be deleted.
TEST_F(KeepListFile, ListThatIsNotTextKeepsEverythingUntilFixed) {
    Trova::KeepList& list = Trova::KeepList::Instance();
    const std::string entry = Utils::ansiToUtf8(Native("/a"));
    for (const std::string& broken : {entry + std::string("\n\0", 2) + Utils::ansiToUtf8(Native("/b")) + "\n",
                                      entry + "\n/\xC3(\xFF\n"}) {
        testutil::WriteBytes(fs::u8path(file), broken);
        EXPECT_FALSE(list.Use(file));
        EXPECT_TRUE(list.Keeps(Native("/elsewhere/x")));
        EXPECT_FALSE(list.Current()->Empty());
    }
    testutil::WriteBytes(fs::u8path(file), entry + "\n");
    list.Refresh();
    EXPECT_TRUE(list.Keeps(Native("/a/x")));
    EXPECT_FALSE(list.Keeps(Native("/elsewhere/x")));
}

TEST_F(KeepListFile, EntryOfMoreThanOneLineIsRefused) {
    Trova::KeepList& list = Trova::KeepList::Instance();
    ASSERT_TRUE(list.Use(file));
    EXPECT_FALSE(list.Append("/a\n/"));
    EXPECT_FALSE(list.Append("   "));
    EXPECT_FALSE(fs::exists(fs::u8path(file)));
}

}  // namespace
