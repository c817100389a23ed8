// The walker's listing on Windows: NtOpenFile and NtQueryDirectoryFile
// (resolved from ntdll at run time) with many entries per call into a
// 64 KiB per-thread buffer; long "\\?\" forms reach past MAX_PATH. SHA-512
// through CNG, the algorithm opened once per process.
#include "../fastdir.h"
#include "../sha512state.h"

#include "../logger.h"
#include "ntstructs.h"

#include <bcrypt.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <mutex>

namespace FastDir {

namespace {

using fendrel::win32::FileFullDirInformation;
using fendrel::win32::NtIoStatusBlock;
using fendrel::win32::NtObjectAttributes;
using fendrel::win32::NtUnicodeString;

using NtOpenFileFn = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, NtObjectAttributes*, NtIoStatusBlock*, ULONG, ULONG);
using NtQueryDirectoryFileFn = LONG(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, NtIoStatusBlock*, PVOID, ULONG, int,
                                            BOOLEAN, NtUnicodeString*, BOOLEAN);
using NtCloseFn = LONG(NTAPI*)(HANDLE);

// The three ntdll entry points List calls; a member stays null when ntdll does not export that
// name.
struct NtFunctions {
    NtOpenFileFn open = nullptr;
    NtQueryDirectoryFileFn query = nullptr;
    NtCloseFn close = nullptr;
};

// The static's initializer runs on the first call only, and C++ runs it once even when threads
// race; every later call returns the same table, nulls included. GetModuleHandleW takes no
// reference, which is enough because ntdll is mapped into every process.
const NtFunctions& Nt() {
    static const NtFunctions functions = [] {
        NtFunctions f;
        if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
            f.open = reinterpret_cast<NtOpenFileFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtOpenFile")));
            f.query = reinterpret_cast<NtQueryDirectoryFileFn>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryDirectoryFile")));
            f.close = reinterpret_cast<NtCloseFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtClose")));
        }
        // Logged once, at that first call; afterwards callers only see the null members.
        if (f.open == nullptr || f.query == nullptr || f.close == nullptr)
            Logger_Error("fendrel/fastdir", __LINE__, "the native directory query is not available");
        return f;
    }();
    return functions;
}

// "C:\x" → "\??\C:\x", "\\?\C:\x" → "\??\C:\x", "\\srv\s" → "\??\UNC\srv\s".
std::wstring NtPath(const std::wstring& path) {
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        return L"\\??\\" + path.substr(4);
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\')
        return L"\\??\\" + path;
    if (path.size() == 2 && path[1] == L':')
        return L"\\??\\" + path + L"\\";
    if (path.compare(0, 2, L"\\\\") == 0)
        return L"\\??\\UNC\\" + path.substr(2);
    // Relative paths and other forms pass through unchanged.
    return path;
}

// The form CreateFileW and friends take for any length.
std::wstring LongPath(const std::wstring& path) {
    // "C:\x" becomes "\\?\C:\x"; a drive-relative "C:x" or a relative path is left alone.
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\')
        return L"\\\\?\\" + path;
    // "\\srv\s\f" becomes "\\?\UNC\srv\s\f"; a path already in "\\?\" form is returned as it is.
    if (path.compare(0, 2, L"\\\\") == 0 && path.compare(0, 4, L"\\\\?\\") != 0)
        return L"\\\\?\\UNC\\" + path.substr(2);
    return path;
}

std::wstring Joined(const std::wstring& folder, const std::wstring& name) {
    // Adds a separator only when the folder lacks one: "C:\" with "a" gives "C:\a", "C:\d" with
    // "a" gives "C:\d\a".
    return !folder.empty() && folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

// Taken by value so the caller's string is untouched; each UTF-16 unit is uppercased on its own
// with towupper.
std::wstring CharUpperCopy(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(towupper(c));
    return text;
}

std::uint64_t FromLarge(const LARGE_INTEGER& value) {
    // The 64 bits are kept as they are, only reinterpreted as unsigned.
    return static_cast<std::uint64_t>(value.QuadPart);
}

}  // namespace

