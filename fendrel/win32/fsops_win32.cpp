// The engines' file system, wildcard, environment, disk and INI services:
// the narrow Windows calls, with buffers sized from what the calls report.
#include "../fsops.h"

#include "../file.h"
#include "../utils.h"
#include "../logger.h"
#include "narrownames.h"
#include "winhelpers.h"

#include <windows.h>
#include <shlwapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

using fendrel::win32::Handle;

std::int64_t FileSystem::Size(const std::string& path) {
    // Attribute access only and every sharing mode: a database or log held
    // open by its program is still measured.
    Handle file(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    if (!file.valid() || !GetFileSizeEx(file.get(), &size))
        return -1;
    return size.QuadPart;
}

bool FileSystem::CopyFile(const std::string& from, const std::string& to, bool overwrite) {
    return CopyFileA(from.c_str(), to.c_str(), overwrite ? FALSE : TRUE) != FALSE;
}

bool FileSystem::RemoveFile(const std::string& path, int* error) {
    if (DeleteFileA(path.c_str()))
        return true;
    if (error != nullptr)
        *error = static_cast<int>(GetLastError());
    return false;
}

namespace {

// "\\?\" + the absolute path: a file deeper than MAX_PATH is deleted too.
std::wstring LongForm(const std::wstring& path) {
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        return path;
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return path;
    std::wstring full(size, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
    if (written == 0 || written >= size)
        return path;
    full.resize(written);
    return full.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
}

}  // namespace

bool FileSystem::ForceDeleteFile(const std::wstring& given) {
    const std::wstring path = LongForm(given);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0)
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileW(path.c_str()))
        return true;
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
        return false;
    // In use: mark it for deletion; the system removes it once the last
    // handle (ours or the other program's) is closed.
    const HANDLE handle = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(handle);
    return true;
}

std::string FileSystem::CreateTempFile(const std::string& prefix) {
    // GetTempFileNameW needs the folder to leave room for its 14 characters
    // within MAX_PATH.
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH - 14)
        return {};
    wchar_t name[MAX_PATH];
    if (GetTempFileNameW(folder, fendrel::win32::WideFromNarrow(prefix.data(), prefix.size()).c_str(), 0, name) == 0)
        return {};
    // The caller reaches the file by its narrow name: one the code page
    // spells only approximately would be another path (and the file made
    // here would be left behind), so none is handed out.
    std::string narrow;
    if (!fendrel::win32::ExactNarrow(name, wcslen(name), narrow)) {
        DeleteFileW(name);
        return {};
    }
    return narrow;
}

std::string FileSystem::ProgramDirectory() {
    return Utils::Utf16ToAnsi(File::Directory(L""));
}

int FileSystem::LastError() {
    return static_cast<int>(GetLastError());
}

bool FileSystem::IsMissingError(int error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

FileSystem::RemoveFailure FileSystem::ClassifyRemoveError(int error) {
    if (IsMissingError(error))
        return RemoveFailure::Missing;
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_USER_MAPPED_FILE)
        return RemoveFailure::InUse;
    if (error == ERROR_ACCESS_DENIED)
        return RemoveFailure::Permission;
    return RemoveFailure::Other;
}

bool Wildcards::MatchSpec(const std::string& name, const std::string& pattern) {
    return PathMatchSpecA(name.c_str(), pattern.c_str()) != FALSE;
}

namespace {

// A variable's value; empty when it is unset or set to nothing (an empty
// variable counts as unset: "%CACHE%\\x" must not become "\\x").
std::wstring Variable(const std::wstring& name) {
    std::wstring value(64, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length = GetEnvironmentVariableW(name.c_str(), &value[0], static_cast<DWORD>(value.size()));
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.assign(length + 1, L'\0');  // it may grow between two calls
    }
    return {};
}

}  // namespace

