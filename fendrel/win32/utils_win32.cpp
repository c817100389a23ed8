// Utils on Windows: the system's converters, message tables, version and
// token queries, and CreateProcessW / ShellExecuteExW for processes. Functions
// that newer systems add are resolved by name so the program still starts on
// older ones.
#include "../utils.h"

#include "../file.h"
#include "../logger.h"
#include "../processtree.h"

#include "narrownames.h"
#include "winhelpers.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cwchar>

#include <iphlpapi.h>
#include <psapi.h>
#include <shellapi.h>
#include <wincrypt.h>

namespace {

using fendrel::win32::ComScope;
using fendrel::win32::Handle;
using fendrel::win32::Resolve;

// Limits which inheritable handles a child receives to the ones it needs. A
// pipe end created by another thread at the same moment would otherwise be
// inherited too, and a reader waiting for end-of-pipe would wait for that
// unrelated child as well. Without the attribute list, plain inheritance.
class InheritOnly {
public:
    // Builds a one-entry attribute list whose handle-list attribute points into m_handles, so that
    // vector must live as long as the list; copying is deleted for the same reason. Any failing
    // step leaves m_list null, and Apply then falls back to plain inheritance.
    explicit InheritOnly(std::vector<HANDLE> handles) : m_handles(std::move(handles)) {
        SIZE_T size = 0;
        // The sizing call takes a null list and only reports the bytes needed in size; its return
        // value is not checked.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_buffer.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_buffer.data());
        // A size of zero means the sizing call failed, so the list is never initialized and the
        // destructor has nothing to delete.
        if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            return;
        }
        // Recorded before the attribute is set, so an initialized list is deleted in the
        // destructor even when UpdateProcThreadAttribute fails.
        m_initialized = list;
        // The byte count is the whole vector, so every handle passed to the constructor becomes
        // inheritable by the child, and no other handle is.
        if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, m_handles.data(),
                                      m_handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            m_list = list;
        }
    }
    ~InheritOnly() {
        if (m_initialized != nullptr) {
            DeleteProcThreadAttributeList(m_initialized);
        }
    }
    InheritOnly(const InheritOnly&) = delete;
    InheritOnly& operator=(const InheritOnly&) = delete;

    // Fills the extended start-up information; returns the creation flag it needs.
    DWORD Apply(STARTUPINFOEXW& info) const {
        // Sets lpAttributeList even when m_list is null; with a null list the returned flag is 0
        // and CreateProcessW reads only the plain STARTUPINFOW part.
        info.lpAttributeList = m_list;
        return m_list != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0;
    }

private:
    // Storage that the attribute list points at; it must stay unchanged until the list is deleted.
    std::vector<HANDLE> m_handles;
    // Raw bytes that hold the opaque attribute list, sized by the first
    // InitializeProcThreadAttributeList call.
    std::vector<char> m_buffer;
    // Non-null once the list is initialized, even if setting the handle attribute failed; used
    // only for cleanup.
    LPPROC_THREAD_ATTRIBUTE_LIST m_initialized = nullptr;
    // Non-null only when the list is complete and may be handed to CreateProcessW.
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

// Two-pass conversion: the first call measures, the second fills. Empty input, input over INT_MAX
// bytes (the API takes an int length) or a failed measurement all give an empty string.
std::wstring ToWide(UINT codePage, DWORD flags, const char* data, std::size_t size) {
    if (size == 0 || size > INT_MAX) {
        return {};
    }
    const int n = MultiByteToWideChar(codePage, flags, data, static_cast<int>(size), nullptr, 0);
    if (n <= 0) {
        return {};
    }
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    // The fill call's result is ignored; out already has the measured length n.
    MultiByteToWideChar(codePage, flags, data, static_cast<int>(size), &out[0], n);
    return out;
}