// Returns false only when the folder cannot be opened or NtOpenFile is missing; once opened it
// returns true even if a query fails midway or the visitor stops the walk, so true means listed as
// far as it went.
bool List(const std::wstring& folder, const std::function<bool(const Entry&)>& visit) {
    const NtFunctions& nt = Nt();
    if (nt.open == nullptr)
        return false;
    std::wstring object = NtPath(folder);
    NtUnicodeString name{static_cast<USHORT>(object.size() * sizeof(wchar_t)),
                         static_cast<USHORT>(object.size() * sizeof(wchar_t)), object.data()};
    NtObjectAttributes attributes{sizeof(NtObjectAttributes), nullptr, &name, 0x40 /* case-insensitive */, nullptr,
                                  nullptr};
    NtIoStatusBlock io{};
    HANDLE handle = nullptr;
    // Every share mode is granted, so other programs can read, write and delete in the folder
    // while the walk runs.
    const LONG opened = nt.open(&handle, SYNCHRONIZE | FILE_LIST_DIRECTORY, &attributes, &io,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0x4021);
    if (opened < 0 || handle == nullptr)
        return false;

    // Allocated on the first List call in each thread and reused by every later call on that
    // thread.
    thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[65536]);
    Entry entry;
    // The first query restarts the scan at the folder's start; each following call continues where
    // the previous one stopped.
    bool restart = true;
    for (bool going = true; going;) {
        // Each call fills the buffer with as many records as fit, chained by NextEntryOffset.
        const LONG status = nt.query(handle, nullptr, nullptr, nullptr, &io, buffer.get(), 65536,
                                     2 /* FileFullDirectoryInformation */, FALSE, nullptr, restart ? TRUE : FALSE);
        restart = false;
        if (status < 0)
            break;  // no more files, or a read error: the walk goes on elsewhere
        // A NextEntryOffset of zero marks the last record of this batch.
        for (const unsigned char* at = buffer.get();;) {
            const auto* info = reinterpret_cast<const FileFullDirInformation*>(at);
            // FileNameLength counts bytes; a trailing NUL, when present, is dropped so it never
            // becomes part of the name.
            std::size_t length = info->FileNameLength / sizeof(wchar_t);
            if (length > 0 && info->FileName[length - 1] == L'\0')
                --length;
            entry.name.assign(info->FileName, length);
            // "." and ".." are skipped, but the chain is still followed past them.
            const bool dot = entry.name == L"." || entry.name == L"..";
            if (!dot) {
                entry.attributes = info->FileAttributes;
                // For a reparse point the record's EaSize field carries the reparse tag, so it is
                // read from there only when that attribute bit is set; otherwise the tag is 0.
                entry.reparseTag = (info->FileAttributes & kAttrReparsePoint) != 0 ? info->EaSize : 0;
                entry.logicalSize = FromLarge(info->EndOfFile);
                entry.physicalSize = FromLarge(info->AllocationSize);
                entry.lastWrite = FromLarge(info->LastWriteTime);
                // Only non-empty files whose allocation reads 0 pay for this extra call by path.
                if (!entry.IsDirectory() && entry.physicalSize == 0 && entry.logicalSize != 0) {
                    // Compressed or cloud files report no allocation here.
                    DWORD high = 0;
                    const DWORD low = GetCompressedFileSizeW(LongPath(Joined(folder, entry.name)).c_str(), &high);
                    // INVALID_FILE_SIZE is also a valid low word, so it counts as failure only
                    // when GetLastError reports an error; then the 0 from the listing stays.
                    // Example: high 1 and low 16 give 4 GiB plus 16 bytes.
                    if (!(low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR))
                        entry.physicalSize = (static_cast<std::uint64_t>(high) << 32) | low;
                }
                // False from the visitor ends both loops after this record; the same Entry object
                // is refilled for every record.
                going = visit(entry);
            }
            if (!going || info->NextEntryOffset == 0)
                break;
            at += info->NextEntryOffset;
        }
    }
    // Reached on every path after a successful open, an early stop included.
    nt.close(handle);
    return true;
}

