// The process-tree waiter on Linux. A helper process, forked for one wait,
// starts a session of its own, makes itself a child subreaper and starts the
// program in that session. Linux then hands every orphan of the tree back to
// the helper instead of to init, so no descendant can slip away while its
// parent ends unseen, and the helper reaps them all. The subreaper setting
// applies to a whole process; kept in the helper, orphans of this program's
// other children (a browser it opened) never come into the count.
//
// The tree runs while the helper has a child (live, or ended and not yet
// reaped) in the session. Each look reaps first and then reads /proc, and a
// child of the helper stays its child until the helper reaps it; so a
// descendant whose parent ends during a look is still seen through that
// parent. A process that starts a session of its own (a daemon) leaves the
// tree; it is reaped only if it ends while the helper still waits.
//
// The helper is a fork of a program with many threads: until it exits it
// makes only async-signal-safe calls (no allocation, no locks, no streams).
#include "../processtree.h"

#include "../logger.h"
#include "../utils.h"

#include "posixhelpers.h"

#include <csignal>
#include <cstring>
#include <exception>
#include <vector>

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

constexpr auto kPollNs = 100 * 1000 * 1000L;  // a look at least this often; a child's end wakes the helper sooner
constexpr int kErrorFd = 3;                   // in the helper: where a failed start's errno goes
constexpr int kListUnreadable = 1;            // the helper's exit status when /proc cannot be read

// The start, prepared before the fork: the helper must not allocate.
struct Launch {
    const char* program;  // with a "/" a path, else searched on PATH
    char* const* argv;
};

// The parent and session of one /proc/<pid>/stat line. The command name
// (field 2) is in parentheses and may itself hold blanks and parentheses, so
// the fields are read after the last ")": state, parent, group, session.
bool ParseStat(const char* text, std::size_t size, pid_t& parent, pid_t& session) {
    const char* close = nullptr;
    for (std::size_t i = 0; i < size; ++i)
        if (text[i] == ')')
            close = text + i;
    if (close == nullptr)
        return false;
    const char* end = text + size;
    const char* at = close + 1;
    long fields[3] = {};
    // " S ppid pgrp session"
    while (at < end && *at == ' ')
        ++at;
    if (at >= end)
        return false;
    ++at;  // the state letter
    for (long& field : fields) {
        while (at < end && *at == ' ')
            ++at;
        bool negative = at < end && *at == '-';
        if (negative)
            ++at;
        if (at >= end || *at < '0' || *at > '9')
            return false;
        long value = 0;
        while (at < end && *at >= '0' && *at <= '9')
            value = value * 10 + (*at++ - '0');
        field = negative ? -value : value;
    }
    parent = static_cast<pid_t>(fields[0]);
    session = static_cast<pid_t>(fields[2]);
    return true;
}

// 1 when the helper has a child in the tree's session, 0 when not, -1 when
// /proc cannot be read. The session's id is the helper's own pid.
int TreeRuns(pid_t helper) {
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return -1;
    alignas(8) char entries[16384];
    int result = 0;
    for (;;) {
        const ssize_t n = getdents64(proc, entries, sizeof(entries));
        if (n < 0) {
            result = -1;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t at = 0; at < n && result == 0;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                continue;
            char path[64];
            const std::size_t length = std::strlen(entry->d_name);
            if (length + 6 > sizeof(path))
                continue;
            std::memcpy(path, entry->d_name, length);
            std::memcpy(path + length, "/stat", 6);
            const int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;  // ended and reaped meanwhile: no child of ours, which we have not reaped
            char line[1024];
            const ssize_t size = read(fd, line, sizeof(line));
            close(fd);
            pid_t parent = 0, session = 0;
            if (size > 0 && ParseStat(line, static_cast<std::size_t>(size), parent, session) && parent == helper &&
                session == helper)
                result = 1;
        }
        if (result != 0)
            break;
    }
    close(proc);
    return result;
}

void CloseDescriptorsFrom(int first) {
    if (close_range(static_cast<unsigned>(first), ~0U, 0) == 0)
        return;
    rlimit limit{};
    const rlim_t last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
    for (rlim_t fd = static_cast<rlim_t>(first); fd < last; ++fd)
        close(static_cast<int>(fd));
}

void ReportStartError(int error) {
    while (write(kErrorFd, &error, sizeof(error)) < 0 && errno == EINTR) {
    }
}