// Same two-pass pattern as ToWide, with no default character, so unmappable characters are left to
// the code page's own handling.
std::string FromWide(UINT codePage, const std::wstring& text) {
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// CreateProcessW may write into its command line, so it gets a NUL-terminated mutable copy rather
// than the string's own buffer.
std::vector<wchar_t> Writable(const std::wstring& commandLine) {
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');
    return buffer;
}

// ShellExecuteExW, waiting until the launch is done; 0 and the process
// handle (null when the shell reused a running program), or the error number.
// No error dialog: the caller gets the number and reports it.
DWORD ShellLaunch(const std::wstring& file, const std::wstring& parameters, const std::wstring& verb, HANDLE& process) {
    // ShellExecuteExW can go through COM-based shell extensions; ComScope sets COM up on this
    // thread for the duration of the call.
    ComScope com;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // NOASYNC makes the call return only once the launch is complete, NOCLOSEPROCESS asks for
    // hProcess, and FLAG_NO_UI suppresses the shell's error dialogs.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = verb.empty() ? nullptr : verb.c_str();
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        const DWORD error = GetLastError();
        // A failure that leaves no last error still returns a nonzero number, because 0 means
        // success to the caller.
        return error != 0 ? error : ERROR_GEN_FAILURE;
    }
    // May be null when the shell hands the request to a program that is already running; the
    // caller owns the handle when it is not null.
    process = info.hProcess;
    return 0;
}

// The four 16-bit parts of a file version: major, minor, build, revision; known stays false if the
// version resource cannot be read.
struct KernelVersion {
    bool known = false;
    WORD parts[4] = {};
};

KernelVersion ReadKernel32Version() {
    KernelVersion version;
    DWORD ignored = 0;
    // Reads the version resource of kernel32.dll, since its file version follows the system's
    // build.
    const DWORD size = GetFileVersionInfoSizeW(L"kernel32.dll", &ignored);
    if (size == 0) {
        return version;
    }
    std::vector<BYTE> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(L"kernel32.dll", 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr) {
        return version;
    }
    version.known = true;
    // Each 32-bit half holds two parts, high word first: for example, dwFileVersionMS 0x000A0000
    // gives parts 10 and 0.
    version.parts[0] = HIWORD(info->dwFileVersionMS);
    version.parts[1] = LOWORD(info->dwFileVersionMS);
    version.parts[2] = HIWORD(info->dwFileVersionLS);
    version.parts[3] = LOWORD(info->dwFileVersionLS);
    return version;
}

// Returns an empty string for any architecture not listed, and the callers then leave the name
// out.
std::string ArchitectureName() {
    SYSTEM_INFO info;
    GetNativeSystemInfo(&info);  // the machine's, not this (maybe 32-bit) process's
    switch (info.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
        case PROCESSOR_ARCHITECTURE_ARM: return "arm";
        case PROCESSOR_ARCHITECTURE_IA64: return "ia64";
        case PROCESSOR_ARCHITECTURE_AMD64: return "amd64";
        // Literal value used so the code compiles against headers that lack the constant.
        case 12: return "arm64";  // PROCESSOR_ARCHITECTURE_ARM64, missing from older headers
        default: return {};
    }
}

// Reads the 64-bit registry view even from a 32-bit process, so both builds see the same value;
// empty when the key or a REG_SZ value is missing.
std::string ReadMachineGuid() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
        return {};
    }
    wchar_t value[256] = {};
    // The buffer is zero-filled and the query may fill at most 255 characters, so the last wchar_t
    // always stays NUL.
    DWORD size = sizeof(value) - sizeof(wchar_t);  // room for a terminator the value may lack
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(key, L"MachineGuid", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? Utils::utf16ToUtf8(value) : std::string();
}

