// Helpers shared by the test programs: temporary trees, reading and writing
// files, the environment, and the test program run again as a child.
#pragma once

#include "fendrel/file.h"
#include "fendrel/fsops.h"
#include "fendrel/utils.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(_WIN32)
#  include <windows.h>
#  include <winioctl.h>
#else
#  include <unistd.h>
#endif

namespace testutil {

// A fresh folder under the system temporary folder, removed with everything
// in it when the object goes. Tests never touch the user's home.
class TempDir {
public:
    TempDir() {
        static std::atomic<unsigned> counter{0};
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        std::filesystem::path base(File::TempPath());
        m_path = base / ("clean-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // Native wide path of a name inside the folder.
    std::wstring operator/(const std::wstring& name) const { return (m_path / name).wstring(); }
    std::wstring wstr() const { return m_path.wstring(); }

private:
    std::filesystem::path m_path;
};

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file of the given length whose bytes take no disk space where the file
// system allows it: sizes past 4 GiB without writing them.
inline bool MakeSparseFile(const std::filesystem::path& path, std::uint64_t size) {
#if defined(_WIN32)
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD ignored = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    const bool ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    return ok;
#else
    WriteBytes(path, "");
    return truncate(path.c_str(), static_cast<off_t>(size)) == 0;
#endif
}

// The narrow spelling of a path that the engines take (process code page).
inline std::string Narrow(const std::filesystem::path& path) {
    return Utils::Utf16ToAnsi(path.wstring());
}

// The Windows build runs under Wine here; some Windows services differ there.
inline bool UnderWine() {
#if defined(_WIN32)
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

#if !defined(_WIN32)
// Emptying the recycle bin also empties every mount's bin of this user; a
// machine that has one is no place for a test that empties it.
inline bool MountTrashPresent() {
    std::vector<std::string> roots;
    Disks::List(roots);
    const std::string uid = std::to_string(getuid());
    for (const auto& root : roots) {
        std::error_code ec;
        if (std::filesystem::exists(root + "/.Trash-" + uid, ec) || std::filesystem::exists(root + "/.Trash/" + uid, ec))
            return true;
    }
    return false;
}

// Sets (or with nullopt removes) an environment variable for the test's duration.
class EnvOverride {
public:
    EnvOverride(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    ~EnvOverride() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// Points $XDG_DATA_HOME at a temporary folder for the test's duration.
class TrashHome {
public:
    std::filesystem::path Trash() const { return m_dir.path() / "Trash"; }

private:
    TempDir m_dir;
    EnvOverride m_data{"XDG_DATA_HOME", m_dir.path().string()};
};
#endif

// ---- the test program itself as a child process ----
// Started with kChildVariable set, a test program does one small job and
// exits with code 3 before any test runs; this works the same on Linux and
// under Wine. Jobs:
//   "flood"               writes kFloodBytes to stdout, then "!" to stderr
//   "print <text>"        writes the text to stdout
//   "marker <ms> <path>"  waits, then creates the file
//   "spawn <ms> <job>"    starts this program again with <job>, waits, and
//                         exits without waiting for that child
//   "run <job>"           starts this program again with <job> and waits for it
//   "orphaned <job>"      (Linux) waits until its parent has ended, then does <job>
//   "oddname <job>"       (Linux) takes a command name with blanks and
//                         parentheses, as /proc shows it, then does <job>
inline constexpr char kChildVariable[] = "FENDREL_TEST_CHILD";
inline constexpr char kParentVariable[] = "FENDREL_TEST_PARENT";  // Linux: who started the job
inline constexpr std::size_t kFloodBytes = 1500000;  // far more than any pipe buffer

// Sets an environment variable; null removes it (as "" does on Windows).
inline void SetEnv(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value == nullptr ? "" : value);
#else
    value == nullptr ? unsetenv(name) : setenv(name, value, 1);
#endif
}
inline void SetEnv(const std::string& name, const std::string& value) {
    SetEnv(name.c_str(), value.c_str());
}
inline void UnsetEnv(const std::string& name) {
    SetEnv(name.c_str(), nullptr);
}

// This test program, as a command line.
inline std::wstring SelfCommandLine() {
    return L"\"" + File::FullPath() + L"\"";
}

inline void DoChildJob(const std::string& job) {
    const auto rest = [&job](std::size_t words) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < words && at != std::string::npos; ++i)
            at = job.find(' ', at + 1);
        return at == std::string::npos ? std::string() : job.substr(at + 1);
    };
    if (job == "flood") {
        const std::string chunk(4096, 'a');
        for (std::size_t left = kFloodBytes; left > 0;) {
            const std::size_t n = std::min(left, chunk.size());
            std::fwrite(chunk.data(), 1, n, stdout);
            left -= n;
        }
        std::fflush(stdout);
        std::fputs("!", stderr);
    } else if (job.compare(0, 6, "print ") == 0) {
        std::fputs(job.c_str() + 6, stdout);
    } else if (job.compare(0, 7, "marker ") == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(job.c_str() + 7)));
        std::ofstream(rest(2)) << "done";
    } else if (job.compare(0, 6, "spawn ") == 0) {
        SetEnv(kChildVariable, rest(2).c_str());
#if defined(_WIN32)
        // CreateProcessW rather than the shell: under Wine the shell's launch
        // keeps this process alive about as long as the jobs it should outlive.
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        std::wstring line = SelfCommandLine();
        if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
        }
#else
        SetEnv(kParentVariable, std::to_string(getpid()).c_str());
        Utils::runApp(File::FullPath(), L"", L"");
#endif
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(job.c_str() + 6)));
    } else if (job.compare(0, 4, "run ") == 0) {
        SetEnv(kChildVariable, rest(1).c_str());
        Utils::CreateHiddenWindowProcess(SelfCommandLine(), nullptr, nullptr);
#if !defined(_WIN32)
    } else if (job.compare(0, 9, "orphaned ") == 0) {
        // Ordered by the parent's end rather than by a pause, so the job runs
        // after its parent is gone however busy the machine is.
        const char* parent = std::getenv(kParentVariable);
        for (const pid_t id = parent != nullptr ? std::atoi(parent) : getppid(); getppid() == id;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        DoChildJob(rest(1));
    } else if (job.compare(0, 8, "oddname ") == 0) {
        std::ofstream("/proc/self/comm") << "a) Z 1 1 (b";
        DoChildJob(rest(1));
#endif
    }
}

inline const bool kIsChildJob = [] {
    const char* job = std::getenv(kChildVariable);
    if (job == nullptr || *job == '\0')
        return false;
    DoChildJob(job);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(3);  // a non-zero exit code the callers must not mistake for a start failure
}();

// Sets the child job for the processes started while it lives.
class ChildJob {
public:
    explicit ChildJob(const std::string& job) { SetEnv(kChildVariable, job.c_str()); }
    ~ChildJob() { SetEnv(kChildVariable, nullptr); }
    ChildJob(const ChildJob&) = delete;
    ChildJob& operator=(const ChildJob&) = delete;
};

}  // namespace testutil
