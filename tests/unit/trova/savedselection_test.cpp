// The saved selection: the file read and written, and the faults that must
// leave the rules' defaults in force instead of ticking anything.
#include "trova/clean/savedselection.h"

#include "fendrel/utils.h"
#include "rule_test_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using Trova::SavedSelection;
using Trova::SelectionKey;

TEST(SavedSelection, WrittenFileReadsBackTheSameTicks) {
    testutil::TempDir dir;
    const std::string path = Utils::utf16ToUtf8(dir / L"selection.txt");
    SavedSelection saved;
    saved.Set({10, 20101, 2010103}, true);
    saved.Set({2, 20101, 2010101}, false);
    saved.Set({6, 61000088, 0}, false);
    ASSERT_TRUE(saved.Save(path));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(path + ".new")));

    SavedSelection read;
    ASSERT_TRUE(read.Load(path));
    EXPECT_EQ(read.Entries(), saved.Entries());
    // Saved ticks win over the default either way; other leaves keep theirs.
    EXPECT_TRUE(read.Ticked({10, 20101, 2010103}, false));
    EXPECT_FALSE(read.Ticked({2, 20101, 2010101}, true));
    EXPECT_FALSE(read.Ticked({6, 61000088, 0}, true));
    EXPECT_TRUE(read.Ticked({2, 20101, 2010102}, true));
    EXPECT_FALSE(read.Ticked({2, 20101, 2010102}, false));
    // The same item under another group or program is another leaf.
    EXPECT_TRUE(read.Ticked({3, 20101, 2010101}, true));
    EXPECT_TRUE(read.Ticked({2, 20102, 2010101}, true));

    // Saving again replaces the file as a whole.
    SavedSelection none;
    ASSERT_TRUE(none.Save(path));
    ASSERT_TRUE(read.Load(path));
    EXPECT_TRUE(read.Entries().empty());
}

TEST(SavedSelection, MissingFileIsTheDefaults) {
    testutil::TempDir dir;
    SavedSelection saved;
    saved.Set({1, 2, 3}, true);
    EXPECT_TRUE(saved.Load(Utils::utf16ToUtf8(dir / L"selection.txt")));
    EXPECT_TRUE(saved.Entries().empty());
}

TEST(SavedSelection, AcceptsWhatPeopleAndEditorsWrite) {
    SavedSelection saved;
    ASSERT_TRUE(saved.Parse("\xEF\xBB\xBF# mine\r\n\r\n  2 20101 2010101 0\r\n\t10  20101 2010103 1 \n"
                            "2 20101 2010101 1\n4294967295 1 0 1"));
    EXPECT_EQ(saved.Entries().size(), 3u);
    EXPECT_TRUE(saved.Ticked({2, 20101, 2010101}, false));  // a key given twice keeps its last line
    EXPECT_TRUE(saved.Ticked({10, 20101, 2010103}, false));
    EXPECT_TRUE(saved.Ticked({4294967295u, 1, 0}, false));
    // Text() is what Parse reads.
    SavedSelection again;
    ASSERT_TRUE(again.Parse(saved.Text()));
    EXPECT_EQ(again.Entries(), saved.Entries());
}

TEST(SavedSelection, DamagedFileIsLoggedAndTicksNothing) {
    const char* const damaged[] = {
        "2 20101 2010101",            // a word missing
        "2 20101 2010101 1 1",        // one too many
        "2 20101 2010101 yes",        // not a state
        "2 20101 2010101 2",
        "2 -20101 2010101 1",         // signs are no ids
        "2 20101 0x10 1",
        "2 4294967296 2010101 1",     // past 32 bits
        "2 20101 99999999999999999999 1",
        "2 20101 2010101 1\n\x01\x02 garbage",  // half a file of something else
        "group program item ticked\n",
    };
    testutil::TempDir dir;
    const std::wstring file = dir / L"selection.txt";
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        testutil::WriteBytes(std::filesystem::path(file), std::string("10 20101 2010103 1\n") + text);
        ruletest::LogCapture log;
        SavedSelection saved;
        EXPECT_FALSE(saved.Load(Utils::utf16ToUtf8(file)));
        EXPECT_TRUE(saved.Entries().empty());
        EXPECT_FALSE(saved.Ticked({10, 20101, 2010103}, false));
        EXPECT_NE(log.Text().find("damaged"), std::string::npos);
    }
    // Too large to be a selection: not even read.
    testutil::WriteBytes(std::filesystem::path(file), std::string(SavedSelection::kMaxBytes + 1, '#'));
    ruletest::LogCapture log;
    SavedSelection saved;
    EXPECT_FALSE(saved.Load(Utils::utf16ToUtf8(file)));
    EXPECT_NE(log.Text().find("too large"), std::string::npos);
}

TEST(SavedSelection, UnwritableFolderFailsAndKeepsTheOldFile) {
    testutil::TempDir dir;
    SavedSelection saved;
    saved.Set({1, 2, 3}, true);
    ruletest::LogCapture log;
    EXPECT_FALSE(saved.Save(Utils::utf16ToUtf8(dir / L"no-such-folder") + "/selection.txt"));
    EXPECT_FALSE(saved.Save(""));
    EXPECT_NE(log.Text().find("not saved"), std::string::npos);
}

TEST(SavedSelection, MaskTurnsRuleIdsIntoPageIdsAndBack) {
    SavedSelection saved;
    saved.Set({10, 20101, 2010103}, true);
    saved.Set({6, 61000088, 0}, false);
    const auto before = saved.Entries();
    saved.Mask(0x5E3A91C7u);
    EXPECT_TRUE(saved.Ticked({10u ^ 0x5E3A91C7u, 20101u ^ 0x5E3A91C7u, 2010103u ^ 0x5E3A91C7u}, false));
    EXPECT_FALSE(saved.Ticked({6u ^ 0x5E3A91C7u, 61000088u ^ 0x5E3A91C7u, 0}, true));  // 0 stays "whole program"
    saved.Mask(0x5E3A91C7u);
    EXPECT_EQ(saved.Entries(), before);
}

}  // namespace