// Expanded in UTF-16 and handed out only if the code page spells the result
// exactly: the ANSI expansion best-fits, so a profile folder named with
// characters outside the code page would expand to another folder's path.
// Such a text is left unexpanded (and names no folder).
std::string Environment::Expand(const std::string& text) {
    const std::wstring wide = fendrel::win32::WideFromNarrow(text.data(), text.size());
    if (wide.empty())
        return text;
    std::wstring out;
    for (std::size_t at = 0; at < wide.size();) {
        const std::size_t open = wide.find(L'%', at);
        const std::size_t close = open == std::wstring::npos ? open : wide.find(L'%', open + 1);
        if (close == std::wstring::npos) {
            out.append(wide, at, std::wstring::npos);
            break;
        }
        out.append(wide, at, open - at);
        const std::wstring value = close > open + 1 ? Variable(wide.substr(open + 1, close - open - 1)) : L"";
        if (value.empty())
            out.append(wide, open, close - open + 1);  // kept whole; scanning goes on after it
        else
            out += value;
        at = close + 1;
    }
    std::string narrow;
    if (fendrel::win32::ExactNarrow(out, narrow))
        return narrow;
    Logger_WarnF("fendrel/fsops", __LINE__, "left unexpanded, the code page cannot spell its value: %s", text.c_str());
    return text;
}

bool Disks::List(std::vector<std::string>& roots) {
    roots.clear();
    std::string buffer(256, '\0');
    for (;;) {
        const DWORD length = GetLogicalDriveStringsA(static_cast<DWORD>(buffer.size()), &buffer[0]);
        if (length == 0)
            return false;
        if (length < buffer.size())
            break;
        buffer.assign(length + 1, '\0');
    }
    // "C:\\\0D:\\\0\0": each drive gives its first two characters.
    for (const char* drive = buffer.c_str(); *drive != '\0'; drive += std::strlen(drive) + 1)
        roots.emplace_back(drive, std::min<std::size_t>(2, std::strlen(drive)));
    return true;
}

std::string Profile::ReadString(const std::string& file, const std::string& section, const std::string& key) {
    using fendrel::win32::WideFromNarrow;
    const std::wstring wideFile = WideFromNarrow(file.data(), file.size());
    const std::wstring wideSection = WideFromNarrow(section.data(), section.size());
    const std::wstring wideKey = WideFromNarrow(key.data(), key.size());
    std::wstring buffer(256, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetPrivateProfileStringW(wideSection.c_str(), wideKey.c_str(), L"", &buffer[0], size,
                                                      wideFile.c_str());
        // size - 1 means the value was cut to fit.
        if (length + 1 < size || size >= (1u << 24)) {
            buffer.resize(length);
            break;
        }
        buffer.assign(static_cast<std::size_t>(size) * 2, L'\0');
    }
    // A value (often a path) the code page cannot spell exactly is no value:
    // its best-fit spelling would name something else.
    std::string value;
    return fendrel::win32::ExactNarrow(buffer, value) ? value : std::string();
}

std::vector<Disks::Space> Disks::FixedSpaces() {
    std::vector<Space> spaces;
    const DWORD drives = GetLogicalDrives();
    for (int letter = 0; letter < 26; ++letter) {
        if ((drives & (1u << letter)) == 0)
            continue;
        const std::string root = std::string(1, static_cast<char>('A' + letter)) + ":\\";
        ULARGE_INTEGER available{}, total{}, free{};
        if (!GetDiskFreeSpaceExA(root.c_str(), &available, &total, &free))
            continue;
        if (GetDriveTypeA(root.c_str()) != DRIVE_FIXED)
            continue;
        spaces.push_back({root, total.QuadPart, free.QuadPart});
    }
    return spaces;
}

std::string Disks::VolumeOf(const std::string& path) {
    if (path.empty())
        return {};
    char root[MAX_PATH + 1] = {};
    if (!GetVolumePathNameA(path.c_str(), root, MAX_PATH))
        return {};
    return root;
}

std::vector<std::string> Disks::FixedRoots(std::string& systemDrive) {
    wchar_t folder[MAX_PATH] = {};
    systemDrive.clear();
    if (GetWindowsDirectoryW(folder, MAX_PATH) != 0 && folder[0] >= L'A' && folder[0] <= L'Z') {
        systemDrive = std::string(1, static_cast<char>(folder[0]));
    } else if (SUCCEEDED(SHGetFolderPathW(nullptr, 36 /* CSIDL_WINDOWS */, nullptr, 0, folder)) &&
               folder[0] >= L'A' && folder[0] <= L'Z') {
        systemDrive = std::string(1, static_cast<char>(folder[0]));
    }
    std::vector<std::string> roots;
    wchar_t strings[260] = {};
    const DWORD length = GetLogicalDriveStringsW(260, strings);
    for (const wchar_t* root = strings; length != 0 && length <= 260 && *root != L'\0'; root += wcslen(root) + 1) {
        if (GetDriveTypeW(root) == DRIVE_FIXED)
            roots.push_back(Utils::utf16ToUtf8(root));
    }
    return roots;
}