// Hardware values when there is no machine GUID: the network adapters'
// addresses, the processor's level and revision, the volume serial number of
// c:\ and the processor count, hashed with djb2.
std::string HardwareHash() {
    // Concatenated hex of every adapter's hardware address. The first GetAdaptersInfo call only
    // measures; with no adapters, or on any error, the string stays empty.
    std::string adapters;
    ULONG size = 0;
    if (GetAdaptersInfo(nullptr, &size) == ERROR_BUFFER_OVERFLOW && size > 0) {
        std::vector<BYTE> buffer(size);
        auto* adapter = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
        if (GetAdaptersInfo(adapter, &size) == NO_ERROR) {
            for (; adapter != nullptr; adapter = adapter->Next) {
                for (UINT i = 0; i < adapter->AddressLength; ++i) {
                    char hex[4];
                    std::snprintf(hex, sizeof(hex), "%02X", adapter->Address[i]);
                    adapters += hex;
                }
            }
        }
    }
    SYSTEM_INFO info;
    GetNativeSystemInfo(&info);
    DWORD serial = 0;
    // Errors are ignored, and the serial stays 0 when the volume cannot be read.
    GetVolumeInformationW(L"c:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);

    // 32 extra bytes cover the two formatted processor numbers and the terminator.
    std::vector<char> text(adapters.size() + 32);
    std::snprintf(text.data(), text.size(), "%s%d%d", adapters.c_str(), info.wProcessorLevel, info.wProcessorRevision);
    // djb2 over the text: hash = hash*33 + byte, wrapping at 32 bits. For the text "A": 5381*33 +
    // 65 = 177638.
    std::uint32_t hash = 5381;
    for (const char* c = text.data(); *c != '\0'; ++c) {
        hash = hash * 33 + static_cast<unsigned char>(*c);
    }
    char result[64];
    // The hash is printed as a signed 32-bit value and may be negative; masking the serial keeps
    // it non-negative as an int.
    std::snprintf(result, sizeof(result), "%ld-%d-%d", static_cast<long>(static_cast<std::int32_t>(hash)),
                  static_cast<int>(serial & 0x7FFFFFFF), static_cast<int>(info.dwNumberOfProcessors));
    return result;
}

}  // namespace

// ---------------------------------------------------------------- conversions

std::wstring Utils::utf8ToUtf16(const std::string& text) {
    // The length comes from c_str(), so anything after an embedded NUL is dropped.
    return ToWide(CP_UTF8, 0, text.c_str(), std::char_traits<char>::length(text.c_str()));
}

std::string Utils::utf16ToUtf8(const std::wstring& text) {
    return FromWide(CP_UTF8, text);
}

// Precomposed, as the file system spells names: MB_COMPOSITE would turn "é"
// into "e" + U+0301, and a file listed under the first spelling could never
// be opened or deleted under the second.
std::wstring Utils::AnsiToUtf16(const std::string& text) {
    return fendrel::win32::WideFromNarrow(text.data(), text.size());
}

// Empty when the code page cannot spell the text exactly: best-fit would
// hand out another name ("＼" as ""), and a path must never change that way.
std::string Utils::Utf16ToAnsi(const std::wstring& text) {
    // ExactNarrow's false result is turned into an empty string, even if out was partly filled.
    std::string out;
    return fendrel::win32::ExactNarrow(text, out) ? out : std::string();
}

std::string Utils::Base64EncodeUTF8(const std::string& bytes) {
    // Base64 output is about 4/3 of the input, so halving the limit keeps the output length within
    // a DWORD; empty input gives an empty string.
    if (bytes.empty() || bytes.size() > UINT_MAX / 2) {
        return {};
    }
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD size = 0;
    if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &size) || size == 0) {
        return {};
    }
    std::string out(size, '\0');
    if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, &out[0], &size)) {
        return {};
    }
    // For 3 input bytes, the first call reports 5 (four characters plus the terminator) and the
    // second reports 4, which trims the trailing NUL.
    out.resize(size);  // the second call reports the length without the terminator
    return out;
}

