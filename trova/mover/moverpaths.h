// Path helpers of the folder mover, on this platform's separator.
#pragma once

#include "fendrel/platform.h"

#include <string>

namespace Trova {
namespace MoverPaths {

// The root's layout: moved user folders, moved application folders, the record.
constexpr const wchar_t* kWindowsFolder = L"Windows";
constexpr const wchar_t* kAppsFolder = L"Apps";
constexpr const wchar_t* kRecordName = L"mover.ini";

inline std::wstring Join(const std::wstring& a, const std::wstring& b) {
    return a + fendrel::kPathSep + b;
}

inline std::wstring TrimSeparators(std::wstring path) {
    while (path.size() > 1 && path.back() == fendrel::kPathSep)
        path.pop_back();
    return path;
}

// The last component; a path without a separator is its own.
inline std::wstring Leaf(const std::wstring& path) {
    const std::wstring trimmed = TrimSeparators(path);
    const auto at = trimmed.rfind(fendrel::kPathSep);
    return at == std::wstring::npos ? trimmed : trimmed.substr(at + 1);
}

// inner is outer or lies below it.
inline bool Within(const std::wstring& inner, const std::wstring& outer) {
    if (inner.empty() || outer.empty())
        return false;
    if (inner == outer)
        return true;
    const std::wstring prefix = outer.back() == fendrel::kPathSep ? outer : outer + fendrel::kPathSep;
    return inner.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace MoverPaths
}  // namespace Trova
