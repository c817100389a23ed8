// Folder listing with the wide Find functions, names handed out in the
// process code page. A name that code page cannot spell exactly is skipped
// (one log line): its best-fit spelling would name another file, e.g. a
// folder "..＼..＼Documents" (full-width backslashes) would become the path
// "..\..\Documents". The basic information level skips the 8.3 short names
// nobody here reads, and the large fetch asks for bigger batches per system
// call; both exist since Windows 7. "\\?\" lifts the MAX_PATH limit.
#include "../direnum.h"

#include "../logger.h"

#include "narrownames.h"

#include <windows.h>

namespace {

using fendrel::win32::ExactNarrow;
using fendrel::win32::WideFromNarrow;

// The search pattern for a folder: "\\?\" + the absolute path + "\*", so a
// folder of any length is listed. "" stays the current drive's root.
bool Pattern(const std::string& folder, std::wstring& pattern) {
    if (folder.empty()) {
        pattern = L"\\*";
        return true;
    }
    const std::wstring wide = WideFromNarrow(folder.data(), folder.size());
    if (wide.empty())
        return false;
    std::wstring full;
    if (wide.compare(0, 4, L"\\\\?\\") == 0) {
        full = wide;
    } else {
        DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
        for (int attempt = 0; attempt < 3 && size > 0; ++attempt) {
            full.assign(size, L'\0');
            const DWORD written = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
            if (written > 0 && written < size) {
                full.resize(written);
                break;
            }
            full.clear();
            size = written;
        }
        if (full.empty())
            return false;
        if (full.compare(0, 2, L"\\\\") == 0)
            full = L"\\\\?\\UNC\\" + full.substr(2);
        else
            full = L"\\\\?\\" + full;
    }
    if (full.back() != L'\\')
        full += L'\\';
    pattern = full + L'*';
    return true;
}

}  // namespace

struct DirEnum::State {
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    bool pending = false;  // data holds the first record, not yet returned
    std::string folder;    // for the log line of a skipped name
};

DirEnum::DirEnum() : m_state(std::make_unique<State>()) {}

DirEnum::~DirEnum() {
    Close();
}

bool DirEnum::Open(const std::string& folder) {
    Close();
    m_error = 0;
    std::wstring pattern;
    if (!Pattern(folder, pattern)) {
        m_error = ERROR_INVALID_NAME;
        return false;
    }
    State& state = *m_state;
    state.folder = folder;
    state.find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &state.data, FindExSearchNameMatch, nullptr,
                                  FIND_FIRST_EX_LARGE_FETCH);
    if (state.find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // The root of an empty drive has no "." or "..", so nothing matches
        // "*": an empty listing, not a failure.
        if (error == ERROR_FILE_NOT_FOUND)
            return true;
        m_error = static_cast<int>(error);
        return false;
    }
    state.pending = true;
    return true;
}

bool DirEnum::Next(DirEntry& entry) {
    State& state = *m_state;
    if (state.find == INVALID_HANDLE_VALUE)
        return false;
    for (;;) {
        if (state.pending) {
            state.pending = false;
        } else if (!FindNextFileW(state.find, &state.data)) {
            const DWORD error = GetLastError();
            m_error = error == ERROR_NO_MORE_FILES ? 0 : static_cast<int>(error);
            return false;
        }
        const wchar_t* name = state.data.cFileName;
        if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0')))
            continue;
        // Safety rule: only a name that converts back to itself is handed
        // out; whatever the caller then opens or deletes by it is this entry.
        if (!ExactNarrow(name, wcslen(name), entry.name)) {
            Logger_WarnF("fendrel/direnum", __LINE__, "skipped a name the code page cannot spell: %s\\%s",
                         state.folder.c_str(), entry.name.c_str());
            continue;
        }
        const DWORD attributes = state.data.dwFileAttributes;
        entry.attributes = attributes;
        entry.isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Every reparse point, not only junctions and symbolic links: a walk
        // must not enter a cloud placeholder folder either (it would download).
        entry.isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        entry.size = entry.isDirectory ? 0
                                       : (static_cast<std::uint64_t>(state.data.nFileSizeHigh) << 32) |
                                             state.data.nFileSizeLow;
        return true;
    }
}

void DirEnum::Close() {
    State& state = *m_state;
    if (state.find != INVALID_HANDLE_VALUE) {
        FindClose(state.find);
        state.find = INVALID_HANDLE_VALUE;
    }
    state.pending = false;
}
