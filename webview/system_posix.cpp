/*
 * Gives the web view its operating-system services on POSIX systems: random bytes from getrandom,
 * a private launch file, a file: URL for it, and starting a browser. WriteLaunchFile names the
 * file with RandomName. It places the file either in a checked $XDG_RUNTIME_DIR or in a fresh
 * mkdtemp folder, and RemoveLaunchFile undoes both layouts. OpenBrowser looks for programs with
 * FindOnPath and starts them through Spawn, which throws away their output and reaps them in the
 * background.
 */
#include "system.h"

#include "fendrel/logger.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace wke::sys {
namespace {

// Returns the first executable name in PATH's folders, in order. Empty entries are skipped, so for
// "::/usr/bin" only "/usr/bin/name" is tried. When PATH is unset, a fixed list of three folders is
// used instead.
std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// The browser's own output would land in the host's terminal; it goes to
// /dev/null. The child is reaped by a detached thread so that no zombie
// stays behind (a browser that is already running hands the page over and
// exits at once).
bool Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn, unlike posix_spawnp, treats argv[0] as a path, so it needs a path such as the
    // ones FindOnPath returns. It reports failure as an error number rather than through errno.
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        LOG_WARN("webview: cannot start %s: error %d", argv[0], error);
        return false;
    }
    // The thread captures only the pid, so it needs nothing of the caller once it is detached.
    std::thread([pid] {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

// Folders made for a launch file when $XDG_RUNTIME_DIR cannot hold it.
const char kFolderPrefix[] = "clean-launch-";

// Turns 8 random bytes into 16 lowercase hex digits; the byte 0x3c, for example, gives "3c".
// Returns empty when the generator fails.
std::string RandomName() {
    static const char digits[] = "0123456789abcdef";
    unsigned char bytes[8];
    if (!RandomBytes(bytes, sizeof bytes))
        return {};
    std::string name;
    for (unsigned char byte : bytes) {
        name += digits[byte >> 4];
        name += digits[byte & 15];
    }
    return name;
}

// $XDG_RUNTIME_DIR counts only as a real folder of this user's that nobody
// else may enter; a missing or shared one is not trusted with the token.
std::string PrivateRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/')
        return {};
    struct stat info;
    // lstat does not follow a symlink, so a link to a folder fails S_ISDIR. Any group or other
    // bit, as in mode 0710, rejects the folder.
    if (lstat(runtime, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 077) != 0) {
        LOG_INFO("webview: $XDG_RUNTIME_DIR (%s) is no private folder of this user's; not used", runtime);
        return {};
    }
    return runtime;
}

// write may accept only part of the buffer, or be interrupted before it writes anything, so the
// loop carries on from the count written until everything is out.
bool WriteAll(int fd, const std::string& contents) {
    std::size_t done = 0;
    while (done < contents.size()) {
        ssize_t wrote = write(fd, contents.data() + done, contents.size() - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

// There are two layouts. One is <runtime>/clean-launch-<16 hex>.html. The other is <TMPDIR or
// /tmp>/clean-launch-XXXXXX/launch-<16 hex>.html, where the folder comes from mkdtemp.
std::string WriteLaunchFile(const std::string& contents) {
    const std::string name = RandomName();
    if (name.empty()) {
        LOG_ERROR("webview: no random bytes for the launch file's name");
        return {};
    }
    std::string folder = PrivateRuntimeFolder();
    std::string path;
    if (!folder.empty()) {
        path = folder + "/clean-launch-" + name + ".html";
    } else {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
        std::string pattern = base + "/" + kFolderPrefix + "XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        // mkdtemp fills in the XXXXXX in place, which is why it gets a writable copy of the
        // pattern.
        if (!mkdtemp(buffer.data())) {  // mode 0700
            LOG_ERROR("webview: cannot make a private folder in %s: %s", base.c_str(), std::strerror(errno));
            return {};
        }
        folder = buffer.data();
        path = folder + "/launch-" + name + ".html";
    }
    // O_EXCL and O_NOFOLLOW: nothing planted under the name is reused.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        LOG_ERROR("webview: cannot create the launch file %s: %s", path.c_str(), std::strerror(errno));
        // The file was never created, so unlink meets ENOENT and logs nothing. The call is made so
        // that an empty mkdtemp folder is removed as well.
        RemoveLaunchFile(path);
        return {};
    }
    // The umask can only take bits away; this makes the mode exact.
    bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, contents);
    // An error reported by close means the contents may not have been stored, so it counts as a
    // failed write.
    if (close(fd) != 0)
        written = false;
    if (!written) {
        LOG_ERROR("webview: cannot write the launch file %s: %s", path.c_str(), std::strerror(errno));
        RemoveLaunchFile(path);
        return {};
    }
    return path;
}

void RemoveLaunchFile(const std::string& path) {
    if (path.empty())
        return;
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        LOG_WARN("webview: cannot remove the launch file %s: %s", path.c_str(), std::strerror(errno));
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return;
    std::string folder = path.substr(0, slash);
    // Only a parent folder whose name begins with kFolderPrefix, as mkdtemp's folders do, is
    // removed. rmdir also refuses a folder that still holds files.
    std::size_t nameStart = folder.rfind('/') + 1;
    if (folder.compare(nameStart, std::strlen(kFolderPrefix), kFolderPrefix) == 0)
        rmdir(folder.c_str());
}

std::string FileUrl(const std::string& path) {
    static const char digits[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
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
    std::size_t done = 0;
    while (done < size) {
        // getrandom may return fewer bytes than asked for, or be interrupted, so it is called
        // again for the rest.
        ssize_t got = getrandom(out + done, size - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool HasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as unset.
    return (x && *x) || (wayland && *wayland);
}

bool OpenBrowser(const std::string& url, const std::string& browserPath) {
    std::string browser = browserPath;
    // Only when no browserPath is given are these names searched, in this order; the first one
    // found ends the loop.
    for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"}) {
        if (!browser.empty())
            break;
        browser = FindOnPath(name);
    }
    if (!browser.empty()) {
        LOG_INFO("webview: opening the page with %s in app mode", browser.c_str());
        // If starting the app-mode browser fails, the code falls through and tries the default
        // browser through xdg-open.
        if (Spawn({browser, "--app=" + url}))
            return true;
    }
    std::string opener = FindOnPath("xdg-open");
    if (opener.empty()) {
        LOG_WARN("webview: no browser found (chromium, google-chrome, xdg-open)");
        return false;
    }
    LOG_INFO("webview: opening the page with the default browser");
    return Spawn({opener, url});
}

}  // namespace wke::sys