// Lower-cases using the system default locale's rules; empty or oversized text, or a failed
// mapping, returns the input unchanged.
std::wstring Utils::toLower(const std::wstring& text) {
    if (text.empty() || text.size() > INT_MAX) {
        return text;
    }
    const int n = LCMapStringW(LOCALE_SYSTEM_DEFAULT, LCMAP_LOWERCASE, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) {
        return text;
    }
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    LCMapStringW(LOCALE_SYSTEM_DEFAULT, LCMAP_LOWERCASE, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

std::wstring Utils::hresultToWString(HRESULT code) {
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD language = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
    wchar_t* message = nullptr;
    DWORD n = FormatMessageW(flags | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(code), language,
                             reinterpret_cast<LPWSTR>(&message), 0, nullptr);
    // The system table has no text for this code, so the ole32 table is tried next.
    if (n == 0) {
        // COM's own codes live in its message table.
        HMODULE ole = GetModuleHandleW(L"ole32.dll");
        // ole32 is loaded as a data file only when the process has not already loaded it, and only
        // that extra load is freed afterwards.
        HMODULE loaded = ole == nullptr ? LoadLibraryExW(L"ole32.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE) : nullptr;
        if (ole != nullptr || loaded != nullptr) {
            n = FormatMessageW(flags | FORMAT_MESSAGE_FROM_HMODULE, ole != nullptr ? ole : loaded, static_cast<DWORD>(code),
                               language, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
        }
        if (loaded != nullptr) {
            FreeLibrary(loaded);
        }
    }
    if (n != 0 && message != nullptr) {
        std::wstring text(message, n);
        LocalFree(message);
        return text;
    }
    if (message != nullptr) {
        LocalFree(message);
    }
    wchar_t fallback[40];
    // Last resort: the code in hex, such as "Unknown error (0x1234ABCD)" for a code with no
    // message.
    std::swprintf(fallback, sizeof(fallback) / sizeof(fallback[0]), L"Unknown error (0x%08X)", static_cast<unsigned>(code));
    return fallback;
}

// ---------------------------------------------------------------- system facts

bool Utils::isNotWin8OrGreater() {
    // Version 6.2 is Windows 8; the conditions below ask whether the system is at least 6.2 with
    // service pack 0 or later.
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    version.dwMajorVersion = 6;
    version.dwMinorVersion = 2;
    version.wServicePackMajor = 0;
    DWORDLONG mask = 0;
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    // Returns true when that check fails, that is, on a system older than Windows 8.
    return !VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask);
}

bool Utils::Is64BitSystem() {
    // Decided at compile time. A 32-bit build goes on to ask IsWow64Process, resolved by name so
    // older systems without it simply report false.
    if constexpr (sizeof(void*) == 8) {
        return true;  // a 64-bit program runs on 64-bit Windows only
    }
    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    const auto isWow64Process = Resolve<IsWow64ProcessFn>(L"kernel32", "IsWow64Process");
    BOOL wow64 = FALSE;
    // False when the function is missing, the call fails, or the process is not running under
    // WOW64.
    return isWow64Process != nullptr && isWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

std::string Utils::GetSystem() {
    // Computed on the first call and cached; "." when the kernel32 version cannot be read,
    // otherwise "major.minor".
    static const std::string text = [] {
        const KernelVersion version = ReadKernel32Version();
        return version.known ? std::to_string(version.parts[0]) + "." + std::to_string(version.parts[1]) : std::string(".");
    }();
    return text;
}

std::string Utils::GetKernelVersion() {
    // Opaque text for logs and reports: "NT <kernel32 file version> <architecture>".
    static const std::string text = [] {
        const KernelVersion version = ReadKernel32Version();
        std::string result = "NT";
        if (version.known) {
            result += " " + std::to_string(version.parts[0]) + "." + std::to_string(version.parts[1]) + "." +
                      std::to_string(version.parts[2]) + "." + std::to_string(version.parts[3]);
        }
        const std::string arch = ArchitectureName();
        if (!arch.empty()) {
            result += " " + arch;
        }
        return result;
    }();
    return text;
}

std::string Utils::generateHash() {
    // Cached for the process's lifetime: the registry MachineGuid if present, otherwise the
    // hardware hash.
    static const std::string id = [] {
        std::string guid = ReadMachineGuid();
        if (!guid.empty()) {
            return guid;
        }
        LOG_INFO("No MachineGuid in the registry; using the hardware hash");
        return HardwareHash();
    }();
    return id;
}

int Utils::IsRunAsAdmin() {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    BOOL member = FALSE;
    DWORD error = ERROR_SUCCESS;
    // The well-known Administrators group SID is built and tested against the current token; every
    // failure prints the error and returns 0.
    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                  0, &administrators)) {
        error = GetLastError();
    } else {
        // A null token makes the check use the calling thread's effective token.
        if (!CheckTokenMembership(nullptr, administrators, &member)) {
            error = GetLastError();
        }
        FreeSid(administrators);
    }
    if (error != ERROR_SUCCESS) {
        std::printf("Error detecting IsRunAsAdmin (%d)\n", static_cast<int>(error));
        return 0;
    }
    return member ? 1 : 0;
}

int Utils::IsProcessElevated() {
    Handle token;
    TOKEN_ELEVATION elevation{};
    DWORD size = sizeof(elevation);
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.out()) ||
        !GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) {
        std::printf("Error detecting IsProcessElevated (%d)\n", static_cast<int>(GetLastError()));
        return 0;
    }
    return elevation.TokenIsElevated ? 1 : 0;
}

