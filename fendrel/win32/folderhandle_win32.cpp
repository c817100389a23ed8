// FolderHandle on Windows: native file handles from ntdll (resolved at run
// time, as the fast listing does). Every child is opened with NtCreateFile
// relative to its folder's handle (RootDirectory) and FILE_OPEN_REPARSE_POINT,
// so a name swapped for a junction or symbolic link is opened as the link
// itself and refused, never followed; files are deleted through a handle
// opened the same way. Names stay UTF-16 from listing to deletion.
#include "../folderhandle.h"

#include "../logger.h"

#include "narrownames.h"
#include "ntstructs.h"
#include "winhelpers.h"

#include <atomic>
#include <cwctype>
#include <memory>

namespace {

using fendrel::win32::ExactNarrow;
using fendrel::win32::WideFromNarrow;

using fendrel::win32::FileFullDirInformation;
using fendrel::win32::NtIoStatusBlock;
using fendrel::win32::NtObjectAttributes;
using fendrel::win32::NtUnicodeString;

// FileFullDirInformation with the file's id (NTFS: the file reference number).
struct FileIdFullDirInformation {
    ULONG NextEntryOffset;
    ULONG FileIndex;
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    LARGE_INTEGER EndOfFile;
    LARGE_INTEGER AllocationSize;
    ULONG FileAttributes;
    ULONG FileNameLength;
    ULONG EaSize;
    LARGE_INTEGER FileId;
    WCHAR FileName[1];
};

struct FileBasicInformation {
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    ULONG FileAttributes;
};

struct FileStatInformation {
    LARGE_INTEGER FileId;
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    LARGE_INTEGER AllocationSize;
    LARGE_INTEGER EndOfFile;
    ULONG FileAttributes;
    ULONG ReparseTag;
    ULONG NumberOfLinks;
    ACCESS_MASK EffectiveAccess;
};

using NtCreateFileFn = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, NtObjectAttributes*, NtIoStatusBlock*, PLARGE_INTEGER, ULONG,
                                    ULONG, ULONG, ULONG, PVOID, ULONG);
using NtQueryDirectoryFileFn = LONG(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, NtIoStatusBlock*, PVOID, ULONG, int,
                                            BOOLEAN, NtUnicodeString*, BOOLEAN);
using NtInformationFileFn = LONG(NTAPI*)(HANDLE, NtIoStatusBlock*, PVOID, ULONG, int);
using NtQueryInformationByNameFn = LONG(NTAPI*)(NtObjectAttributes*, NtIoStatusBlock*, PVOID, ULONG, int);
using NtCloseFn = LONG(NTAPI*)(HANDLE);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(LONG);

struct NtFunctions {
    NtCreateFileFn create = nullptr;
    NtQueryDirectoryFileFn query = nullptr;
    NtInformationFileFn setInformation = nullptr;
    // Windows 10 1709 and later: a file's link count without opening it.
    NtQueryInformationByNameFn queryByName = nullptr;
    NtCloseFn close = nullptr;
    RtlNtStatusToDosErrorFn toError = nullptr;
    bool ready() const { return create && query && setInformation && close && toError; }
};

template <typename Function>
Function FromNtdll(HMODULE ntdll, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

const NtFunctions& Nt() {
    static const NtFunctions functions = [] {
        NtFunctions f;
        if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
            f.create = FromNtdll<NtCreateFileFn>(ntdll, "NtCreateFile");
            f.query = FromNtdll<NtQueryDirectoryFileFn>(ntdll, "NtQueryDirectoryFile");
            f.setInformation = FromNtdll<NtInformationFileFn>(ntdll, "NtSetInformationFile");
            f.queryByName = FromNtdll<NtQueryInformationByNameFn>(ntdll, "NtQueryInformationByName");
            f.close = FromNtdll<NtCloseFn>(ntdll, "NtClose");
            f.toError = FromNtdll<RtlNtStatusToDosErrorFn>(ntdll, "RtlNtStatusToDosError");
        }
        if (!f.ready())
            Logger_Error("fendrel/folderhandle", __LINE__, "the native file functions are not available");
        return f;
    }();
    return functions;
}

