// File on Windows: the wide (W) file, shell and dialog functions. Buffers are
// sized from what the system reports, so long paths are not cut off.
#include "../file.h"

#include "../logger.h"
#include "../utils.h"

#include "winhelpers.h"

#include <algorithm>

#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace {

// readFile refuses files of this size or more.
constexpr std::uint64_t k4GiB = 1ull << 32;

using fendrel::win32::ComScope;
using fendrel::win32::Handle;

// Entries matching a search pattern; false when nothing matches or the
// folder cannot be read.
template <typename Visit>
bool FindEach(const std::wstring& pattern, Visit visit) {
    WIN32_FIND_DATAW data;
    // FindExInfoBasic leaves out the short 8.3 names; "." and ".." reach the visitor like any
    // other match.
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return false;
    }
    // A do-while because FindFirstFileExW already delivered the first match.
    do {
        visit(data);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return true;
}

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// The file-open dialog's class, spelled out so that no extra import library is needed.
const CLSID kFileOpenDialog = {0xDC1C5A9C, 0xE88A, 0x4DDE, {0xA5, 0xA1, 0x60, 0xF8, 0x2A, 0x20, 0xAE, 0xF7}};

// available turns false only when the dialog object cannot be created; a cancelled or failed pick
// leaves it true and returns empty, so the caller does not fall back to the older browser.
std::wstring PickFolderWithFileDialog(HWND owner, bool& available) {
    IFileOpenDialog* dialog = nullptr;
    available = SUCCEEDED(CoCreateInstance(kFileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)));
    if (!available) {
        return {};
    }
    std::wstring result;
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // Keeps the default options and adds folder picking; FOS_FORCEFILESYSTEM limits choices to
    // items with a file-system path, which GetDisplayName below needs.
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
    IShellItem* item = nullptr;
    if (SUCCEEDED(dialog->Show(owner)) && SUCCEEDED(dialog->GetResult(&item))) {
        PWSTR path = nullptr;
        if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
            result = path;
            CoTaskMemFree(path);
        }
        item->Release();
    }
    dialog->Release();
    return result;
}

// Empty on cancel or when the chosen item has no file-system path.
std::wstring PickFolderWithBrowser(HWND owner) {
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.lpszTitle = L"Please, select a folder";
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
    if (item == nullptr) {
        return {};
    }
    // 32768 units hold the longest path the system accepts; after the call the string is cut at
    // the first NUL.
    std::wstring path(32768, L'\0');
    const bool ok = SHGetPathFromIDListEx(item, &path[0], static_cast<DWORD>(path.size()), GPFIDL_DEFAULT) != FALSE;
    CoTaskMemFree(item);
    if (!ok) {
        return {};
    }
    path.resize(wcslen(path.c_str()));
    return path;
}

}  // namespace

// Path of the running executable. A cut-off result returns exactly the buffer size, so n equal to
// the size means retry with double: 260, then 520, until n comes back smaller.
std::wstring File::FullPath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return {};
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);  // cut off: try a bigger buffer
    }
}

std::wstring File::TempPath() {
    // With no buffer the call returns the length needed including the NUL; the second call returns
    // the length without it, so n must come back below needed.
    const DWORD needed = GetTempPathW(0, nullptr);
    if (needed == 0) {
        return {};
    }
    std::wstring buffer(needed, L'\0');
    const DWORD n = GetTempPathW(needed, &buffer[0]);
    if (n == 0 || n >= needed) {
        return {};
    }
    buffer.resize(n);
    return buffer;
}