std::wstring VolumeKey(const std::wstring& path) {
    // "\\?\C:\x" becomes "C:\x" and "\\?\UNC\srv\s" becomes "\\srv\s", so prefixed and plain
    // spellings give the same key.
    std::wstring plain = path.compare(0, 4, L"\\\\?\\") == 0 ? path.substr(4) : path;
    if (plain.compare(0, 4, L"UNC\\") == 0)
        plain = L"\\\\" + plain.substr(4);
    // A drive path keys on its uppercased letter: "d:\music" gives "D:".
    if (plain.size() >= 2 && plain[1] == L':')
        return std::wstring(1, static_cast<wchar_t>(towupper(plain[0]))) + L":";
    // A UNC path keys on its server: "\\srv\share\x" gives "SRV". Without a further separator find
    // returns npos and substr takes the rest of the string.
    if (plain.compare(0, 2, L"\\\\") == 0)
        return CharUpperCopy(plain.substr(2, plain.find(L'\\', 2) - 2));
    // Anything else asks the system for the volume mount point and keys on it uppercased; if that
    // fails, the whole uppercased path is the key.
    wchar_t volume[MAX_PATH + 1] = {};
    if (GetVolumePathNameW(LongPath(plain).c_str(), volume, MAX_PATH))
        return CharUpperCopy(volume);
    return CharUpperCopy(plain);
}

// On any failure m_open stays false and id, size and lastWrite keep their defaults.
FileReader::FileReader(const std::wstring& path) {
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open as well, so the check below can refuse it;
    // sharing is read-only, so a file another program holds open for writing fails to open.
    HANDLE file = CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(file);
        return;
    }
    // The volume serial plus the 64-bit file index identifies the file on its volume, so two hard
    // links to one file give equal ids.
    id = {info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // The two FILETIME halves joined into one count of 100-nanosecond ticks.
    lastWrite =
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    m_handle = reinterpret_cast<std::intptr_t>(file);
    m_open = true;
}

FileReader::~FileReader() {
    if (m_open)
        CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

// One ReadFile call: returns the bytes read, 0 at end of file, or -1 on error. Requests above 1
// GiB are cut to 1 GiB so they fit the DWORD count; callers loop.
std::int64_t FileReader::ReadSome(void* buffer, std::size_t want) {
    DWORD part = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(want, 1u << 30));
    if (!::ReadFile(reinterpret_cast<HANDLE>(m_handle), buffer, ask, &part, nullptr))
        return -1;
    return part;
}

namespace {

// The process-wide algorithm handle and digest length; algorithm stays null when SHA-512 could not
// be opened.
struct Sha512Provider {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    DWORD length = 0;
};

const Sha512Provider& Provider() {
    static const Sha512Provider provider = [] {
        Sha512Provider p;
        // The reusable flag lets a hash object start over after BCryptFinishHash instead of being
        // recreated.
        if (BCryptOpenAlgorithmProvider(&p.algorithm, BCRYPT_SHA512_ALGORITHM, MS_PRIMITIVE_PROVIDER,
                                        BCRYPT_HASH_REUSABLE_FLAG) != 0) {
            Logger_Error("fendrel/fastdir", __LINE__, "SHA-512 is not available");
            p.algorithm = nullptr;
            return p;
        }
        ULONG got = 0;
        // Falls back to 64 bytes, the SHA-512 digest size, when the property cannot be read.
        if (BCryptGetProperty(p.algorithm, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&p.length), sizeof(p.length),
                              &got, 0) != 0)
            p.length = 64;
        return p;
    }();
    return provider;
}

}  // namespace

struct Sha512State::Impl {
    BCRYPT_HASH_HANDLE hash = nullptr;
};

// m_ok records whether a hash object exists; without one, Update returns false and Finish returns
// an empty vector without touching the handle.
Sha512State::Sha512State() : m_impl(std::make_unique<Impl>()) {
    const Sha512Provider& provider = Provider();
    m_ok = provider.algorithm != nullptr &&
           BCryptCreateHash(provider.algorithm, &m_impl->hash, nullptr, 0, nullptr, 0, 0) == 0;
}

Sha512State::~Sha512State() {
    if (m_impl->hash != nullptr)
        BCryptDestroyHash(m_impl->hash);
}

// False when the state is unusable or CNG rejects the data.
bool Sha512State::Update(const void* data, std::size_t size) {
    return m_ok && BCryptHashData(m_impl->hash, static_cast<PUCHAR>(const_cast<void*>(data)),
                                  static_cast<ULONG>(size), 0) == 0;
}

// The digest, sized from the provider, or an empty vector when the state is unusable or finishing
// fails.
std::vector<std::uint8_t> Sha512State::Finish() {
    if (!m_ok)
        return {};
    std::vector<std::uint8_t> out(Provider().length);
    if (BCryptFinishHash(m_impl->hash, out.data(), static_cast<ULONG>(out.size()), 0) != 0)
        return {};
    return out;
}

}  // namespace FastDir