constexpr ULONG kObjCaseInsensitive = 0x40;
constexpr ULONG kFileOpen = 1;
constexpr ULONG kDirectoryFile = 0x1;
constexpr ULONG kSynchronousIo = 0x20;
constexpr ULONG kNonDirectoryFile = 0x40;
constexpr ULONG kOpenForBackup = 0x4000;
constexpr ULONG kOpenReparsePoint = 0x200000;
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

constexpr int kFileFullDirectoryInformation = 2;
constexpr int kFileIdFullDirectoryInformation = 38;
constexpr int kFileBasicInformation = 4;
constexpr int kFileDispositionInformation = 13;
constexpr int kFileDispositionInformationEx = 64;
constexpr int kFileStatInformation = 68;

constexpr ULONG kDispositionDelete = 0x1;
constexpr ULONG kDispositionPosixSemantics = 0x2;
constexpr ULONG kDispositionIgnoreReadOnly = 0x10;

constexpr LONG kStatusNoMoreFiles = static_cast<LONG>(0x80000006);
constexpr LONG kStatusNoSuchFile = static_cast<LONG>(0xC000000F);
constexpr LONG kStatusNotImplemented = static_cast<LONG>(0xC0000002);
constexpr LONG kStatusInvalidInfoClass = static_cast<LONG>(0xC0000003);
constexpr LONG kStatusInvalidParameter = static_cast<LONG>(0xC000000D);
constexpr LONG kStatusNotSupported = static_cast<LONG>(0xC00000BB);
constexpr LONG kStatusCannotDelete = static_cast<LONG>(0xC0000121);

void SetError(int* error, DWORD value) {
    if (error != nullptr)
        *error = static_cast<int>(value);
}

void SetStatus(int* error, LONG status) {
    const ULONG value = Nt().toError(status);
    SetError(error, value != 0 ? value : ERROR_GEN_FAILURE);
}

// "C:\x" → "\??\C:\x", "\\?\C:\x" → "\??\C:\x", "\\srv\s" → "\??\UNC\srv\s":
// the object manager's spelling, which has no MAX_PATH.
std::wstring NtPath(const std::wstring& path) {
    if (path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\\\.\\") == 0)
        return L"\\??\\" + path.substr(4);
    if (path.compare(0, 2, L"\\\\") == 0)
        return L"\\??\\UNC\\" + path.substr(2);
    return L"\\??\\" + path;
}

// The absolute form Win32 would use ("/" and "..", the current drive and
// folder resolved); a "\\?\" path is taken as it is, as Win32 does.
bool FullPath(const std::wstring& path, std::wstring& full) {
    if (path.compare(0, 4, L"\\\\?\\") == 0) {
        full = path;
        return true;
    }
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    for (int attempt = 0; attempt < 3 && size > 0; ++attempt) {
        full.assign(size, L'\0');
        const DWORD written = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
        if (written > 0 && written < size) {
            full.resize(written);
            // "C:\tmp\" names the same folder as "C:\tmp"; a volume root keeps its separator.
            if (full.size() > 3 && full.back() == L'\\')
                full.pop_back();
            return true;
        }
        size = written;
    }
    return false;
}

// One component, as a listing gives it: a separator, a stream colon or a
// dot name would make a relative open reach somewhere else.
bool PlainName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..")
        return false;
    for (wchar_t c : name) {
        if (c == L'\\' || c == L'/' || c == L':' || c == L'\0')
            return false;
    }
    return true;
}

