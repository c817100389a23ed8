// Windows folder services: mount-point reparse points through
// DeviceIoControl, the shell's file operation for tree copies (with the older
// SHFileOperationW where IFileOperation cannot run), own walks that never
// enter a reparse point, the shell's known folders and the profile functions.
#include "../folderops.h"

#include "../file.h"
#include "../logger.h"
#include "../utils.h"
#include "fileoperation.h"
#include "winhelpers.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <winioctl.h>

#include <cstddef>
#include <map>
#include <vector>

using fendrel::win32::ComScope;
using fendrel::win32::Handle;
using fendrel::win32::RunFileOperation;
using fendrel::win32::ShellItemRef;
using fendrel::win32::Resolve;

namespace {

constexpr DWORD kMountPointTag = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT
constexpr DWORD kOperationFlags = 0x10100414;  // silent, no confirmation, no error UI, early failure, elevation
// Cap on the whole reparse buffer: CreateJunction refuses data that would exceed it, and
// JunctionTarget reads into a buffer of this size.
constexpr std::size_t kMaxReparse = 16 * 1024;

// The mount-point form of the reparse data (the SDK keeps it in a DDK header).
struct MountPointData {
    // The first three fields form the generic reparse header. dataLength counts the bytes that
    // follow them.
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    // The offsets are in bytes and count from the start of path. The lengths are in bytes and
    // leave out the terminating null.
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
    // Declared with one element but really as long as the buffer allows. The substitute and print
    // names are stored here back to back, each followed by a null.
    WCHAR path[1];
};
// Size of tag, dataLength and reserved (4 + 2 + 2). dataLength excludes these bytes.
constexpr std::size_t kReparseHeader = 8;
// Works out to 16 bytes here: the tag plus six WORDs before path.
constexpr std::size_t kMountPointHeader = offsetof(MountPointData, path);

// File-system calls take long paths with the "\\?\" prefix; shell calls do not.
std::wstring Long(const std::wstring& path) {
    // "C:\x" becomes "\\?\C:\x". A server path "\\srv\share" becomes "\\?\UNC\srv\share". Paths
    // already carrying "\\?\", and relative paths, are returned unchanged.
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\')
        return L"\\\\?\\" + path;
    if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\' && path.compare(0, 4, L"\\\\?\\") != 0)
        return L"\\\\?\\UNC\\" + path.substr(2);
    return path;
}

// Returns INVALID_FILE_ATTRIBUTES for a missing path, and GetLastError then tells why, which
// DeleteTree and RemovePartialCopy rely on.
DWORD Attributes(const std::wstring& path) {
    return GetFileAttributesW(Long(path).c_str());
}

// "C:\a\b" gives "C:\a" and "C:\a" gives "C:\". "C:\" gives itself, which is how callers detect
// the root. A path with no backslash gives an empty string.
std::wstring Parent(const std::wstring& path) {
    const auto at = path.find_last_of(L'\\');
    if (at == std::wstring::npos)
        return {};
    if (at == 2 && path[1] == L':')
        return path.substr(0, 3);
    return path.substr(0, at);
}

// Climbs toward the root until something exists, so volume and free-space queries work for folders
// not yet created. If nothing exists it stops at the root, or at an empty string when the path has
// no backslash.
std::wstring ExistingAncestor(std::wstring path) {
    while (!path.empty() && Attributes(path) == INVALID_FILE_ATTRIBUTES) {
        const std::wstring parent = Parent(path);
        if (parent == path)
            break;
        path = parent;
    }
    return path;
}

// Returns false when the listing cannot start or when visit returns false to stop early. The "."
// and ".." entries never reach visit. FindExInfoBasic skips the short 8.3 names, which nothing
// here uses.
template <typename Visit>
bool ForEachEntry(const std::wstring& folder, Visit visit) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileExW(Long(folder + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    do {
        if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0)
            continue;
        if (!visit(data)) {
            ok = false;
            break;
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return ok;
}

// Reparse points are counted as files with zero bytes and are never entered, so a junction into
// another tree adds nothing of that tree. The tally is marked incomplete when a folder cannot be
// listed for any reason other than ERROR_FILE_NOT_FOUND.
void MeasureInto(const std::wstring& folder, FolderOps::Tally& tally) {
    const bool listed = ForEachEntry(folder, [&](const WIN32_FIND_DATAW& data) {
        const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (directory && !reparse) {
            MeasureInto(folder + L"\\" + data.cFileName, tally);
        } else {
            // Example: nFileSizeHigh 1 and nFileSizeLow 16 give 4294967312 bytes.
            ++tally.files;
            if (!reparse)
                tally.bytes += (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        }
        return true;
    });
    if (!listed && GetLastError() != ERROR_FILE_NOT_FOUND)
        tally.complete = false;
}

// Empties the folder but leaves the folder itself. A failed entry is logged and the walk goes on,
// so as much as possible is removed, and the result is false if anything stayed.
bool DeleteInside(const std::wstring& folder) {
    bool ok = true;
    const bool listed = ForEachEntry(folder, [&](const WIN32_FIND_DATAW& data) {
        const std::wstring path = folder + L"\\" + data.cFileName;
        const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // DeleteFileW refuses read-only files, so the flag is cleared first.
        if (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesW(Long(path).c_str(), data.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
        if (directory) {
            // A junction or directory link goes by itself, its target stays.
            if (!reparse && !DeleteInside(path)) {
                ok = false;
                // Returning true keeps the walk going over the siblings. The subfolder is not
                // removed, because it still holds entries.
                return true;
            }
            if (!RemoveDirectoryW(Long(path).c_str())) {
                Logger_WarnWF(__FILE__, __LINE__, L"cannot remove the folder %ls (%lu)", path.c_str(), GetLastError());
                ok = false;
            }
            return true;
        }
        if (!DeleteFileW(Long(path).c_str())) {
            Logger_WarnWF(__FILE__, __LINE__, L"cannot remove %ls (%lu)", path.c_str(), GetLastError());
            ok = false;
        }
        return true;
    });
    // The visitor never stops the walk, so a false here means the listing could not start.
    if (!listed && GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_NO_MORE_FILES) {
        Logger_WarnWF(__FILE__, __LINE__, L"cannot list %ls (%lu)", folder.c_str(), GetLastError());
        return false;
    }
    return ok;
}

// Removes from the copy what has a counterpart in the original (which may
// be empty: none). True when everything went.
bool RemoveCopiedInside(const std::wstring& copy, const std::wstring& original) {
    bool all = true;
    // A copied folder keeps its contents unless both sides show the same entry.
    ForEachEntry(copy, [&](const WIN32_FIND_DATAW& data) {
        const std::wstring path = copy + L"\\" + data.cFileName;
        const std::wstring twinPath = original.empty() ? std::wstring() : original + L"\\" + data.cFileName;
        WIN32_FILE_ATTRIBUTE_DATA twin{};
        const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // A twin counts only when the original has an entry of the same name and the same kind,
        // file or folder.
        const bool hasTwin = !twinPath.empty() &&
                             GetFileAttributesExW(Long(twinPath).c_str(), GetFileExInfoStandard, &twin) &&
                             ((twin.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == directory;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesW(Long(path).c_str(), data.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
        if (directory) {
            // A folder with no twin is still walked, with an empty original, so its empty
            // subfolders go but its files stay. A junction in the copy is removed as a link
            // without being entered.
            if (!reparse && !RemoveCopiedInside(path, hasTwin ? twinPath : std::wstring())) {
                all = false;
                return true;
            }
            if (!RemoveDirectoryW(Long(path).c_str())) {
                Logger_WarnWF(__FILE__, __LINE__, L"cannot remove the folder %ls (%lu)", path.c_str(), GetLastError());
                all = false;
            }
            return true;
        }
        const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        const std::uint64_t twinSize = (static_cast<std::uint64_t>(twin.nFileSizeHigh) << 32) | twin.nFileSizeLow;
        // Without a twin, twin stays zeroed. A file larger than its twin is not a truncated copy
        // of it, so it stays. Example: a copy of 500 bytes against an original of 800 is removed,
        // but one of 900 stays.
        if (hasTwin && size <= twinSize) {
            if (!DeleteFileW(Long(path).c_str())) {
                Logger_WarnWF(__FILE__, __LINE__, L"cannot remove %ls (%lu)", path.c_str(), GetLastError());
                all = false;
            }
        } else {
            Logger_WarnWF(__FILE__, __LINE__, L"%ls is no part of the copy and stays", path.c_str());
            // A kept file makes the removal of its folder fail later, and the whole result becomes
            // false.
            all = false;
        }
        return true;
    });
    return all;
}

// hr is handed back so that CopyTree can tell an operation that cannot run from one that ran and
// failed. The COM scope covers the whole call.
bool CopyWithShellOperation(const std::wstring& from, const std::wstring& to, HRESULT& hr) {
    ComScope com;
    ShellItemRef source, parent;
    // With no backslash, npos + 1 wraps to 0 and leaf is the whole string. CopyItem copies from
    // into Parent(to) under this new name.
    const std::wstring leaf = to.substr(to.find_last_of(L'\\') + 1);
    hr = RunFileOperation(kOperationFlags, [&](IFileOperation& operation) {
        HRESULT queued = source.Parse(from);
        if (SUCCEEDED(queued))
            queued = parent.Parse(Parent(to));
        return SUCCEEDED(queued) ? operation.CopyItem(source.get(), parent.get(), leaf.c_str(), nullptr) : queued;
    });
    return SUCCEEDED(hr);
}

bool CopyWithOldShell(const std::wstring& from, const std::wstring& to) {
    // Appending L'\0' puts one null inside the string, and c_str adds the second.
    std::wstring fromList = from + L'\0';  // double-null terminated lists
    std::wstring toList = to + L'\0';
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_COPY;
    op.pFrom = fromList.c_str();
    op.pTo = toList.c_str();
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_NOCONFIRMMKDIR;
    const int result = SHFileOperationW(&op);
    // A zero result can still come with an aborted operation, so both are checked.
    if (result != 0 || op.fAnyOperationsAborted) {
        Logger_WarnWF(__FILE__, __LINE__, L"SHFileOperationW could not copy %ls to %ls (%d)", from.c_str(), to.c_str(),
                      result);
        return false;
    }
    return true;
}

bool ParseId(const std::wstring& folderId, GUID& id) {
    // Only braced GUID strings are accepted. A name without a brace is refused here instead of
    // being handed to CLSIDFromString.
    return !folderId.empty() && folderId[0] == L'{' && SUCCEEDED(CLSIDFromString(folderId.c_str(), &id));
}

std::wstring KnownPath(const std::wstring& folderId, DWORD flags) {
    GUID id{};
    if (!ParseId(folderId, id))
        return {};
    PWSTR path = nullptr;
    // flags come from the callers: 0 for the current location, default-path flags for DefaultPath.
    const HRESULT hr = SHGetKnownFolderPath(id, flags, nullptr, &path);
    std::wstring out = SUCCEEDED(hr) && path != nullptr ? std::wstring(path) : std::wstring();
    // Called on both success and failure, so the shell's buffer is always released.
    CoTaskMemFree(path);
    return out;
}

// Opens the path itself, never what a reparse point names.
Handle OpenReparse(const std::wstring& path, DWORD access) {
    // FILE_FLAG_BACKUP_SEMANTICS is needed to get a handle to a folder at all. The wide share mode
    // keeps others' open handles from blocking the open.
    return Handle(CreateFileW(Long(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr));
}

}  // namespace

// ------------------------------------------------------------------ FolderOps

FolderOps::Tally FolderOps::Measure(const std::wstring& folder) {
    Tally tally;
    // A missing path, a file or a junction yields zero counts marked incomplete.
    if (!IsDirectory(folder)) {
        tally.complete = false;
        return tally;
    }
    MeasureInto(folder, tally);
    return tally;
}

bool FolderOps::IsDirectory(const std::wstring& path) {
    const DWORD attributes = Attributes(path);
    // A junction has the directory flag too, but is deliberately not a directory here, so walks
    // and measures never follow it.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool FolderOps::IsLink(const std::wstring& path) {
    const DWORD attributes = Attributes(path);
    // True for any reparse point, file or folder, whatever its tag.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool FolderOps::IsEmptyDirectory(const std::wstring& path) {
    if (!IsDirectory(path))
        return false;
    bool empty = true;
    // Returning false at the first entry stops the listing at once.
    ForEachEntry(path, [&](const WIN32_FIND_DATAW&) {
        empty = false;
        return false;
    });
    return empty;
}

bool FolderOps::CreateFolder(const std::wstring& path) {
    // An existing folder is success, so repeated calls are harmless.
    if (IsDirectory(path))
        return true;
    const std::wstring parent = Parent(path);
    // Missing ancestors are made first, recursively. Recursion ends at the root, whose Parent is
    // itself, or at a name without a backslash.
    if (!parent.empty() && parent != path && !File::Exist(parent) && !CreateFolder(parent))
        return false;
    // A failed create still succeeds when the folder now exists, for example when another process
    // made it in the meantime.
    if (CreateDirectoryW(Long(path).c_str(), nullptr) || IsDirectory(path))
        return true;
    Logger_WarnWF(__FILE__, __LINE__, L"cannot create the folder %ls (%lu)", path.c_str(), GetLastError());
    return false;
}

bool FolderOps::SetHidden(const std::wstring& path) {
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    return SetFileAttributesW(Long(path).c_str(), attributes | FILE_ATTRIBUTE_HIDDEN) != FALSE;
}

// Resolves links in the longest existing head of the path and appends the part that does not exist
// yet. Example: for "C:\j\new\f", where C:\j is a junction to D:\d and "new" is missing, the head
// shrinks to "C:\j" with rest "new\f", and the result is "D:\d\new\f". Returns empty when no head
// opens.
std::wstring FolderOps::RealPath(const std::wstring& path) {
    std::wstring head = path;
    std::wstring rest;
    while (!head.empty()) {
        // Access 0 is enough to ask for the final path name. Without FILE_FLAG_OPEN_REPARSE_POINT
        // the open follows links, which is the point here.
        Handle file(CreateFileW(Long(head).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (file.valid()) {
            // 32768 characters covers the longest path the "\\?\" form allows.
            std::vector<wchar_t> buffer(32768);
            const DWORD n = GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            // When the buffer is too small the call returns the size it needs, which is not below
            // the buffer size, so that case falls through to the parent.
            if (n > 0 && n < buffer.size()) {
                std::wstring out(buffer.data(), n);
                if (out.compare(0, 8, L"\\\\?\\UNC\\") == 0)
                    out = L"\\\\" + out.substr(8);
                else if (out.compare(0, 4, L"\\\\?\\") == 0)
                    out = out.substr(4);
                if (!rest.empty())
                    out += (out.back() == L'\\' ? L"" : L"\\") + rest;
                return out;
            }
        }
        const std::wstring parent = Parent(head);
        if (parent.empty() || parent == head)
            return {};
        const std::wstring leaf = head.substr(head.find_last_of(L'\\') + 1);
        rest = rest.empty() ? leaf : leaf + L"\\" + rest;
        head = parent;
    }
    return {};
}

bool FolderOps::SameVolume(const std::wstring& a, const std::wstring& b) {
    wchar_t va[MAX_PATH + 1] = {}, vb[MAX_PATH + 1] = {};
    // Existing ancestors let a destination that is not yet made be compared by the volume it will
    // land on. The mount roots are compared ignoring case.
    if (!GetVolumePathNameW(ExistingAncestor(a).c_str(), va, MAX_PATH) ||
        !GetVolumePathNameW(ExistingAncestor(b).c_str(), vb, MAX_PATH))
        return false;
    return lstrcmpiW(va, vb) == 0;
}

std::int64_t FolderOps::FreeBytes(const std::wstring& path) {
    ULARGE_INTEGER available{};
    const std::wstring at = ExistingAncestor(path);
    // The bytes available to the caller are used, not the disk total.
    if (!GetDiskFreeSpaceExW(at.c_str(), &available, nullptr, nullptr)) {
        Logger_WarnWF(__FILE__, __LINE__, L"free space of %ls unknown (%lu)", at.c_str(), GetLastError());
        return -1;
    }
    // -1 means unknown, so callers must check for a negative result before comparing with a size.
    return static_cast<std::int64_t>(available.QuadPart);
}

bool FolderOps::Rename(const std::wstring& from, const std::wstring& to) {
    // Flags 0 mean an existing destination is never replaced and nothing is copied across volumes,
    // so a move to another volume fails here.
    if (MoveFileExW(Long(from).c_str(), Long(to).c_str(), 0))
        return true;
    Logger_WarnWF(__FILE__, __LINE__, L"cannot rename %ls to %ls (%lu)", from.c_str(), to.c_str(), GetLastError());
    return false;
}

bool FolderOps::CopyTree(const std::wstring& from, const std::wstring& to) {
    // An existing destination is refused so that a copy is never merged into it.
    if (File::Exist(to)) {
        Logger_WarnWF(__FILE__, __LINE__, L"cannot copy %ls: %ls exists", from.c_str(), to.c_str());
        return false;
    }
    HRESULT hr = S_OK;
    if (CopyWithShellOperation(from, to, hr))
        return true;
    // Only these three codes mean IFileOperation could not be used at all. Any other failure is a
    // real copy error, and a second attempt is not made.
    if (hr != E_NOTIMPL && hr != REGDB_E_CLASSNOTREG && hr != CO_E_NOTINITIALIZED) {
        Logger_WarnWF(__FILE__, __LINE__, L"the file operation could not copy %ls to %ls: %ls", from.c_str(),
                      to.c_str(), Utils::hresultToWString(hr).c_str());
        return false;
    }
    Logger_InfoWF(__FILE__, __LINE__, L"IFileOperation cannot run (0x%08lX); copying with SHFileOperationW",
                  static_cast<unsigned long>(hr));
    return CopyWithOldShell(from, to);
}

bool FolderOps::DeleteTree(const std::wstring& path) {
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(Long(path).c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    // Files and file links alike go through DeleteFileW.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (DeleteFileW(Long(path).c_str()))
            return true;
        Logger_WarnWF(__FILE__, __LINE__, L"cannot remove %ls (%lu)", path.c_str(), GetLastError());
        return false;
    }
    // A junction is not entered. RemoveDirectoryW then removes just the link, and its target keeps
    // its contents.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !DeleteInside(path))
        return false;
    if (RemoveDirectoryW(Long(path).c_str()))
        return true;
    Logger_WarnWF(__FILE__, __LINE__, L"cannot remove the folder %ls (%lu)", path.c_str(), GetLastError());
    return false;
}

bool FolderOps::RemovePartialCopy(const std::wstring& copy, const std::wstring& original) {
    const DWORD attributes = Attributes(copy);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    // Only a real folder is taken back. A junction here would lead the walk into another tree.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        Logger_WarnWF(__FILE__, __LINE__, L"%ls is no folder copy to take back", copy.c_str());
        return false;
    }
    // When the original is no real folder, nothing in the copy has a twin, so only empty folders
    // can go.
    if (!RemoveCopiedInside(copy, IsDirectory(original) ? original : std::wstring()))
        return false;
    if (RemoveDirectoryW(Long(copy).c_str()))
        return true;
    Logger_WarnWF(__FILE__, __LINE__, L"cannot remove the folder %ls (%lu)", copy.c_str(), GetLastError());
    return false;
}

bool FolderOps::CreateJunction(const std::wstring& path, const std::wstring& target) {
    // Records whether this call made the folder, so that a failure removes only a folder made
    // here.
    bool created = false;
    if (File::Exist(path)) {
        if (!IsEmptyDirectory(path)) {
            Logger_WarnWF(__FILE__, __LINE__, L"cannot put a junction at %ls: it is no empty folder", path.c_str());
            return false;
        }
    } else if (CreateDirectoryW(Long(path).c_str(), nullptr)) {
        created = true;
    } else {
        Logger_WarnWF(__FILE__, __LINE__, L"cannot create the folder %ls for a junction (%lu)", path.c_str(),
                      GetLastError());
        return false;
    }
    const std::wstring substitute = L"\\??\\" + target;
    // Example: target "C:\Data" (7 characters) gives a substitute of 11 characters and pathBytes
    // (11+1+7+1)*2 = 40. The buffer is then 56 bytes, dataLength 48, substituteLength 22,
    // printOffset 24 and printLength 14.
    const std::size_t pathBytes = (substitute.size() + 1 + target.size() + 1) * sizeof(WCHAR);
    std::vector<BYTE> buffer(kMountPointHeader + pathBytes);
    auto* data = reinterpret_cast<MountPointData*>(buffer.data());
    data->tag = kMountPointTag;
    data->dataLength = static_cast<WORD>(kMountPointHeader - kReparseHeader + pathBytes);
    data->substituteOffset = 0;
    data->substituteLength = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
    data->printOffset = static_cast<WORD>((substitute.size() + 1) * sizeof(WCHAR));
    data->printLength = static_cast<WORD>(target.size() * sizeof(WCHAR));
    memcpy(data->path, substitute.c_str(), (substitute.size() + 1) * sizeof(WCHAR));
    memcpy(data->path + substitute.size() + 1, target.c_str(), (target.size() + 1) * sizeof(WCHAR));

    DWORD error = ERROR_SUCCESS;
    // Data over the cap is refused before any handle is opened.
    if (buffer.size() > kMaxReparse) {
        error = ERROR_FILENAME_EXCED_RANGE;
    } else {
        Handle file = OpenReparse(path, GENERIC_WRITE);
        DWORD returned = 0;
        if (!file.valid() || !DeviceIoControl(file.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                                              static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr))
            error = GetLastError();
    }
    if (error == ERROR_SUCCESS)
        return true;
    // A folder that existed before, empty, is left in place.
    if (created)
        RemoveDirectoryW(Long(path).c_str());
    Logger_WarnWF(__FILE__, __LINE__, L"cannot make the junction %ls -> %ls (%lu)", path.c_str(), target.c_str(),
                  error);
    return false;
}

bool FolderOps::DeleteJunction(const std::wstring& path) {
    Handle file = OpenReparse(path, GENERIC_WRITE);
    // For this tag the delete call needs only the header with the tag set, and its size is the
    // header size. The folder itself stays, now plain and empty.
    REPARSE_GUID_DATA_BUFFER header{};
    header.ReparseTag = kMountPointTag;
    DWORD returned = 0;
    if (file.valid() && DeviceIoControl(file.get(), FSCTL_DELETE_REPARSE_POINT, &header,
                                        REPARSE_GUID_DATA_BUFFER_HEADER_SIZE, nullptr, 0, &returned, nullptr))
        return true;
    Logger_WarnWF(__FILE__, __LINE__, L"cannot remove the junction %ls (%lu)", path.c_str(), GetLastError());
    return false;
}

std::wstring FolderOps::JunctionTarget(const std::wstring& path) {
    // The cheap attribute check skips the open for plain paths.
    if (!IsLink(path))
        return {};
    Handle file = OpenReparse(path, 0);
    if (!file.valid())
        return {};
    std::vector<BYTE> buffer(kMaxReparse);
    DWORD returned = 0;
    if (!DeviceIoControl(file.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &returned, nullptr) ||
        returned < kMountPointHeader)
        return {};
    const auto* data = reinterpret_cast<const MountPointData*>(buffer.data());
    // Other reparse tags, such as symbolic links, yield empty. The bounds check keeps the copy
    // inside the bytes actually returned.
    if (data->tag != kMountPointTag ||
        kMountPointHeader + data->substituteOffset + data->substituteLength > returned)
        return {};
    std::wstring target(data->path + data->substituteOffset / sizeof(WCHAR), data->substituteLength / sizeof(WCHAR));
    if (target.compare(0, 4, L"\\??\\") == 0)
        target = target.substr(4);
    return target;
}

bool FolderOps::IsJunction(const std::wstring& path) {
    // Only mount-point reparse points with a readable target count, so a symbolic link to a folder
    // gives false.
    return !JunctionTarget(path).empty();
}

int FolderOps::RemoveStaleTemporaries(const std::wstring&, int) {
    // Always reports zero. Nothing is removed here.
    return 0;
}

// ----------------------------------------------------------- KnownFolderPaths

std::wstring KnownFolderPaths::Path(const std::wstring& folderId) {
    return KnownPath(folderId, 0);
}

std::wstring KnownFolderPaths::DefaultPath(const std::wstring& folderId) {
    // These flags ask for the location the folder has by default, not a redirected one.
    std::wstring path = KnownPath(folderId, KF_FLAG_DEFAULT_PATH | KF_FLAG_NOT_PARENT_RELATIVE);
    if (!path.empty())
        return path;
    // Shells without the default-path flags (Wine among them): the folder's
    // definition names its parent folder and its path relative to it.
    GUID id{};
    if (!ParseId(folderId, id))
        return {};
    ComScope com;
    IKnownFolderManager* manager = nullptr;
    IKnownFolder* folder = nullptr;
    KNOWNFOLDER_DEFINITION definition{};
    bool defined = false;
    if (SUCCEEDED(CoCreateInstance(CLSID_KnownFolderManager, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&manager))) &&
        SUCCEEDED(manager->GetFolder(id, &folder)) && SUCCEEDED(folder->GetFolderDefinition(&definition))) {
        defined = true;
        // Only a definition with both a parent id and a relative path gives a location. Example:
        // parent "C:\P" and relative path "R" give "C:\P\R".
        if (definition.pszRelativePath != nullptr && definition.fidParent != GUID_NULL) {
            PWSTR parent = nullptr;
            if (SUCCEEDED(SHGetKnownFolderPath(definition.fidParent, 0, nullptr, &parent)) && parent != nullptr)
                path = std::wstring(parent) + L"\\" + definition.pszRelativePath;
            CoTaskMemFree(parent);
        }
    }
    // The definition's fields are freed only when GetFolderDefinition filled them.
    if (defined)
        FreeKnownFolderDefinitionFields(&definition);
    if (folder)
        folder->Release();
    if (manager)
        manager->Release();
    if (path.empty())
        Logger_WarnWF(__FILE__, __LINE__, L"the shell knows no default location of %ls", folderId.c_str());
    else
        Logger_InfoWF(__FILE__, __LINE__, L"default location of %ls taken from its definition: %ls",
                      folderId.c_str(), path.c_str());
    return path;
}

bool KnownFolderPaths::SetPath(const std::wstring& folderId, const std::wstring& path) {
    GUID id{};
    if (!ParseId(folderId, id)) {
        Logger_WarnWF(__FILE__, __LINE__, L"%ls is no folder id", folderId.c_str());
        return false;
    }
    using SetFunction = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PCWSTR);
    // Resolved at run time, so that shells lacking this export fall back to the COM interface
    // instead of failing to load.
    if (auto set = Resolve<SetFunction>(L"shell32.dll", "SHSetKnownFolderPath")) {
        const HRESULT hr = set(id, 0, nullptr, path.c_str());
        if (SUCCEEDED(hr))
            return true;
        Logger_WarnWF(__FILE__, __LINE__, L"SHSetKnownFolderPath %ls -> %ls: %ls", folderId.c_str(), path.c_str(),
                      Utils::hresultToWString(hr).c_str());
        return false;
    }
    Logger_InfoWF(__FILE__, __LINE__, L"shell32 has no SHSetKnownFolderPath; using IKnownFolder::SetPath");
    ComScope com;
    IKnownFolderManager* manager = nullptr;
    // hr carries the first failure through each step, and that failure is the one logged.
    HRESULT hr = CoCreateInstance(CLSID_KnownFolderManager, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&manager));
    IKnownFolder* folder = nullptr;
    if (SUCCEEDED(hr))
        hr = manager->GetFolder(id, &folder);
    if (SUCCEEDED(hr))
        hr = folder->SetPath(0, path.c_str());
    if (folder)
        folder->Release();
    if (manager)
        manager->Release();
    if (SUCCEEDED(hr))
        return true;
    Logger_WarnWF(__FILE__, __LINE__, L"IKnownFolder::SetPath %ls -> %ls: %ls", folderId.c_str(), path.c_str(),
                  Utils::hresultToWString(hr).c_str());
    return false;
}

std::wstring KnownFolderPaths::SettingsFile() {
    // Always empty here.
    return {};
}

std::wstring KnownFolderPaths::DisplayName(const std::wstring& folderId) {
    GUID id{};
    if (!ParseId(folderId, id))
        return {};
    ComScope com;
    IShellItem* item = nullptr;
    std::wstring out;
    // Gives the shell's localized name for the folder, or empty when it cannot be had.
    if (SUCCEEDED(SHGetKnownFolderItem(id, KF_FLAG_DEFAULT, nullptr, IID_PPV_ARGS(&item)))) {
        PWSTR name = nullptr;
        if (SUCCEEDED(item->GetDisplayName(SIGDN_NORMALDISPLAY, &name)) && name != nullptr)
            out = name;
        CoTaskMemFree(name);
        item->Release();
    }
    return out;
}

// ----------------------------------------------------------------- RecordFile

bool RecordFile::ReadSection(const std::wstring& file, const std::wstring& section, Pairs& pairs) {
    // pairs starts empty, so a missing file or section leaves nothing behind.
    pairs.clear();
    if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES)
        return false;
    // A section of any length: grow until the text fits.
    std::vector<wchar_t> buffer(4096);
    DWORD n = 0;
    for (;;) {
        n = GetPrivateProfileSectionW(section.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()), file.c_str());
        // When the text does not fit, GetPrivateProfileSectionW returns the size minus 2, so only
        // a smaller count proves a full read. Example: 4096 characters grow to 16384, then 65536
        // and beyond, up to 1<<26 characters, where the loop stops.
        if (n + 2 < buffer.size() || buffer.size() >= (1u << 26))
            break;
        buffer.resize(buffer.size() * 4);
    }
    std::map<std::wstring, std::size_t> index;
    // The text is a list of null-terminated "key=value" lines ending at an empty one.
    for (const wchar_t* line = buffer.data(); line < buffer.data() + n && *line != 0; line += wcslen(line) + 1) {
        const std::wstring text = line;
        const auto eq = text.find(L'=');
        // Lines without '=' are skipped.
        if (eq == std::wstring::npos)
            continue;
        const std::wstring key = text.substr(0, eq);
        auto found = index.find(key);
        if (found != index.end()) {
            // A repeated key keeps its first position but takes the last value.
            pairs[found->second].second = text.substr(eq + 1);
        } else {
            index[key] = pairs.size();
            pairs.emplace_back(key, text.substr(eq + 1));
        }
    }
    return true;
}

bool RecordFile::WriteSections(const std::wstring& file,
                               const std::vector<std::pair<std::wstring, Pairs>>& sections) {
    bool ok = true;
    for (const auto& section : sections) {
        // A null key deletes the whole section first, so the written pairs replace it rather than
        // merge with old keys.
        WritePrivateProfileStringW(section.first.c_str(), nullptr, nullptr, file.c_str());
        for (const auto& pair : section.second) {
            if (!WritePrivateProfileStringW(section.first.c_str(), pair.first.c_str(), pair.second.c_str(),
                                            file.c_str()))
                ok = false;
        }
    }
    // Only the last error is logged, though several writes may have failed.
    if (!ok)
        Logger_WarnWF(__FILE__, __LINE__, L"cannot write %ls (%lu)", file.c_str(), GetLastError());
    return ok;
}
