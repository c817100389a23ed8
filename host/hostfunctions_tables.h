// Inside the host: each group of the page's generic host functions lists
// itself in one table, and hostfunctions::BindAll binds the tables. A group
// adds a function by adding a row to its table, nowhere else.
#pragma once

#include "host/hostfunctions.h"

#include <cstddef>

namespace hostfunctions {

struct HostFunction {
    const char* name;             // the page global
    wkeJsNativeFunction function;
    unsigned count;               // the arguments the page passes
};

// A group's rows; iterable.
struct FunctionTable {
    const HostFunction* first;
    const HostFunction* last;
    const HostFunction* begin() const { return first; }
    const HostFunction* end() const { return last; }
};

template <std::size_t N>
FunctionTable TableOf(const HostFunction (&rows)[N]) {
    return {rows, rows + N};
}

// The groups, one file each. File functions are bound without their window;
// the others get the window whose page calls them.
FunctionTable FileFunctions();     // host/filefunctions.cpp
FunctionTable SystemFunctions();   // host/systemfunctions.cpp
FunctionTable WindowFunctions();   // host/windowfunctions.cpp
FunctionTable ShellFunctions();    // host/shellfunctions.cpp

// The window a bound function was given.
inline BaseBlkWinow* Window(void* param) {
    return static_cast<BaseBlkWinow*>(param);
}

// The source name of the host functions' log lines.
constexpr const char* kLogSource = "host/hostfunctions";

// The messages that hand a window an address (0x465, 0x46A) go only to
// windows of this process: another process would read or free memory that is
// not its own. False, logged, for any other handle.
bool MayTakeAddress(HWND target, const char* function);

}  // namespace hostfunctions
