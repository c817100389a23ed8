/*
 * Gives the web view its operating-system services on Windows. WriteLaunchFile creates a launch
 * file in the user's temporary folder. The file is locked to the current user by a protected
 * access list that is built from the SID found in the process token, given when the file is
 * created, and set again on the open handle. FileUrl turns a backslash path into a file: URL.
 * OpenBrowser starts a browser found by FindBrowser in app mode, and falls back to the shell's
 * default handler for the URL.
 */
#include "system.h"

#include "fendrel/logger.h"
#include "fendrel/utils.h"

#include <windows.h>
#include <aclapi.h>
#include <bcrypt.h>
#include <shellapi.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace wke::sys {
namespace {

std::wstring EnvironmentFolder(const wchar_t* name) {
    wchar_t buffer[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(name, buffer, MAX_PATH);
    // GetEnvironmentVariableW returns 0 when the variable is missing and the size it needs when
    // the buffer is too small, so both cases give an empty string.
    return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

std::wstring FindBrowser() {
    struct Place {
        const wchar_t* root;
        const wchar_t* rest;
    };
    static const Place places[] = {
        {L"ProgramFiles(x86)", L"\\Microsoft\\Edge\\Application\\msedge.exe"},
        {L"ProgramFiles", L"\\Microsoft\\Edge\\Application\\msedge.exe"},
        {L"ProgramFiles", L"\\Google\\Chrome\\Application\\chrome.exe"},
        {L"ProgramFiles(x86)", L"\\Google\\Chrome\\Application\\chrome.exe"},
        {L"LOCALAPPDATA", L"\\Google\\Chrome\\Application\\chrome.exe"},
    };
    // Returns the first candidate that exists, in the order listed; a root variable that is not
    // set skips its entry.
    for (const auto& place : places) {
        std::wstring root = EnvironmentFolder(place.root);
        if (root.empty())
            continue;
        std::wstring candidate = root + place.rest;
        if (GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES)
            return candidate;
    }
    return {};
}

// The current user's SID, as the process token names it.
bool CurrentUserSid(std::vector<unsigned char>& buffer, PSID& sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    // The first call only asks for the needed size. The SID returned points into buffer, so the
    // caller's buffer must outlive every use of sid.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.assign(size, 0);
    bool ok = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    if (!ok)
        return false;
    sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    return IsValidSid(sid) != FALSE;
}

}  // namespace

std::string WriteLaunchFile(const std::string& contents) {
    unsigned char bytes[8];
    wchar_t folder[MAX_PATH + 1];
    // GetTempPathW returns the length without the terminator, and the path ends in a backslash. A
    // result above MAX_PATH means the buffer was too small.
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (!RandomBytes(bytes, sizeof bytes) || length == 0 || length > MAX_PATH) {
        LOG_ERROR("webview: no temporary folder or random name for the launch file");
        return {};
    }
    static const wchar_t digits[] = L"0123456789abcdef";
    // The name is "clean-launch-" followed by 16 hex digits, one pair per random byte (0x3c gives
    // "3c"), and then ".html".
    std::wstring path = std::wstring(folder, length) + L"clean-launch-";
    for (unsigned char byte : bytes) {
        path += digits[byte >> 4];
        path += digits[byte & 15];
    }
    path += L".html";

    // One entry: the user, full access; nothing inherited from the folder.
    std::vector<unsigned char> sidBuffer;
    PSID sid = nullptr;
    if (!CurrentUserSid(sidBuffer, sid)) {
        LOG_ERROR("webview: cannot read the user's SID: error %lu", GetLastError());
        return {};
    }
    // The list holds exactly one allow entry: the ACL header, one ACCESS_ALLOWED_ACE and the SID's
    // length.
    DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    std::vector<unsigned char> aclBuffer(aclSize);
    auto* acl = reinterpret_cast<PACL>(aclBuffer.data());
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeAcl(acl, aclSize, ACL_REVISION) || !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        LOG_ERROR("webview: cannot build the launch file's access list: error %lu", GetLastError());
        return {};
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), &descriptor, FALSE};
    // CREATE_NEW fails if a file of that name already exists, and share mode 0 keeps other handles
    // out while this one is open. WRITE_DAC is needed for SetSecurityInfo below.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | WRITE_DAC, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        LOG_ERROR_W(L"webview: cannot create the launch file %ls: error %lu", path.c_str(), GetLastError());
        return {};
    }
    // Set once more on the open file, before anything is in it: not every
    // file system keeps the list given at creation.
    DWORD set = SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, acl, nullptr);
    if (set != ERROR_SUCCESS) {
        LOG_ERROR_W(L"webview: cannot restrict the launch file %ls to the user: error %lu", path.c_str(), set);
        CloseHandle(file);
        RemoveLaunchFile(Utils::utf16ToUtf8(path));
        return {};
    }
    DWORD wrote = 0;
    // A short write counts as a failure, as does a failed write.
    bool written = WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &wrote, nullptr) &&
                   wrote == contents.size();
    if (!CloseHandle(file))
        written = false;
    std::string narrow = Utils::utf16ToUtf8(path);
    if (!written) {
        LOG_ERROR_W(L"webview: cannot write the launch file %ls: error %lu", path.c_str(), GetLastError());
        RemoveLaunchFile(narrow);
        return {};
    }
    return narrow;
}