bool File::Exist(const std::wstring& path) {
    if (path.empty())
        return false;
    // A folder counts as well as a file.
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    // An absolute path past MAX_PATH is looked at in its "\\?\" form, which
    // takes backslashes only and no "." or ".." parts.
    if (path.size() < MAX_PATH || path.find(L'/') != std::wstring::npos || path.compare(0, 4, L"\\\\?\\") == 0)
        return false;
    // Only drive-absolute "X:\..." and UNC "\\srv\..." paths get a long form; relative or
    // drive-relative paths past MAX_PATH report false.
    std::wstring longForm;
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\')
        longForm = L"\\\\?\\" + path;
    else if (path.compare(0, 2, L"\\\\") == 0)
        longForm = L"\\\\?\\UNC\\" + path.substr(2);
    else
        return false;
    return GetFileAttributesW(longForm.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The narrow overload has no long-path retry.
bool File::Exist(const std::string& path) {
    return !path.empty() && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// -1 for an empty path, a missing file or a folder; otherwise high 1 and low 5 give 4294967301.
std::int64_t File::BytesSize64(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return -1;
    }
    return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Example "C:\a\b": tries "C:" (fails), then "C:\a", then "C:\a\b"; folders that already exist
// just make CreateDirectoryW fail.
bool File::CreateDeepDirectory(const std::wstring& path) {
    if (path.size() < 3) {
        return false;  // "C:" and the like name no folder to create
    }
    // Each prefix that ends before a separator, from the root down. Prefixes
    // that are no folder ("C:", "\\server", "\\?") simply fail; the final
    // check decides.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || IsSeparator(path[i])) {
            // Skips prefixes ending in a separator, so doubled or trailing separators do not
            // repeat the previous attempt.
            if (!IsSeparator(path[i - 1])) {
                CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
            }
        }
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // True only when the full path ends up as a folder, whether created now or already there.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Counts matches that are not folders; -1 means FindEach matched nothing, so a pattern matching
// only folders gives 0.
int File::CountFileInDir(const std::wstring& pattern) {
    int files = 0;
    const bool any = FindEach(pattern, [&](const WIN32_FIND_DATAW& data) {
        files += (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : 1;
    });
    return any ? files : -1;
}

std::vector<std::wstring> File::ListDir(const std::wstring& pattern) {
    std::vector<std::wstring> names;
    // Names only, folders and dot entries included; empty both for no match and for an unreadable
    // folder.
    FindEach(pattern, [&](const WIN32_FIND_DATAW& data) { names.emplace_back(data.cFileName); });
    return names;
}

std::vector<std::wstring> File::GetFilesInDir(const std::wstring& folder) {
    // "C:\d" and "C:\d\" both give the prefix "C:\d\"; each result is prefix plus file name,
    // subfolders left out.
    const std::wstring prefix = !folder.empty() && IsSeparator(folder.back()) ? folder : folder + L'\\';
    std::vector<std::wstring> files;
    FindEach(prefix + L"*", [&](const WIN32_FIND_DATAW& data) {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            files.push_back(prefix + data.cFileName);
        }
    });
    return files;
}

bool File::Copy(const File& source, const std::wstring& destination, bool move) {
    // FALSE lets an existing destination be overwritten.
    if (!CopyFileW(source.Path().c_str(), destination.c_str(), FALSE)) {
        return false;
    }
    // A move is copy then delete; a failed delete is logged but the call still reports success,
    // since the copy exists.
    if (move && !DeleteFileW(source.Path().c_str())) {
        LOG_WARN("File::Copy: copied but could not remove the source (error %lu)", GetLastError());
    }
    return true;
}

bool File::Delete(const File& file) {
    return DeleteFileW(file.Path().c_str()) != FALSE;
}

std::vector<std::uint8_t> File::readFile(const std::wstring& path) {
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER size;
    // Sharing write and delete lets a file another program is writing still be read; an open or
    // size failure, or a size of 4 GiB or more, gives an empty vector.
    if (!file.valid() || !GetFileSizeEx(file.get(), &size) || static_cast<std::uint64_t>(size.QuadPart) >= k4GiB) {
        return {};
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size.QuadPart));
    std::size_t used = 0;
    while (used < data.size()) {
        // Each ReadFile asks at most 1 GiB so the count fits a DWORD.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - used, 1u << 30));
        DWORD n = 0;
        if (!ReadFile(file.get(), data.data() + used, chunk, &n, nullptr)) {
            return {};
        }
        if (n == 0) {
            break;  // shrank while being read
        }
        used += n;
    }
    // If the file shrank while being read, the vector is cut to the bytes actually read.
    data.resize(used);
    return data;
}

bool File::WriteBytes(const std::wstring& path, const std::string& bytes) {
    // CREATE_ALWAYS truncates an existing file; the answer comes from Close, so a failure there
    // also reports false.
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
    if (!file.valid()) {
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(file.get(), bytes.data() + done, chunk, &n, nullptr)) {
            return false;
        }
        // A short write continues from the new offset on the next pass.
        done += n;
    }
    return file.Close();
}

HINSTANCE File::OpenFileBySystem(const std::wstring& file, const std::vector<std::wstring>& arguments,
                                 int showCommand) {
    // Each argument is quoted and followed by a space: "a b" and "c" give "\"a b\" \"c\" ".
    std::wstring parameters;
    for (const auto& argument : arguments) {
        parameters += L"\"" + argument + L"\" ";
    }
    ComScope com;
    // ShellExecuteW's HINSTANCE is above 32 on success by that API's convention.
    return ShellExecuteW(nullptr, nullptr, file.c_str(), parameters.empty() ? nullptr : parameters.c_str(), nullptr,
                         showCommand);
}

bool File::OpenDirAndSelectFile(const std::wstring& path) {
    // ILCreateFromPathW parses backslashes, so forward slashes are turned first.
    std::wstring native = path;
    for (auto& c : native) {
        c = c == L'/' ? L'\\' : c;
    }
    ComScope com;
    PIDLIST_ABSOLUTE item = ILCreateFromPathW(native.c_str());
    if (item == nullptr) {
        return false;
    }
    const HRESULT hr = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    ILFree(item);
    if (FAILED(hr)) {
        LOG_WARN("OpenDirAndSelectFile: %s", Utils::utf16ToUtf8(Utils::hresultToWString(hr)).c_str());
    }
    return SUCCEEDED(hr);
}

bool File::CanChooseDirectory() {
    return true;
}

// The folder mode of the file-open dialog comes first; SHBrowseForFolderW is used only when that
// dialog cannot be created. ComScope holds COM for both.
std::wstring File::ChooseDirectory(HWND owner) {
    ComScope com;
    bool available = false;
    std::wstring path = PickFolderWithFileDialog(owner, available);
    if (!available) {
        LOG_INFO("ChooseDirectory: the file dialog is unavailable; using the folder browser");
        path = PickFolderWithBrowser(owner);
    }
    return path;
}

std::wstring File::SelectMultiFiles(HWND owner, const std::wstring& initialFolder, const std::wstring& filter,
                                    int filterIndex) {
    // The dialog wants "name\0pattern\0...\0\0"; callers that cannot carry a
    // NUL (the page) separate with "|".
    std::wstring filterPairs = filter;
    // A filter that already holds NULs is taken as it is.
    if (filterPairs.find(L'\0') == std::wstring::npos) {
        for (auto& c : filterPairs) {
            c = c == L'|' ? L'\0' : c;
        }
    }
    // Two NULs end the list even without a final separator: "Text|*.txt" becomes
    // "Text\0*.txt\0\0".
    filterPairs.append(2, L'\0');

    // All selected names share this fixed buffer; a selection too large for it makes the dialog
    // fail with an extended error, which is logged.
    std::vector<wchar_t> buffer(52000, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.empty() ? nullptr : filterPairs.c_str();
    dialog.nFilterIndex = static_cast<DWORD>(filterIndex);
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = static_cast<DWORD>(buffer.size());
    dialog.lpstrInitialDir = initialFolder.empty() ? nullptr : initialFolder.c_str();
    dialog.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&dialog)) {
        const DWORD error = CommDlgExtendedError();
        // Error 0 means the user cancelled; both cases return an empty string.
        if (error != 0) {
            LOG_WARN("SelectMultiFiles: dialog error 0x%lx", error);
        }
        return {};
    }
    // One file: its full path. Several: the folder, then each name, NUL-separated.
    const std::wstring first = buffer.data();
    const wchar_t* next = buffer.data() + first.size() + 1;
    // An empty string right after the first one means a single selection.
    if (*next == L'\0') {
        return first + L"\n";
    }
    // Example: "C:\d", "a.txt", "b.txt" give "C:\d\a.txt\nC:\d\b.txt\n"; a root such as "C:\"
    // already ends in a separator and gets none added.
    const std::wstring folder = IsSeparator(first.back()) ? first : first + L"\\";
    std::wstring result;
    while (*next != L'\0') {
        const std::wstring name = next;
        result += folder + name + L"\n";
        next += name.size() + 1;
    }
    return result;
}
