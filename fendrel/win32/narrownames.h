// Names between UTF-16 and the process code page, without best-fit. The
// system's default turns a character the code page lacks into a look-alike
// (a full-width "＼" into "\", "ｃ" into "c") or "?", so a listed name could
// come out as another path; here such a name fails instead, and the caller
// refuses it.
#pragma once

#include <windows.h>

#include <climits>
#include <cstddef>
#include <string>

namespace fendrel::win32 {

// The process code page's text as UTF-16, precomposed as the file system
// spells names (never MB_COMPOSITE: "é" stays one character).
inline std::wstring WideFromNarrow(const char* data, std::size_t size) {
    if (size == 0 || size > INT_MAX)
        return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, data, static_cast<int>(size), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, data, static_cast<int>(size), &out[0], n);
    return out;
}

// The narrow spelling of `text` in `out`; true only when it converts back to
// exactly `text`. False for characters the code page cannot hold, for lone
// surrogates under UTF-8, and for anything the code page would best-fit;
// `out` then holds a spelling for display only ("?" for what is missing).
inline bool ExactNarrow(const wchar_t* text, std::size_t length, std::string& out) {
    out.clear();
    if (length == 0)
        return true;
    if (length > INT_MAX)
        return false;
    const int size = static_cast<int>(length);
    BOOL usedDefault = FALSE;
    DWORD flags = WC_NO_BEST_FIT_CHARS;
    BOOL* used = &usedDefault;
    int n = WideCharToMultiByte(CP_ACP, flags, text, size, nullptr, 0, nullptr, used);
    if (n <= 0 && (GetLastError() == ERROR_INVALID_FLAGS || GetLastError() == ERROR_INVALID_PARAMETER)) {
        // UTF-8 (the code page under the program's manifest) and a few
        // others take neither the flag nor the default-character question;
        // the round trip below still catches what they lose.
        flags = 0;
        used = nullptr;
        n = WideCharToMultiByte(CP_ACP, flags, text, size, nullptr, 0, nullptr, used);
    }
    if (n <= 0)
        return false;
    out.assign(static_cast<std::size_t>(n), '\0');
    if (WideCharToMultiByte(CP_ACP, flags, text, size, &out[0], n, nullptr, used) != n || usedDefault)
        return false;
    return WideFromNarrow(out.data(), out.size()).compare(0, std::wstring::npos, text, length) == 0;
}

inline bool ExactNarrow(const std::wstring& text, std::string& out) {
    return ExactNarrow(text.data(), text.size(), out);
}

}  // namespace fendrel::win32
