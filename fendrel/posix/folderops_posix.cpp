// Linux folder services: symbolic links stand in for junctions, trees are
// walked relative to opened folders (no length limit, never through a link),
// copies keep modes, times and extended attributes where the target allows.
#include "fendrel/folderops.h"

#include "fendrel/file.h"
#include "fendrel/logger.h"
#include "fendrel/posix/posixhelpers.h"
#include "fendrel/userdirs.h"
#include "fendrel/utils.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <ctime>
#include <cwctype>
#include <fstream>
#include <map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

using fendrel::posix::Fd;

namespace {

std::string U8(const std::wstring& text) {
    return Utils::utf16ToUtf8(text);
}

std::wstring W(const std::string& text) {
    return Utils::utf8ToUtf16(text);
}

// Everything before the last "/": "a/b" gives "a", "/a" gives "/", a bare name gives "." and "/"
// gives "/" itself, which is how ExistingAncestor sees that it can climb no further.
std::string Parent(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The deepest part of the path that exists, for volume and space questions.
std::string ExistingAncestor(std::string path) {
    // lstat: a dangling link counts as existing. Example: "/mnt/d/new/sub" with only "/mnt/d"
    // present climbs twice and gives "/mnt/d"; a relative "x/y" with nothing present ends at ".",
    // and an empty path comes back empty.
    struct stat st {};
    while (!path.empty() && lstat(path.c_str(), &st) != 0) {
        const std::string parent = Parent(path);
        if (parent == path)
            break;
        path = parent;
    }
    return path;
}

// Names in an opened folder, without "." and "..". false when unreadable.
bool ListNames(int dirFd, std::vector<std::string>& names) {
    // closedir closes the descriptor it was given, so the stream works on a duplicate and the
    // caller's handle stays open.
    const int copy = dup(dirFd);
    if (copy < 0)
        return false;
    DIR* dir = fdopendir(copy);
    if (dir == nullptr) {
        close(copy);
        return false;
    }
    // A duplicate shares the file offset with the original, so a listing made earlier on the same
    // handle would otherwise start this one at its end.
    rewinddir(dir);
    // readdir returns null both at the end and on error; only a nonzero errno tells them apart.
    errno = 0;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names.emplace_back(entry->d_name);
    }
    // On failure the names read so far stay in the vector, so a caller that carries on works with
    // a partial list.
    const bool ok = errno == 0;
    closedir(dir);
    return ok;
}

int OpenFolderNoFollow(int at, const char* name) {
    // O_NOFOLLOW with O_DIRECTORY: a link, even one to a folder, or a non-folder fails to open, so
    // no walk leaves the tree through a link.
    return openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void MeasureAt(int dirFd, FolderOps::Tally& tally) {
    // Adds to the tally and never resets it. Anything unreadable clears complete but the walk goes
    // on, so the counts are a lower bound. Recursion is one level per folder depth.
    std::vector<std::string> names;
    if (!ListNames(dirFd, names))
        tally.complete = false;
    for (const std::string& name : names) {
        struct stat st {};
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            tally.complete = false;
            continue;
        }
        // The stat does not follow links, so a link to a folder is counted as a file of zero
        // bytes, not entered.
        if (S_ISDIR(st.st_mode)) {
            // If the name was swapped for a link between the stat and this open, the no-follow
            // open fails and the tally is marked incomplete instead of following it.
            Fd child(OpenFolderNoFollow(dirFd, name.c_str()));
            if (!child.valid()) {
                tally.complete = false;
                continue;
            }
            MeasureAt(child.get(), tally);
        } else {
            ++tally.files;
            // Only regular files add bytes; links, pipes and device nodes count as files but add
            // nothing.
            if (S_ISREG(st.st_mode))
                tally.bytes += static_cast<std::uint64_t>(st.st_size);
        }
    }
}

// Deletes the folder's content.
bool DeleteContentAt(int dirFd, const std::string& shown) {
    // Removes depth first and keeps going after a failure, so as much as possible goes; the result
    // is false if anything stayed. The folder itself is left for the caller.
    std::vector<std::string> names;
    if (!ListNames(dirFd, names)) {
        LOG_WARN("mover: cannot list %s: %s", shown.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = true;
    for (const std::string& name : names) {
        struct stat st {};
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // gone meanwhile
        if (S_ISDIR(st.st_mode)) {
            Fd child(OpenFolderNoFollow(dirFd, name.c_str()));
            if (!child.valid() || !DeleteContentAt(child.get(), shown + "/" + name)) {
                ok = false;
                continue;
            }
            // The child's descriptor is closed before its folder is removed.
            child.Close();
            if (unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) {
                LOG_WARN("mover: cannot remove the folder %s/%s: %s", shown.c_str(), name.c_str(), std::strerror(errno));
                ok = false;
            }
        } else {
            if (unlinkat(dirFd, name.c_str(), 0) != 0) {
                LOG_WARN("mover: cannot remove %s/%s: %s", shown.c_str(), name.c_str(), std::strerror(errno));
                ok = false;
            }
        }
    }
    return ok;
}

void CopyXattrs(int fromFd, int toFd, const std::string& shown) {
    // Two calls: the first asks only for the size of the name list, which holds names separated by
    // NUL bytes.
    const ssize_t size = flistxattr(fromFd, nullptr, 0);
    if (size <= 0)
        return;
    std::vector<char> names(static_cast<std::size_t>(size));
    const ssize_t got = flistxattr(fromFd, names.data(), names.size());
    if (got <= 0)
        return;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        // Size query for this value; a value that grew since then makes the next read fail, and
        // that attribute is logged and skipped.
        const ssize_t length = fgetxattr(fromFd, name, nullptr, 0);
        if (length < 0)
            continue;
        std::vector<char> value(static_cast<std::size_t>(length) + 1);
        const ssize_t read = fgetxattr(fromFd, name, value.data(), value.size());
        // Some attributes (security.*, system.*) are the system's to set: a
        // copy without them is still complete.
        if (read < 0 || fsetxattr(toFd, name, value.data(), static_cast<std::size_t>(read), 0) != 0)
            LOG_DEBUG("mover: extended attribute %s of %s not copied", name, shown.c_str());
    }
}

bool CopyFileAt(int fromDir, int toDir, const std::string& name, const struct stat& st, const std::string& shown) {
    // The caller's stat decided this is a regular file; O_NOFOLLOW keeps a link that took the name
    // since from being read through.
    Fd in(openat(fromDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid()) {
        LOG_WARN("mover: cannot open %s: %s", shown.c_str(), std::strerror(errno));
        return false;
    }
    // O_EXCL never overwrites an existing name, and mode 0600 keeps the partly written copy
    // private until the source's mode is applied below.
    Fd out(openat(toDir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
        LOG_WARN("mover: cannot create the copy of %s: %s", shown.c_str(), std::strerror(errno));
        return false;
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            LOG_WARN("mover: cannot read %s: %s", shown.c_str(), std::strerror(errno));
            return false;
        }
        if (n == 0)
            break;
        if (!fendrel::posix::WriteAll(out.get(), buffer.data(), static_cast<std::size_t>(n))) {
            LOG_WARN("mover: cannot write the copy of %s: %s", shown.c_str(), std::strerror(errno));
            return false;
        }
    }
    // Order matters: a chown by a non-root owner clears set-user-ID and set-group-ID bits, so the
    // mode is set after it, and the times last because every write moves the modification time.
    CopyXattrs(in.get(), out.get(), shown);
    if (fchown(out.get(), st.st_uid, st.st_gid) != 0)
        LOG_DEBUG("mover: owner of %s not kept", shown.c_str());
    fchmod(out.get(), st.st_mode & 07777);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out.get(), times);
    // fsync before close, so true means the data reached the disk, not just the cache.
    if (fsync(out.get()) != 0 || !out.Close()) {
        LOG_WARN("mover: the copy of %s did not reach the disk: %s", shown.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool CopyContentAt(int fromDir, int toDir, const std::string& shown) {
    // Unlike the delete walk this stops at the first failure; what was copied so far stays for
    // RemovePartialCopy to take back.
    std::vector<std::string> names;
    if (!ListNames(fromDir, names)) {
        LOG_WARN("mover: cannot list %s: %s", shown.c_str(), std::strerror(errno));
        return false;
    }
    for (const std::string& name : names) {
        const std::string path = shown + "/" + name;
        struct stat st {};
        if (fstatat(fromDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            LOG_WARN("mover: cannot read %s: %s", path.c_str(), std::strerror(errno));
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            Fd from(OpenFolderNoFollow(fromDir, name.c_str()));
            // mkdirat fails on an existing name, so a copy never merges into something already
            // there.
            if (!from.valid() || mkdirat(toDir, name.c_str(), 0700) != 0) {
                LOG_WARN("mover: cannot copy the folder %s: %s", path.c_str(), std::strerror(errno));
                return false;
            }
            Fd to(OpenFolderNoFollow(toDir, name.c_str()));
            if (!to.valid() || !CopyContentAt(from.get(), to.get(), path))
                return false;
            CopyXattrs(from.get(), to.get(), path);
            // The folder's mode and times are set only after its content: a read-only source
            // folder (say 0555) would otherwise block creating entries in it, and each entry added
            // moves its modification time.
            fchmod(to.get(), st.st_mode & 07777);
            const timespec times[2] = {st.st_atim, st.st_mtim};
            futimens(to.get(), times);
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            // A link's st_size is the length of its target; some file systems report 0, and then
            // PATH_MAX is used. The target is copied as written, so a relative link resolves from
            // its new place.
            std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
            const ssize_t n = readlinkat(fromDir, name.c_str(), target.data(), target.size() - 1);
            if (n < 0 || symlinkat(std::string(target.data(), static_cast<std::size_t>(n)).c_str(), toDir,
                                   name.c_str()) != 0) {
                LOG_WARN("mover: cannot copy the link %s: %s", path.c_str(), std::strerror(errno));
                return false;
            }
            const timespec times[2] = {st.st_atim, st.st_mtim};
            // AT_SYMLINK_NOFOLLOW sets the times of the link itself, not of what it points to.
            utimensat(toDir, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
        } else if (S_ISREG(st.st_mode)) {
            if (!CopyFileAt(fromDir, toDir, name, st, path))
                return false;
        } else if (S_ISFIFO(st.st_mode)) {
            // A pipe is recreated empty with the source's mode; data in it is not copied.
            if (mkfifoat(toDir, name.c_str(), st.st_mode & 07777) != 0) {
                LOG_WARN("mover: cannot copy the pipe %s: %s", path.c_str(), std::strerror(errno));
                return false;
            }
        } else {
            // Sockets and device nodes belong to running programs or the
            // system; refusing keeps the source whole.
            LOG_WARN("mover: %s is a socket or device node and cannot be copied", path.c_str());
            return false;
        }
    }
    return true;
}

// Removes from the copy what has a counterpart in the original; origDir may
// be -1 (no counterpart folder). True when everything went.
bool RemoveCopiedAt(int copyDir, int origDir, const std::string& shown) {
    // Walks the copy, not the original, so names that only the original has are never touched.
    std::vector<std::string> names;
    if (!ListNames(copyDir, names)) {
        LOG_WARN("mover: cannot list %s: %s", shown.c_str(), std::strerror(errno));
        return false;
    }
    bool all = true;
    for (const std::string& name : names) {
        const std::string path = shown + "/" + name;
        struct stat c {}, o {};
        if (fstatat(copyDir, name.c_str(), &c, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // A counterpart has the same name and the same file type in the original; a folder in the
        // copy against a file in the original is no twin.
        const bool twin = origDir >= 0 && fstatat(origDir, name.c_str(), &o, AT_SYMLINK_NOFOLLOW) == 0 &&
                          (c.st_mode & S_IFMT) == (o.st_mode & S_IFMT);
        if (S_ISDIR(c.st_mode)) {
            Fd child(OpenFolderNoFollow(copyDir, name.c_str()));
            // Without a twin folder the child walk gets -1, so inside it only folders can go, and
            // only when they end up empty.
            Fd original(twin ? OpenFolderNoFollow(origDir, name.c_str()) : -1);
            if (!child.valid() || !RemoveCopiedAt(child.get(), original.get(), path)) {
                all = false;
                continue;
            }
            child.Close();
            if (unlinkat(copyDir, name.c_str(), AT_REMOVEDIR) != 0) {
                LOG_WARN("mover: cannot remove the folder %s: %s", path.c_str(), std::strerror(errno));
                all = false;
            }
        } else if (twin && (!S_ISREG(c.st_mode) || c.st_size <= o.st_size)) {
            // A non-regular twin goes, and so does a regular file no larger than its original. A
            // copied file never outgrows its source, so a larger one, say 5 bytes against 3, was
            // written by something else and is kept.
            if (unlinkat(copyDir, name.c_str(), 0) != 0) {
                LOG_WARN("mover: cannot remove %s: %s", path.c_str(), std::strerror(errno));
                all = false;
            }
        } else {
            LOG_WARN("mover: %s is no part of the copy and stays", path.c_str());
            all = false;
        }
    }
    return all;
}

// The six folder ids and their XDG keys.
struct XdgFolder {
    const wchar_t* id;
    const char* key;
};
constexpr XdgFolder kXdgFolders[] = {
    {L"{374DE290-123F-4565-9164-39C4925E467B}", "DOWNLOAD"},
    {L"{18989B1D-99B5-455B-841C-AB7C74E4DDFC}", "VIDEOS"},
    {L"{4BD8D571-6D19-48D3-BE97-422220080E43}", "MUSIC"},
    {L"{33E28130-4E1E-4676-835A-98395C3BC3BB}", "PICTURES"},
    {L"{FDD39AD0-238F-46AF-ADB4-6C85480369C7}", "DOCUMENTS"},
    {L"{B4BFCC3A-DB2C-424C-B029-7FE99A87C641}", "DESKTOP"},
};

const char* XdgKey(const std::wstring& folderId) {
    // The id is upper-cased first, so lower-case and mixed-case spellings match the table as well;
    // an unknown id gives nullptr.
    std::wstring upper = folderId;
    for (auto& c : upper)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    for (const XdgFolder& folder : kXdgFolders) {
        if (upper == folder.id)
            return folder.key;
    }
    return nullptr;
}

}  // namespace

// ------------------------------------------------------------------ FolderOps

FolderOps::Tally FolderOps::Measure(const std::wstring& folder) {
    // The starting folder is opened no-follow too: a path that is itself a link gives an empty,
    // incomplete tally.
    Tally tally;
    Fd dir(OpenFolderNoFollow(AT_FDCWD, U8(folder).c_str()));
    if (!dir.valid()) {
        tally.complete = false;
        return tally;
    }
    MeasureAt(dir.get(), tally);
    return tally;
}

bool FolderOps::IsDirectory(const std::wstring& path) {
    struct stat st {};
    // lstat: a link to a folder is not a directory here; IsLink answers for it.
    return lstat(U8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FolderOps::IsLink(const std::wstring& path) {
    struct stat st {};
    return lstat(U8(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool FolderOps::IsEmptyDirectory(const std::wstring& path) {
    // False when the path cannot be opened as a folder, is a link, or cannot be listed, as well as
    // when it has entries.
    Fd dir(OpenFolderNoFollow(AT_FDCWD, U8(path).c_str()));
    std::vector<std::string> names;
    return dir.valid() && ListNames(dir.get(), names) && names.empty();
}

bool FolderOps::CreateFolder(const std::wstring& path) {
    // Missing parents are created too, each with mode 0755.
    if (fendrel::posix::CreateFolders(U8(path), 0755))
        return true;
    LOG_WARN("mover: cannot create the folder %ls: %s", path.c_str(), std::strerror(errno));
    return false;
}

bool FolderOps::SetHidden(const std::wstring& path) {
    // Always false: there is no attribute to set, and the name is not changed.
    LOG_DEBUG("mover: Linux has no hidden attribute for %ls (only a leading dot hides a name)", path.c_str());
    return false;
}

std::wstring FolderOps::RealPath(const std::wstring& path) {
    // Resolves the longest part of the path that exists and appends the rest as written. Example:
    // "/home/u/new/x" with "/home/u" existing: "x" and then "new" move to rest, "/home/u"
    // resolves, giving "/home/u/new/x".
    std::string rest;
    std::string head = U8(path);
    while (!head.empty()) {
        if (char* resolved = realpath(head.c_str(), nullptr)) {
            std::string out = resolved;
            std::free(resolved);
            if (!rest.empty())
                out += (out == "/" ? "" : "/") + rest;
            return W(out);
        }
        const auto slash = head.rfind('/');
        // A relative path whose first component does not exist gives an empty answer.
        if (slash == std::string::npos)
            return {};
        const std::string leaf = head.substr(slash + 1);
        rest = rest.empty() ? leaf : leaf + "/" + rest;
        head = slash == 0 ? "/" : head.substr(0, slash);
        // Even "/" failing to resolve ends the climb with an empty answer.
        if (slash == 0 && head == "/" && realpath("/", nullptr) == nullptr)
            return {};
    }
    return {};
}

bool FolderOps::SameVolume(const std::wstring& a, const std::wstring& b) {
    // Compares the device numbers of the deepest existing part of each path, so a target that does
    // not exist yet is judged by the folder it would be created in.
    struct stat sa {}, sb {};
    return lstat(ExistingAncestor(U8(a)).c_str(), &sa) == 0 && lstat(ExistingAncestor(U8(b)).c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev;
}

std::int64_t FolderOps::FreeBytes(const std::wstring& path) {
    struct statvfs info {};
    const std::string at = ExistingAncestor(U8(path));
    if (statvfs(at.c_str(), &info) != 0) {
        LOG_WARN("mover: free space of %s unknown: %s", at.c_str(), std::strerror(errno));
        return -1;
    }
    // Blocks available to an unprivileged user times the fragment size: 1000 blocks of 4096 bytes
    // give 4096000.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize);
}

bool FolderOps::Rename(const std::wstring& from, const std::wstring& to) {
    struct stat st {};
    // rename() would replace an existing file or empty folder without a word; this check refuses
    // any existing name, a dangling link included.
    if (lstat(U8(to).c_str(), &st) == 0) {
        LOG_WARN("mover: cannot rename %ls: %ls exists", from.c_str(), to.c_str());
        return false;
    }
    if (rename(U8(from).c_str(), U8(to).c_str()) == 0)
        return true;
    LOG_WARN("mover: cannot rename %ls to %ls: %s", from.c_str(), to.c_str(), std::strerror(errno));
    return false;
}

bool FolderOps::CopyTree(const std::wstring& from, const std::wstring& to) {
    const std::string source = U8(from), target = U8(to);
    // A source that is a link fails to open here, so only a real folder is copied.
    Fd in(OpenFolderNoFollow(AT_FDCWD, source.c_str()));
    struct stat st {};
    if (!in.valid() || fstat(in.get(), &st) != 0) {
        LOG_WARN("mover: cannot open the folder %s to copy: %s", source.c_str(), std::strerror(errno));
        return false;
    }
    // The top folder is also created as 0700 and gets the source's mode and times only after its
    // content is in place, as each subfolder does.
    if (mkdir(target.c_str(), 0700) != 0) {
        LOG_WARN("mover: cannot create %s: %s", target.c_str(), std::strerror(errno));
        return false;
    }
    Fd out(OpenFolderNoFollow(AT_FDCWD, target.c_str()));
    if (!out.valid() || !CopyContentAt(in.get(), out.get(), source))
        return false;
    CopyXattrs(in.get(), out.get(), source);
    fchmod(out.get(), st.st_mode & 07777);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out.get(), times);
    return true;
}

// The folder whose content is gone: its handle closed, then the folder itself.
static bool RemoveEmptied(Fd& dir, const std::string& target) {
    // The handle is closed before the folder is removed.
    dir.Close();
    if (rmdir(target.c_str()) == 0)
        return true;
    LOG_WARN("mover: cannot remove the folder %s: %s", target.c_str(), std::strerror(errno));
    return false;
}

bool FolderOps::DeleteTree(const std::wstring& path) {
    const std::string target = U8(path);
    struct stat st {};
    // A path that is already gone counts as removed.
    if (lstat(target.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) {
        // Anything but a folder, a link to a folder included, is unlinked itself; a link's target
        // is never touched.
        if (unlink(target.c_str()) == 0)
            return true;
        LOG_WARN("mover: cannot remove %s: %s", target.c_str(), std::strerror(errno));
        return false;
    }
    Fd dir(OpenFolderNoFollow(AT_FDCWD, target.c_str()));
    if (!dir.valid()) {
        LOG_WARN("mover: cannot open %s to remove it: %s", target.c_str(), std::strerror(errno));
        return false;
    }
    // On a partial failure the emptied parts are gone and the rest stays; the top folder is
    // removed only when all content went.
    if (!DeleteContentAt(dir.get(), target))
        return false;
    return RemoveEmptied(dir, target);
}

bool FolderOps::RemovePartialCopy(const std::wstring& copy, const std::wstring& original) {
    const std::string target = U8(copy);
    struct stat st {};
    // A copy that is already gone counts as taken back.
    if (lstat(target.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) {
        LOG_WARN("mover: %s is no folder copy to take back", target.c_str());
        return false;
    }
    Fd dir(OpenFolderNoFollow(AT_FDCWD, target.c_str()));
    // A missing original gives an invalid handle, so files in the copy then all stay and only
    // empty folders go.
    Fd twin(OpenFolderNoFollow(AT_FDCWD, U8(original).c_str()));
    if (!dir.valid() || !RemoveCopiedAt(dir.get(), twin.get(), target))
        return false;
    return RemoveEmptied(dir, target);
}

bool FolderOps::CreateJunction(const std::wstring& path, const std::wstring& target) {
    const std::string link = U8(path);
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0) {
        // Only an empty folder may be replaced by the link; it is removed first because symlink
        // fails on an existing name.
        if (!S_ISDIR(st.st_mode) || !IsEmptyDirectory(path) || rmdir(link.c_str()) != 0) {
            LOG_WARN("mover: cannot put a link at %s: something that is not an empty folder is there", link.c_str());
            return false;
        }
    }
    if (symlink(U8(target).c_str(), link.c_str()) == 0)
        return true;
    // errno is saved before the mkdir below can overwrite it.
    const int error = errno;
    // When lstat found nothing, st stays zeroed and nothing is recreated; otherwise the removed
    // empty folder comes back with its old mode.
    if (S_ISDIR(st.st_mode))
        mkdir(link.c_str(), st.st_mode & 07777);  // the empty folder it was
    LOG_WARN("mover: cannot create the link %s -> %ls: %s", link.c_str(), target.c_str(), std::strerror(error));
    return false;
}

bool FolderOps::DeleteJunction(const std::wstring& path) {
    const std::string link = U8(path);
    // Checked with lstat, so a real folder at the path is never removed here.
    if (!IsLink(path)) {
        LOG_WARN("mover: %s is no link to remove", link.c_str());
        return false;
    }
    // The link itself is removed, never its target, and an empty folder with mode 0755 takes its
    // place.
    if (unlink(link.c_str()) != 0 || mkdir(link.c_str(), 0755) != 0) {
        LOG_WARN("mover: cannot replace the link %s by an empty folder: %s", link.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

std::wstring FolderOps::JunctionTarget(const std::wstring& path) {
    // readlink writes no terminating NUL and silently truncates, so a result that fills the whole
    // buffer is retried with a buffer twice as large.
    std::vector<char> buffer(PATH_MAX + 1);
    for (;;) {
        const ssize_t n = readlink(U8(path).c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) < buffer.size())
            return W(std::string(buffer.data(), static_cast<std::size_t>(n)));
        buffer.resize(buffer.size() * 2);
    }
}

bool FolderOps::IsJunction(const std::wstring& path) {
    // On Linux a symbolic link is what a junction is on Windows.
    return IsLink(path);
}

// The temporary names of fendrel::posix::ReplaceFile: "." + name + "." and
// the six letters or digits mkstemp puts in place of "XXXXXX".
int FolderOps::RemoveStaleTemporaries(const std::wstring& file, int maxAgeSeconds) {
    // Example: "/home/u/.config/x.ini" gives prefix ".x.ini.", so a name like ".x.ini.Ab12Cd"
    // qualifies.
    const std::string path = U8(file);
    const auto slash = path.rfind('/');
    // A bare name or a path ending in "/" names no file in a folder, and nothing is removed.
    if (slash == std::string::npos || slash + 1 == path.size())
        return 0;
    const std::string prefix = "." + path.substr(slash + 1) + ".";
    // The folder is the file's, reached as the file is (~/.config may well
    // be a link); only the entries in it are never followed.
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    // Opened without O_NOFOLLOW on purpose; entries are checked with AT_SYMLINK_NOFOLLOW and
    // removed relative to this handle.
    Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> names;
    if (!dir.valid() || !ListNames(dir.get(), names))
        return 0;
    const time_t now = time(nullptr);
    int removed = 0;
    for (const std::string& name : names) {
        // The name must be the prefix followed by exactly six characters, each a letter or digit.
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        bool pattern = true;
        for (std::size_t i = prefix.size(); i < name.size(); ++i)
            pattern = pattern && std::isalnum(static_cast<unsigned char>(name[i])) != 0;
        struct stat st {};
        // Only regular files owned by the effective user and modified more than maxAgeSeconds ago
        // qualify; newer ones may still belong to a rewrite in progress.
        if (!pattern || fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid() || now - st.st_mtime <= maxAgeSeconds)
            continue;
        if (unlinkat(dir.get(), name.c_str(), 0) == 0) {
            LOG_INFO("removed %s/%s, left by a rewrite that was stopped", folder.c_str(), name.c_str());
            ++removed;
        } else {
            LOG_WARN("cannot remove %s/%s: %s", folder.c_str(), name.c_str(), std::strerror(errno));
        }
    }
    // Only files actually removed are counted; failures are logged and skipped.
    return removed;
}

// ----------------------------------------------------------- KnownFolderPaths

std::wstring KnownFolderPaths::Path(const std::wstring& folderId) {
    const char* key = XdgKey(folderId);
    // An id outside the table gives an empty path rather than a guess.
    return key == nullptr ? std::wstring() : W(UserDirs::Folder(key));
}

std::wstring KnownFolderPaths::DefaultPath(const std::wstring& folderId) {
    const char* key = XdgKey(folderId);
    // The default location comes from the key and the home folder alone.
    return key == nullptr ? std::wstring() : W(UserDirs::Default(key, UserDirs::Home()));
}

bool KnownFolderPaths::SetPath(const std::wstring& folderId, const std::wstring& path) {
    const char* key = XdgKey(folderId);
    if (key == nullptr) {
        LOG_WARN("mover: %ls is no XDG user folder", folderId.c_str());
        return false;
    }
    // An unknown id was refused above, so the settings file is changed only for the six table
    // entries.
    if (UserDirs::SetFolder(key, U8(path)))
        return true;
    LOG_WARN("mover: cannot set the XDG folder %s to %ls", key, path.c_str());
    return false;
}

std::wstring KnownFolderPaths::SettingsFile() {
    return W(UserDirs::FilePath());
}

std::wstring KnownFolderPaths::DisplayName(const std::wstring& folderId) {
    // xdg-user-dirs names the folders in the user's language when it
    // creates them; the default location's name is that name.
    const char* key = XdgKey(folderId);
    if (key == nullptr)
        return {};
    // The name is the last component of the folder currently set: a folder ending in "/Music"
    // gives "Music". An unset folder or one set to the home folder itself gives no name.
    const std::string home = UserDirs::Home();
    std::string path = UserDirs::Folder(key);
    if (path.empty() || path == home)
        return {};
    return W(path.substr(path.rfind('/') + 1));
}

// ----------------------------------------------------------------- RecordFile

namespace {

std::string Trim(const std::string& text) {
    // Strips spaces, tabs and the "\r" a CRLF file leaves at line ends: "  a=b \r" gives "a=b".
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// Sections in file order, each with its lines as read.
struct Section {
    std::string name;
    std::vector<std::string> lines;
};

bool LoadSections(const std::string& file, std::vector<Section>& sections) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    // Lines before the first header go into this nameless section, which is always first.
    sections.push_back(Section{});  // lines before any header
    std::string line;
    while (std::getline(in, line)) {
        const std::string trimmed = Trim(line);
        // A header is a trimmed line wrapped in brackets; blank lines are dropped, and other lines
        // are kept in trimmed form.
        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']')
            sections.push_back(Section{trimmed.substr(1, trimmed.size() - 2), {}});
        else if (!trimmed.empty())
            sections.back().lines.push_back(Trim(line));
    }
    // Reaching the end sets the fail bit too; only bad marks a read error.
    return !in.bad();
}

bool SameName(const std::string& a, const std::string& b) {
    // ASCII case is ignored, so "[Paths]" and "[PATHS]" name the same section.
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

bool RecordFile::ReadSection(const std::wstring& file, const std::wstring& section, Pairs& pairs) {
    // The output is cleared first: a missing file returns false with no pairs, a missing section
    // returns true with none.
    pairs.clear();
    std::vector<Section> sections;
    if (!LoadSections(U8(file), sections))
        return false;
    const std::string wanted = U8(section);
    // Keys are matched case-sensitively. Every section with the wanted name is merged: a later
    // value replaces an earlier one but keeps its first position, so "x=1, y=2" then "x=3" gives
    // x=3, y=2.
    std::map<std::string, std::size_t> index;
    for (const Section& s : sections) {
        if (s.name.empty() || !SameName(s.name, wanted))
            continue;
        for (const std::string& line : s.lines) {
            const auto eq = line.find('=');
            // Lines without "=" are skipped.
            if (eq == std::string::npos)
                continue;
            const std::string key = Trim(line.substr(0, eq));
            const std::wstring value = W(Trim(line.substr(eq + 1)));
            auto found = index.find(key);
            if (found != index.end()) {
                pairs[found->second].second = value;
            } else {
                index[key] = pairs.size();
                pairs.emplace_back(W(key), value);
            }
        }
    }
    return true;
}

bool RecordFile::WriteSections(const std::wstring& file,
                               const std::vector<std::pair<std::wstring, Pairs>>& sections) {
    const std::string path = U8(file);
    std::vector<Section> old;
    // Other sections survive the rewrite in their old order; the sections being written are
    // dropped from it and appended at the end.
    LoadSections(path, old);  // a missing file is a new one
    std::string text;
    for (const Section& s : old) {
        bool replaced = false;
        for (const auto& section : sections)
            replaced = replaced || (!s.name.empty() && SameName(s.name, U8(section.first)));
        // Every old section with a name being written is dropped, duplicates included; the
        // nameless leading section is kept only when it had lines.
        if (replaced || (s.name.empty() && s.lines.empty()))
            continue;
        if (!s.name.empty())
            text += "[" + s.name + "]\n";
        for (const std::string& line : s.lines)
            text += line + "\n";
    }
    for (const auto& section : sections) {
        // An empty pair list removes the section: its old copy was dropped above and nothing is
        // written for it.
        if (section.second.empty())
            continue;
        text += "[" + U8(section.first) + "]\n";
        for (const auto& pair : section.second)
            text += U8(pair.first) + "=" + U8(pair.second) + "\n";
    }
    // ReplaceFile returns 0 or an error number, which is why the log uses it rather than errno.
    const int error = fendrel::posix::ReplaceFile(path, text, 0644);
    if (error == 0)
        return true;
    LOG_WARN("mover: cannot write %s: %s", path.c_str(), std::strerror(error));
    return false;
}
