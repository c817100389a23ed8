// Drive roots as written on each system: only the exact root counts, so a
// trailing separator is kept on it and dropped from every other folder.
#include "fendrel/pathroot.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

TEST(PathRootTest, OnlyTheExactRootOfThisSystemIsADriveRoot) {
    const std::vector<std::pair<std::wstring, bool>> cases = {
#if defined(_WIN32)
        {L"C:\\", true},  {L"z:\\", true},   {L"C:", false},  {L"C:\\Data", false},
        {L"C:/", false},  {L"\\", false},    {L"/", false},   {L"\\\\srv\\share\\", false},
#else
        {L"/", true},     {L"//", false},    {L"/home", false}, {L"/home/", false},
        {L"C:\\", false}, {L".", false},
#endif
        {L"", false},
    };
    for (const auto& [path, root] : cases)
        EXPECT_EQ(fendrel::IsDriveRoot(path), root) << std::string(path.begin(), path.end());
}