// Opens `name` (relative to `root` when it is set) without following a
// reparse point at its last component.
LONG OpenAt(HANDLE root, std::wstring name, ULONG objectFlags, ACCESS_MASK access, ULONG options, HANDLE& handle) {
    if (name.size() * sizeof(wchar_t) > 0xFFF0)
        return static_cast<LONG>(0xC0000106);  // STATUS_NAME_TOO_LONG
    NtUnicodeString text{static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                         static_cast<USHORT>(name.size() * sizeof(wchar_t)), &name[0]};
    NtObjectAttributes attributes{sizeof(NtObjectAttributes), root, &text, objectFlags, nullptr, nullptr};
    NtIoStatusBlock io{};
    handle = nullptr;
    return Nt().create(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, kShareAll, kFileOpen,
                       options | kSynchronousIo | kOpenForBackup | kOpenReparsePoint, nullptr, 0);
}

constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// The folder just opened must be a real folder, not a reparse point.
bool CheckFolder(HANDLE handle, std::uint64_t& volume, std::uint64_t& id, int* error) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
        SetError(error, GetLastError());
        return false;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        SetError(error, ERROR_CANT_ACCESS_FILE);
        return false;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        SetError(error, ERROR_DIRECTORY);
        return false;
    }
    volume = info.dwVolumeSerialNumber;
    id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// The name as stored in the entry: the listed UTF-16, or for an entry made
// by hand the narrow name, if it converts back exactly.
bool EntryName(const FolderEntry& entry, std::wstring& name) {
    if (!entry.wide.empty()) {
        name = entry.wide;
    } else {
        name = WideFromNarrow(entry.name.data(), entry.name.size());
        std::string back;
        if (!ExactNarrow(name, back) || back != entry.name)
            return false;
    }
    return PlainName(name);
}

// Hard links of a file, asked by name relative to the folder (no handle of
// the file is opened); 1 where the system cannot say that cheaply.
std::uint32_t LinkCount(HANDLE folder, const wchar_t* name, std::size_t length) {
    static std::atomic<bool> available{true};
    const NtFunctions& nt = Nt();
    if (nt.queryByName == nullptr || !available.load(std::memory_order_relaxed) ||
        length * sizeof(wchar_t) > 0xFFF0)
        return 1;
    NtUnicodeString text{static_cast<USHORT>(length * sizeof(wchar_t)), static_cast<USHORT>(length * sizeof(wchar_t)),
                         const_cast<PWSTR>(name)};
    NtObjectAttributes attributes{sizeof(NtObjectAttributes), folder, &text, 0, nullptr, nullptr};
    NtIoStatusBlock io{};
    FileStatInformation info{};
    const LONG status = nt.queryByName(&attributes, &io, &info, sizeof info, kFileStatInformation);
    if (status == kStatusInvalidInfoClass || status == kStatusNotImplemented || status == kStatusNotSupported) {
        available.store(false, std::memory_order_relaxed);
        return 1;
    }
    return status >= 0 && info.NumberOfLinks > 0 ? info.NumberOfLinks : 1;
}

std::string ChildPath(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

}  // namespace

FolderHandle::~FolderHandle() {
    if (m_handle != -1 && m_handle != 0)
        Nt().close(reinterpret_cast<HANDLE>(m_handle));
}