// This version makes no folder of its own, so only the file is deleted, and a file that is already
// gone is not reported.
void RemoveLaunchFile(const std::string& path) {
    if (path.empty())
        return;
    std::wstring wide = Utils::utf8ToUtf16(path);
    if (!DeleteFileW(wide.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        LOG_WARN_W(L"webview: cannot remove the launch file %ls: error %lu", wide.c_str(), GetLastError());
}

std::string FileUrl(const std::string& path) {
    static const char digits[] = "0123456789ABCDEF";
    std::string url = "file:///";
    for (unsigned char c : path) {
        if (c == '\\') {
            url += '/';
        } else if ((c < 0x80 && std::isalnum(c)) || std::strchr("-._~:", c)) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += digits[c >> 4];
            url += digits[c & 15];
        }
    }
    return url;
}

bool RandomBytes(unsigned char* out, std::size_t size) {
    // With no algorithm handle and BCRYPT_USE_SYSTEM_PREFERRED_RNG, the system's generator is
    // used. An NTSTATUS of 0 is success.
    return BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

bool HasDisplay() {
    return true;
}

bool OpenBrowser(const std::string& url, const std::string& browserPath) {
    std::wstring wideUrl = Utils::utf8ToUtf16(url);
    std::wstring browser = browserPath.empty() ? FindBrowser() : Utils::utf8ToUtf16(browserPath);
    if (!browser.empty()) {
        // The program path is quoted so that spaces in it, as in a Program Files path, do not
        // split the command line.
        std::wstring commandLine = L"\"" + browser + L"\" --app=" + wideUrl;
        std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
        buffer.push_back(L'\0');
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        // CreateProcessW may write into its command-line argument, which is why it gets the
        // mutable buffer.
        if (CreateProcessW(browser.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &process)) {
            // Both handles are closed at once: the browser is neither waited for nor watched.
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            LOG_INFO_W(L"webview: opening the page with %ls in app mode", browser.c_str());
            return true;
        }
        LOG_WARN_W(L"webview: cannot start %ls: error %lu", browser.c_str(), GetLastError());
    }
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wideUrl.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW returns a value above 32 on success; 32 or less is an error code.
    if (result <= 32) {
        LOG_WARN("webview: the default browser could not be started: %d", static_cast<int>(result));
        return false;
    }
    LOG_INFO("webview: opening the page with the default browser");
    return true;
}

}  // namespace wke::sys
