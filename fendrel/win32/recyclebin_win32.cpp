#include "../recyclebin.h"

#include "../fsops.h"
#include "../hostservices.h"
#include "../logger.h"
#include "../utils.h"
#include "fileoperation.h"
#include "winhelpers.h"

#include <windows.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <set>
#include <string>
#include <vector>

using fendrel::win32::ComScope;
using fendrel::win32::Handle;
using fendrel::win32::RunFileOperation;
using fendrel::win32::ShellItemRef;

namespace {

// Silent, except that a file the bin cannot take (too large for it, or on a
// drive without one) is never destroyed unasked: the shell asks the user first.
constexpr FILEOP_FLAGS kRecycleFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI | FOF_WANTNUKEWARNING;

// File-system calls take long paths with the "\\?\" prefix; shell calls do not.
std::wstring Long(const std::wstring& path) {
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\')
        return L"\\\\?\\" + path;
    if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\' && path.compare(0, 4, L"\\\\?\\") != 0)
        return L"\\\\?\\UNC\\" + path.substr(2);
    return path;
}

RecycleBin::Result Failed(DWORD error, const std::string& what) {
    RecycleBin::Result result;
    result.error = static_cast<int>(error);
    result.reason = what + ": " + Utils::utf16ToUtf8(SystemInfo::ErrorText(error));
    return result;
}

std::uint64_t SizeOf(const WIN32_FILE_ATTRIBUTE_DATA& data) {
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Bytes of the files in a folder; links (reparse points) count as themselves
// and are never entered.
std::uint64_t FolderBytes(const std::wstring& folder) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileExW(Long(folder + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    std::uint64_t total = 0;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const bool folderEntry = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (folderEntry && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            total += FolderBytes(folder + L"\\" + name);
        else if (!folderEntry)
            total += (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return total;
}

// The recycle operation of the shell's file operation object; hr says why
// it did not run.
bool RecycleWithFileOperation(const std::wstring& path, HRESULT& hr) {
    ComScope com;
    ShellItemRef item;
    hr = RunFileOperation(kRecycleFlags | FOFX_RECYCLEONDELETE | FOFX_EARLYFAILURE, [&](IFileOperation& operation) {
        const HRESULT parsed = item.Parse(path);
        return SUCCEEDED(parsed) ? operation.DeleteItem(item.get(), nullptr) : parsed;
    });
    return SUCCEEDED(hr);
}

// The older shell call; its answer is a shell code, not always a system error.
bool RecycleWithOldShell(const std::wstring& path, int& code) {
    std::wstring list = path + L'\0';  // double-NUL terminated
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = list.c_str();
    op.fFlags = kRecycleFlags;
    code = SHFileOperationW(&op);
    if (code == 0 && op.fAnyOperationsAborted)
        code = ERROR_CANCELLED;
    return code == 0;
}

// The string form of this user's SID, the name of their folder in each bin.
std::wstring UserSid() {
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out()))
        return {};
    DWORD length = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &length);
    std::vector<std::uint8_t> buffer(length);
    if (length == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), length, &length))
        return {};
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return {};
    std::wstring sid = text;
    LocalFree(text);
    return sid;
}

// The bins of this user, one per fixed or removable drive that has one.
std::vector<std::wstring> BinFolders() {
    std::vector<std::wstring> bins;
    const std::wstring sid = UserSid();
    if (sid.empty()) {
        LOG_WARN("the user's SID is unknown, so no bin can be found (error %lu)", GetLastError());
        return bins;
    }
    wchar_t drives[512] = {};
    const DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(std::size(drives) - 1), drives);
    for (const wchar_t* drive = drives; length != 0 && *drive != L'\0'; drive += wcslen(drive) + 1) {
        const UINT type = GetDriveTypeW(drive);
        if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE)
            continue;
        const std::wstring bin = std::wstring(drive, 2) + L"\\$Recycle.Bin\\" + sid;
        const DWORD attributes = GetFileAttributesW(Long(bin).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            bins.push_back(bin);
    }
    return bins;
}