// The helper: the forked process, which lives until the tree has ended.
[[noreturn]] void RunHelper(const Launch& launch, int errorPipe) {
    // This program's signal handlers would run here on its state; the
    // started program gets default dispositions, as it would from a spawn.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action {};
        if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, nullptr, &action) != 0)
            continue;
        if (action.sa_handler != SIG_IGN || sig == SIGPIPE || sig == SIGCHLD) {
            action = {};
            action.sa_handler = SIG_DFL;
            sigaction(sig, &action, nullptr);
        }
    }
    // No descriptor of this program stays open in the helper or reaches the
    // started program: another thread's pipe would otherwise not see its end
    // until the whole tree had ended.
    if (errorPipe != kErrorFd && dup3(errorPipe, kErrorFd, O_CLOEXEC) < 0) {
        const int error = errno;
        while (write(errorPipe, &error, sizeof(error)) < 0 && errno == EINTR) {
        }
        _exit(127);
    }
    CloseDescriptorsFrom(kErrorFd + 1);

    // Its own session: a Ctrl-C or hang-up meant for this program does not
    // reach the tree, and every process the tree starts is in it from birth.
    setsid();
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        ReportStartError(errno);
        _exit(127);
    }
    const pid_t helper = getpid();

    sigset_t childEnded;
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    sigset_t none;
    sigemptyset(&none);

    const pid_t started = _Fork();
    if (started == 0) {
        // A process group of its own, as on Windows; a group leader cannot
        // start a session either, so the started program never leaves the tree.
        setpgid(0, 0);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (std::strchr(launch.program, '/') != nullptr)
            execv(launch.program, launch.argv);
        else
            execvp(launch.program, launch.argv);
        ReportStartError(errno);
        _exit(127);
    }
    if (started < 0) {
        ReportStartError(errno);
        _exit(127);
    }
    close(kErrorFd);
    sigprocmask(SIG_SETMASK, &childEnded, nullptr);  // waited for with sigtimedwait

    for (;;) {
        int status = 0;
        pid_t reaped;
        while ((reaped = waitpid(-1, &status, WNOHANG)) > 0) {
        }
        if (reaped < 0 && errno == ECHILD)
            _exit(0);
        const int runs = TreeRuns(helper);
        if (runs < 0)
            _exit(kListUnreadable);
        if (runs == 0)
            _exit(0);
        timespec poll{0, kPollNs};
        sigtimedwait(&childEnded, nullptr, &poll);
    }
}

// 0 once the tree has ended, or the errno of the failed start.
int StartAndWait(const Launch& launch, const std::string& shown) {
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0)
        return errno;
    // No signal handler of this program may run in the helper before it
    // has reset them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t helper = fork();
    if (helper == 0)
        RunHelper(launch, errorPipe[1]);
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(errorPipe[1]);
    if (helper < 0) {
        close(errorPipe[0]);
        return forkError;
    }
    // Closed by the exec: nothing to read. A failed start writes its errno.
    int startError = 0;
    ssize_t n;
    while ((n = read(errorPipe[0], &startError, sizeof(startError))) < 0 && errno == EINTR) {
    }
    close(errorPipe[0]);
    if (n != static_cast<ssize_t>(sizeof(startError)))
        startError = 0;
    const int status = fendrel::posix::WaitChild(helper);
    if (startError == 0 && WIFEXITED(status) && WEXITSTATUS(status) == kListUnreadable)
        Logger_WarnF(__FILE__, __LINE__, "process tree: /proc cannot be read; not waiting for the rest of %s",
                     shown.c_str());
    return startError;
}

}  // namespace

std::uint32_t ProcessTree::ProcessTreeWaiter(const std::wstring& applicationName, const std::wstring& commandLine,
                                             LPSTARTUPINFOW) {
    try {
        const std::string line = Utils::utf16ToUtf8(commandLine);
        const std::string program = Utils::utf16ToUtf8(applicationName);
        // With a program named, the command line is its argument list
        // (argv[0] first), split as a Windows program would split it.
        std::vector<std::string> argv =
            program.empty() ? fendrel::posix::CommandLineArgv(line) : fendrel::posix::SplitWords(line);
        if (!program.empty() && argv.empty())
            argv.push_back(program);
        const std::string& path = program.empty() ? (argv.empty() ? program : argv[0]) : program;
        if (path.empty())
            return EINVAL;
        std::vector<char*> args;
        for (auto& word : argv)
            args.push_back(&word[0]);
        args.push_back(nullptr);
        const int error = StartAndWait(Launch{path.c_str(), args.data()}, path);
        if (error != 0) {
            Logger_WarnF(__FILE__, __LINE__, "process tree: cannot start %s (errno %d)",
                         program.empty() ? line.c_str() : program.c_str(), error);
            return static_cast<std::uint32_t>(error);
        }
        return 0;
    } catch (const std::exception& e) {
        Logger_ErrorF(__FILE__, __LINE__, "process tree: %s", e.what());
        return ENOMEM;
    }
}

DWORD ProcessTree::RelaunchElevated(const std::wstring&) {
    Logger_WarnF(__FILE__, __LINE__, "RelaunchElevated: Linux has no elevation prompt; not relaunched");
    return 0;
}