int Utils::enablePrivilege(const std::wstring& privilegeName) {
    Handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.out())) {
        return 0;
    }
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, privilegeName.c_str(), &privileges.Privileges[0].Luid)) {
        return 0;
    }
    // Success can still mean "not assigned": the last error tells.
    if (!AdjustTokenPrivileges(token.get(), FALSE, &privileges, sizeof(privileges), nullptr, nullptr)) {
        return 0;
    }
    // Returns 1 only when the privilege was actually enabled; the privilege must already be held
    // by the token.
    return GetLastError() == ERROR_NOT_ALL_ASSIGNED ? 0 : 1;
}

bool Utils::IsProcessRunning(const std::wstring& executablePath) {
    std::vector<DWORD> ids(1024);
    DWORD bytes = 0;
    // Grows until the returned byte count is below the buffer size. With 1024 slots (4096 bytes),
    // a full 4096 means the list may be cut off, so the buffer doubles to 2048 slots and the call
    // is repeated.
    for (;;) {
        const DWORD capacity = static_cast<DWORD>(ids.size() * sizeof(DWORD));
        if (!K32EnumProcesses(ids.data(), capacity, &bytes)) {
            return false;
        }
        // A full buffer cannot tell "exactly fits" from "cut off", so only a shorter result ends
        // the loop.
        if (bytes < capacity) {
            break;
        }
        ids.resize(ids.size() * 2);  // the list may have been cut off
    }
    ids.resize(bytes / sizeof(DWORD));

    const auto equalNoCase = [](const std::wstring& a, const std::wstring& b) {
        return a.size() <= INT_MAX && b.size() <= INT_MAX &&
               CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
                   CSTR_EQUAL;
    };
    // Processes are matched by file name first as a cheap filter, then by the whole path, both
    // without case; image is reused across processes.
    const std::wstring wantedName = File::Name(executablePath);
    std::wstring image;
    for (DWORD id : ids) {
        Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
        if (!process.valid()) {
            continue;  // protected or already gone
        }
        image.assign(32768, L'\0');
        DWORD size = static_cast<DWORD>(image.size());
        if (!QueryFullProcessImageNameW(process.get(), 0, &image[0], &size)) {
            continue;
        }
        image.resize(size);
        // The name check runs first, so the full-path comparison happens only for likely matches.
        if (equalNoCase(File::Name(image), wantedName) && equalNoCase(image, executablePath)) {
            return true;
        }
    }
    return false;
}

int Utils::ChangeWndMessageFilterOk(unsigned int message, int allow) {
    using ChangeWindowMessageFilterFn = BOOL(WINAPI*)(UINT, DWORD);
    // Resolved by name so the program starts on systems that lack it; returns 0 when it is missing
    // or the call fails.
    const auto change = Resolve<ChangeWindowMessageFilterFn>(L"user32.dll", "ChangeWindowMessageFilter");
    if (change == nullptr) {
        return 0;
    }
    // The two literals are the add and remove actions of the message filter.
    return change(message, allow ? 1 /* MSGFLT_ADD */ : 2 /* MSGFLT_REMOVE */) ? 1 : 0;
}

LANGID Utils::UserDefaultLangId() {
    return GetUserDefaultLangID();
}

// ---------------------------------------------------------------- processes

DWORD Utils::runApp(const std::wstring& file, const std::wstring& parameters, const std::wstring& verb) {
    HANDLE process = nullptr;
    // The result is either an error number or a process id; 0 when the shell gave back no process
    // handle.
    const DWORD error = ShellLaunch(file, parameters, verb, process);
    if (error != 0) {
        return error;
    }
    Handle owned(process);
    // The handle is closed when owned goes out of scope, once the process id has been read.
    return owned.valid() ? GetProcessId(owned.get()) : 0;
}