std::unique_ptr<FolderHandle> FolderHandle::Open(const std::string& path, int* error) {
    const NtFunctions& nt = Nt();
    if (!nt.ready()) {
        SetError(error, ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    const std::wstring wide = WideFromNarrow(path.data(), path.size());
    std::wstring full;
    if (wide.empty() || !FullPath(wide, full)) {
        SetError(error, path.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
        return nullptr;
    }
    HANDLE handle = nullptr;
    const LONG status = OpenAt(nullptr, NtPath(full), kObjCaseInsensitive, kFolderAccess, kDirectoryFile, handle);
    if (status < 0) {
        SetStatus(error, status);
        return nullptr;
    }
    std::unique_ptr<FolderHandle> folder(new FolderHandle());
    folder->m_handle = reinterpret_cast<std::intptr_t>(handle);
    std::uint64_t id = 0;
    if (!CheckFolder(handle, folder->m_mount, id, error))
        return nullptr;
    folder->m_path = path;
    return folder;
}

std::string FolderHandle::OpenedPath() const {
    std::wstring path(32768, L'\0');
    const DWORD size = GetFinalPathNameByHandleW(reinterpret_cast<HANDLE>(m_handle), &path[0],
                                                 static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    std::string narrow;
    if (size == 0 || size >= path.size() || !ExactNarrow(path.c_str(), size, narrow))
        return {};
    return narrow;
}

std::unique_ptr<FolderHandle> FolderHandle::OpenChild(const FolderEntry& entry, int* error) const {
    // Safety rule: a link is never entered, whatever is behind it now.
    if (entry.isLink) {
        SetError(error, ERROR_CANT_ACCESS_FILE);
        return nullptr;
    }
    std::wstring name;
    if (!EntryName(entry, name)) {
        SetError(error, ERROR_INVALID_NAME);
        return nullptr;
    }
    // No case folding: the name as listed, and nothing that only looks like it.
    HANDLE handle = nullptr;
    const LONG status = OpenAt(reinterpret_cast<HANDLE>(m_handle), name, 0, kFolderAccess, kDirectoryFile, handle);
    if (status < 0) {
        SetStatus(error, status);
        return nullptr;
    }
    std::unique_ptr<FolderHandle> child(new FolderHandle());
    child->m_handle = reinterpret_cast<std::intptr_t>(handle);
    std::uint64_t id = 0;
    if (!CheckFolder(handle, child->m_mount, id, error))
        return nullptr;
    if (child->m_mount != m_mount) {
        SetError(error, ERROR_NOT_SAME_DEVICE);
        return nullptr;
    }
    // Another folder took the listed name since (renamed in from elsewhere).
    if (entry.fileId != 0 && id != entry.fileId) {
        SetError(error, ERROR_FILE_INVALID);
        return nullptr;
    }
    child->m_path = ChildPath(m_path, entry.name);
    return child;
}

bool FolderHandle::List(const std::function<bool(const FolderEntry&)>& visit, int* error) const {
    const NtFunctions& nt = Nt();
    // Per call, not per thread: a visitor may list another folder meanwhile.
    constexpr ULONG kBufferBytes = 65536;
    std::unique_ptr<LONGLONG[]> buffer(new LONGLONG[kBufferBytes / sizeof(LONGLONG)]);
    const auto folder = reinterpret_cast<HANDLE>(m_handle);
    // With file ids where the file system has them (NTFS, ReFS); FAT and
    // some network file systems answer only the plain level.
    bool withIds = true;
    FolderEntry entry;
    bool restart = true;
    for (;;) {
        NtIoStatusBlock io{};
        LONG status = nt.query(folder, nullptr, nullptr, nullptr, &io, buffer.get(), kBufferBytes,
                               withIds ? kFileIdFullDirectoryInformation : kFileFullDirectoryInformation, FALSE,
                               nullptr, restart ? TRUE : FALSE);
        if (restart && withIds &&
            (status == kStatusInvalidInfoClass || status == kStatusNotImplemented ||
             status == kStatusInvalidParameter || status == kStatusNotSupported)) {
            withIds = false;
            status = nt.query(folder, nullptr, nullptr, nullptr, &io, buffer.get(), kBufferBytes,
                              kFileFullDirectoryInformation, FALSE, nullptr, TRUE);
        }
        // An empty volume root has not even "." and "..".
        if (status == kStatusNoMoreFiles || (restart && status == kStatusNoSuchFile))
            return true;
        if (status < 0) {
            SetStatus(error, status);
            return false;
        }
        restart = false;
        for (const auto* at = reinterpret_cast<const unsigned char*>(buffer.get());;) {
            // The two levels agree up to EaSize; only the name's place differs.
            const auto* info = reinterpret_cast<const FileFullDirInformation*>(at);
            const auto* withId = reinterpret_cast<const FileIdFullDirInformation*>(at);
            const WCHAR* name = withIds ? withId->FileName : info->FileName;
            const std::size_t length = info->FileNameLength / sizeof(wchar_t);
            entry.wide.assign(name, length);
            if (entry.wide != L"." && entry.wide != L"..") {
                entry.exactName = ExactNarrow(entry.wide, entry.name);
                entry.attributes = info->FileAttributes;
                entry.isDirectory = (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                // Any reparse point, not only junctions and symbolic links: a
                // cloud placeholder folder is not entered either (it would download).
                entry.isLink = (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
                const bool plainFile = !entry.isDirectory && !entry.isLink;
                entry.size = plainFile ? static_cast<std::uint64_t>(info->EndOfFile.QuadPart) : 0;
                entry.linkCount = plainFile ? LinkCount(folder, name, length) : 1;
                entry.fileId = withIds ? static_cast<std::uint64_t>(withId->FileId.QuadPart) : 0;
                if (!visit(entry))
                    return true;
            }
            if (info->NextEntryOffset == 0)
                break;
            at += info->NextEntryOffset;
        }
    }
}

bool FolderHandle::DeleteFile(const FolderEntry& entry, int* error) const {
    const NtFunctions& nt = Nt();
    // Never a real folder; a link to one (a junction) is removed itself.
    if (entry.isDirectory && !entry.isLink) {
        SetError(error, ERROR_DIRECTORY);
        return false;
    }
    std::wstring name;
    if (!EntryName(entry, name)) {
        SetError(error, ERROR_INVALID_NAME);
        return false;
    }
    fendrel::win32::Handle file;
    const ULONG options = entry.isDirectory ? 0 : kNonDirectoryFile;
    LONG status = OpenAt(reinterpret_cast<HANDLE>(m_handle), name, 0, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         options, *file.out());
    if (status < 0) {
        SetStatus(error, status);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) {
        SetError(error, GetLastError());
        return false;
    }
    // Whatever holds the name now is what goes: a file, or a link itself.
    // A folder that took the place of a listed folder link stays.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        SetError(error, ERROR_DIRECTORY);
        return false;
    }

    // Windows 10 1809 and later: the name goes at once (even while another
    // program holds the file open with delete sharing) and the read-only
    // attribute needs no change.
    ULONG flags = kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly;
    NtIoStatusBlock io{};
    status = nt.setInformation(file.get(), &io, &flags, sizeof flags, kFileDispositionInformationEx);
    if (status >= 0)
        return true;
    if (status != kStatusInvalidInfoClass && status != kStatusNotImplemented && status != kStatusInvalidParameter &&
        status != kStatusNotSupported && status != kStatusCannotDelete) {
        SetStatus(error, status);
        return false;
    }

    // Older systems and file systems without POSIX semantics: clear the
    // read-only attribute, mark for deletion on close, and put the attribute
    // back should the mark be refused.
    const bool readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    FileBasicInformation basic{};
    if (readOnly) {
        basic.FileAttributes = info.dwFileAttributes & ~static_cast<ULONG>(FILE_ATTRIBUTE_READONLY);
        if (basic.FileAttributes == 0)
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        status = nt.setInformation(file.get(), &io, &basic, sizeof basic, kFileBasicInformation);
        if (status < 0) {
            SetStatus(error, status);
            return false;
        }
    }
    BOOLEAN remove = TRUE;
    status = nt.setInformation(file.get(), &io, &remove, sizeof remove, kFileDispositionInformation);
    if (status >= 0)
        return true;
    SetStatus(error, status);
    if (readOnly) {
        basic.FileAttributes = info.dwFileAttributes;
        nt.setInformation(file.get(), &io, &basic, sizeof basic, kFileBasicInformation);
    }
    return false;
}
