// The groups' tables of host functions, as the web view is given them: a
// name bound twice replaces the other group's function without a word.
#include "host/hostfunctions_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

TEST(HostFunctionTables, EveryNameOnceWithAFunction) {
    const std::pair<const char*, hostfunctions::FunctionTable> groups[] = {
        {"file", hostfunctions::FileFunctions()},
        {"system", hostfunctions::SystemFunctions()},
        {"window", hostfunctions::WindowFunctions()},
        {"shell", hostfunctions::ShellFunctions()},
    };
    std::map<std::string, std::string> seen;  // name -> group
    for (const auto& [group, table] : groups) {
        EXPECT_NE(table.begin(), table.end()) << group;
        for (const hostfunctions::HostFunction& row : table) {
            ASSERT_NE(row.name, nullptr) << group;
            EXPECT_NE(row.function, nullptr) << row.name;
            const auto [at, fresh] = seen.emplace(row.name, group);
            EXPECT_TRUE(fresh) << row.name << " is in the " << at->second << " and the " << group << " group";
        }
    }
    // A few the page and the tests rely on, one per group.
    for (const char* name : {"copyFile", "isWindow", "sendMessage", "restartApp"})
        EXPECT_EQ(seen.count(name), 1u) << name;
}

}  // namespace