DWORD Utils::CreateHiddenWindowProcess(const std::wstring& commandLine, void* reserved, HANDLE output) {
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    // The child gets its own inheritable duplicate: the caller's handle need
    // not be inheritable and stays untouched.
    Handle inheritable;
    // The duplicate is inheritable while the caller's handle is left as it is; a null output means
    // the child gets the default standard handles.
    if (output != nullptr && !DuplicateHandle(GetCurrentProcess(), output, GetCurrentProcess(), inheritable.out(), 0,
                                              TRUE, DUPLICATE_SAME_ACCESS)) {
        return GetLastError();
    }
    if (inheritable.valid()) {
        startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdOutput = inheritable.get();
        startup.StartupInfo.hStdError = inheritable.get();
    }
    // Declared before CreateProcessW so the attribute list outlives the call; with no output
    // handle it is built but not applied.
    InheritOnly handles({inheritable.get()});
    const DWORD extended = inheritable.valid() ? handles.Apply(startup) : 0;

    std::vector<wchar_t> line = Writable(commandLine);
    PROCESS_INFORMATION info{};
    // Inheritance is turned on only when there is a handle to pass, and the attribute list limits
    // it to that duplicate.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, inheritable.valid(), CREATE_NO_WINDOW | extended,
                        nullptr, nullptr, &startup.StartupInfo, &info)) {
        return GetLastError();
    }
    CloseHandle(info.hThread);
    Handle process(info.hProcess);
    // The parent closes its copy of the duplicate right away; the child keeps its own inherited
    // one.
    inheritable.reset();
    // Blocks until the child exits; the child's exit code is not returned, and 0 means only that
    // the child started.
    WaitForSingleObject(process.get(), INFINITE);
    return 0;
}

std::wstring Utils::CreateProcessWithReturnedData(const std::wstring& commandLine) {
    // Both pipe ends and the NUL handle are created inheritable; the read end is made
    // non-inheritable next.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    Handle readEnd, writeEnd;
    if (!CreatePipe(readEnd.out(), writeEnd.out(), &inherit, 0)) {
        return L"error|" + std::to_wstring(GetLastError());
    }
    // If the child inherited the read end, that copy would stay open in the child and the parent
    // would share the pipe with it.
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    // Standard input is the NUL device, so a child that reads input sees end-of-file at once
    // instead of waiting.
    Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = input.valid() ? input.get() : nullptr;
    startup.StartupInfo.hStdOutput = writeEnd.get();
    startup.StartupInfo.hStdError = writeEnd.get();
    // Only the write end and the NUL handle are passed on; the attribute list keeps every other
    // inheritable handle out of the child.
    std::vector<HANDLE> inherited = {writeEnd.get()};
    if (input.valid()) {
        inherited.push_back(input.get());
    }
    InheritOnly handles(inherited);

    std::vector<wchar_t> line = Writable(commandLine);
    PROCESS_INFORMATION info{};
    // Inheritance is always requested; if the attribute list could not be built, Apply returns 0
    // and all inheritable handles are inherited.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | handles.Apply(startup), nullptr,
                        nullptr, &startup.StartupInfo, &info)) {
        return L"error|" + std::to_wstring(GetLastError());
    }
    CloseHandle(info.hThread);
    Handle process(info.hProcess);
    // Only the child holds the write end now, so the reads end when it does.
    writeEnd.reset();
    input.reset();

    // Read while the child runs: it blocks as soon as it has written a pipe's worth.
    std::string output;
    char buffer[65536];
    DWORD n = 0;
    // ReadFile fails with a broken pipe once the child and every process that inherited the write
    // end have closed it, which ends the loop.
    while (ReadFile(readEnd.get(), buffer, sizeof(buffer), &n, nullptr) && n > 0) {
        output.append(buffer, n);
    }
    WaitForSingleObject(process.get(), INFINITE);
    // The bytes are decoded as the ANSI code page, since console programs usually write their
    // output in it.
    return AnsiToUtf16(output);
}

DWORD Utils::CreateAndWaitProcessB(const std::wstring& commandLine, LPSTARTUPINFOW startupInfo) {
    // Passes an empty first argument to ProcessTree::ProcessTreeWaiter, along with the command
    // line and the caller's start-up information.
    return ProcessTree::ProcessTreeWaiter(std::wstring(), commandLine, startupInfo);
}