std::vector<std::uint8_t> ReadRecord(const std::wstring& path) {
    Handle file(CreateFileW(Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    LARGE_INTEGER size{};
    // A record is at most a few kilobytes; anything larger is not one.
    if (!file.valid() || !GetFileSizeEx(file.get(), &size) || size.QuadPart > 65536)
        return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
    DWORD read = 0;
    if (!bytes.empty() && !ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr))
        return {};
    bytes.resize(read);
    return bytes;
}

}  // namespace

bool RecycleBin::QuerySize(std::uint64_t& bytes) {
    bytes = 0;
    SHQUERYRBINFO info{};
    info.cbSize = sizeof(info);
    // No root path: the bins of all drives together.
    if (FAILED(SHQueryRecycleBinW(nullptr, &info)))
        return false;
    bytes = static_cast<std::uint64_t>(info.i64Size);
    return true;
}

bool RecycleBin::Empty() {
    const HRESULT hr = SHEmptyRecycleBinW(nullptr, nullptr, SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND);
    // Windows may report an already empty bin as E_UNEXPECTED; nothing is
    // left to delete, so that is success too. (Wine 8 answers S_OK for an
    // empty bin, and also S_OK while it leaves trashed folders in place.)
    return SUCCEEDED(hr) || hr == E_UNEXPECTED;
}

namespace {

bool Missing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Removes one bin item: a file (read-only too), or a folder with everything
// in it; a link (reparse point) goes as a link, never entered.
bool RemoveItem(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(Long(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Missing(GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return FileSystem::ForceDeleteFile(path);
    bool ok = true;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW data{};
        HANDLE find = FindFirstFileExW(Long(path + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                       nullptr, 0);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = data.cFileName;
                if (name != L"." && name != L"..")
                    ok = RemoveItem(path + L"\\" + name) && ok;
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
    }
    SetFileAttributesW(Long(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    return (RemoveDirectoryW(Long(path).c_str()) || Missing(GetLastError())) && ok;
}

// The $R item of a $I record path: the same name with R for I.
std::wstring ItemOf(const std::wstring& record) {
    std::wstring item = record;
    const std::size_t slash = item.find_last_of(L'\\');
    if (slash != std::wstring::npos && slash + 2 < item.size())
        item[slash + 2] = L'R';
    return item;
}

}  // namespace

bool RecycleBin::EmptyExcept(const KeepTest& keep, std::size_t* kept) {
    if (kept != nullptr)
        *kept = 0;
    if (!keep)
        return Empty();
    std::vector<Entry> entries;
    List(entries);
    std::vector<std::wstring> going;
    std::set<std::wstring> recorded;
    std::size_t staying = 0;
    for (const Entry& entry : entries) {
        const std::wstring record = Utils::utf8ToUtf16(entry.id);
        recorded.insert(ItemOf(record));
        if (keep(entry.originalPath))
            ++staying;
        else
            going.push_back(record);
    }
    // An item without a readable record: where it came from is unknown.
    for (const std::wstring& bin : BinFolders()) {
        WIN32_FIND_DATAW data{};
        HANDLE find = FindFirstFileExW(Long(bin + L"\\$R*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                       nullptr, 0);
        if (find == INVALID_HANDLE_VALUE)
            continue;
        do {
            const std::wstring item = bin + L"\\" + data.cFileName;
            if (recorded.count(item) == 0) {
                LOG_WARN_W(L"left in the recycle bin: %ls: its record is missing or unreadable, so the keep list "
                           L"cannot be checked", item.c_str());
                ++staying;
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    if (kept != nullptr)
        *kept = staying;
    if (staying == 0)
        return Empty();
    // The shell empties only whole bins: the other entries go one by one,
    // the item before its record, so a failure leaves a listed entry.
    bool ok = true;
    for (const std::wstring& record : going) {
        const bool gone = RemoveItem(ItemOf(record));
        if (gone && !FileSystem::ForceDeleteFile(record) && !Missing(static_cast<DWORD>(FileSystem::LastError())))
            LOG_WARN_W(L"bin record %ls stays: error %d", record.c_str(), FileSystem::LastError());
        if (!gone)
            LOG_WARN_W(L"not deleted from the recycle bin: %ls", ItemOf(record).c_str());
        ok = gone && ok;
    }
    LOG_INFO("recycle bin emptied entry by entry: %u entries stay (keep list or no record), %u deleted",
             static_cast<unsigned>(staying), static_cast<unsigned>(going.size()));
    // Tell the shell its bins changed, as emptying through it does.
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW | SHCNF_FLUSHNOWAIT, nullptr, nullptr);
    return ok;
}

RecycleBin::Result RecycleBin::MoveToBin(const std::wstring& path) {
    // The shell takes plain absolute paths only.
    if (path.size() < 3 || path.compare(0, 4, L"\\\\?\\") == 0 ||
        !((path[1] == L':' && path[2] == L'\\') || (path[0] == L'\\' && path[1] == L'\\')))
        return Failed(ERROR_INVALID_NAME, "not an absolute path");
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(Long(path).c_str(), GetFileExInfoStandard, &data))
        return Failed(GetLastError(), "cannot reach the file");
    const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                        !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    const std::uint64_t bytes = folder ? FolderBytes(path) : (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : SizeOf(data);

    HRESULT hr = S_OK;
    if (!RecycleWithFileOperation(path, hr)) {
        if (hr != E_NOTIMPL && hr != REGDB_E_CLASSNOTREG && hr != CO_E_NOTINITIALIZED) {
            Result result;
            result.error = static_cast<int>(hr);
            result.reason = "the shell did not recycle the file: " + Utils::utf16ToUtf8(Utils::hresultToWString(hr));
            return result;
        }
        Logger_InfoWF(__FILE__, __LINE__, L"IFileOperation cannot run (0x%08lX); recycling with SHFileOperationW",
                      static_cast<unsigned long>(hr));
        int code = 0;
        if (!RecycleWithOldShell(path, code)) {
            Result result;
            result.error = code;
            result.reason = "the shell did not recycle the file (code " + std::to_string(code) + ")";
            return result;
        }
    }
    // The shell's answer alone is not proof: the file must be gone.
    if (GetFileAttributesW(Long(path).c_str()) != INVALID_FILE_ATTRIBUTES)
        return Failed(ERROR_ACCESS_DENIED, "the shell answered success but the file is still there");
    Result result;
    result.done = true;
    result.bytes = bytes;
    return result;
}

RecycleBin::Result RecycleBin::DeletePermanently(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(Long(path).c_str(), GetFileExInfoStandard, &data))
        return Failed(GetLastError(), "cannot reach the file");
    if (!FileSystem::ForceDeleteFile(path))
        return Failed(static_cast<DWORD>(FileSystem::LastError()), "cannot delete the file");
    Result result;
    result.done = true;
    result.bytes = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : SizeOf(data);
    return result;
}

bool RecycleBin::List(std::vector<Entry>& entries) {
    entries.clear();
    for (const std::wstring& bin : BinFolders()) {
        WIN32_FIND_DATAW data{};
        HANDLE find = FindFirstFileExW(Long(bin + L"\\$I*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                       nullptr, 0);
        if (find == INVALID_HANDLE_VALUE)
            continue;
        do {
            if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
                continue;
            const std::wstring record = bin + L"\\" + data.cFileName;
            Entry entry;
            if (!recyclebin::ParseRecycleRecord(ReadRecord(record), entry.originalPath, entry.size, entry.deletedAt)) {
                Logger_WarnWF(__FILE__, __LINE__, L"skipped a malformed bin record %ls", record.c_str());
                continue;
            }
            // The item itself is the $R file of the same name; without it
            // the record describes nothing.
            std::wstring item = record;
            item[bin.size() + 2] = L'R';
            if (GetFileAttributesW(Long(item).c_str()) == INVALID_FILE_ATTRIBUTES)
                continue;
            entry.id = Utils::utf16ToUtf8(record);
            entries.push_back(std::move(entry));
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    return true;
}
