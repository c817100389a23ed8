#include "../recyclebin.h"

#include "../fsops.h"
#include "../logger.h"
#include "../utils.h"
#include "posixhelpers.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

using fendrel::posix::Fd;

namespace {

// A Trash folder and the top of the volume its relative Path= values start from.
struct Bin {
    std::string path;
    std::string topdir;  // "" for the root file system
};

std::string HomeTrashPath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/')
        return std::string(data) + "/Trash";
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/share/Trash";
    return {};
}

// The highest folder above path (itself included) on the same device:
// the top of its volume, as the Trash rules use it. "" stands for "/".
std::string VolumeTop(const std::string& path, dev_t device) {
    std::string top = path;
    std::string current = path;
    while (!current.empty()) {
        const std::size_t slash = current.find_last_of('/');
        current = slash == std::string::npos || slash == 0 ? std::string() : current.substr(0, slash);
        struct stat st{};
        if (stat(current.empty() ? "/" : current.c_str(), &st) != 0 || st.st_dev != device)
            break;
        top = current;
    }
    return top == "/" ? std::string() : top;
}

// The Trash folders of this user that exist now: the home one and, on each
// real mount, the shared ".Trash/$UID" (only under a sticky, real folder, as
// the Trash rules demand, else another user could plant it) and ".Trash-$UID".
std::vector<Bin> TrashFolders() {
    std::vector<Bin> bins;
    if (const std::string home = HomeTrashPath(); !home.empty())
        bins.push_back({home, {}});
    const std::string uid = std::to_string(getuid());
    std::vector<std::string> roots;
    Disks::List(roots);
    for (const auto& root : roots) {
        struct stat st{};
        const std::string shared = root + "/.Trash";
        if (lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0)
            bins.push_back({shared + "/" + uid, root});
        bins.push_back({root + "/.Trash-" + uid, root});
    }
    // Keep only real folders; the home bin may also sit on a listed mount.
    std::vector<Bin> found;
    std::vector<std::pair<dev_t, ino_t>> ids;
    for (auto& bin : bins) {
        struct stat st{};
        if (lstat(bin.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        bool seen = false;
        for (const auto& id : ids)
            seen = seen || (id.first == st.st_dev && id.second == st.st_ino);
        if (seen)
            continue;
        ids.emplace_back(st.st_dev, st.st_ino);
        if (&bin == &bins.front() && bin.topdir.empty())
            bin.topdir = VolumeTop(bin.path, st.st_dev);
        found.push_back(bin);
    }
    return found;
}

// The mount a folder is on (statx mount id, else its device), and whether it
// is the root of a mount.
bool MountOf(int folder, std::uint64_t& mount, bool& mountRoot) {
    struct statx sx;
    if (statx(folder, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0) {
        // A kernel older than statx: the device number is all there is.
        struct stat st{};
        if (errno != ENOSYS || fstat(folder, &st) != 0)
            return false;
        mount = (1ull << 63) | static_cast<std::uint64_t>(st.st_dev);
        mountRoot = false;
        return true;
    }
    mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id
                                         : (1ull << 63) | (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) |
                                               sx.stx_dev_minor;
    mountRoot = false;
#ifdef STATX_ATTR_MOUNT_ROOT
    mountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
#endif
    return true;
}

// Opens a folder below parent without following a link at the last step,
// and only on the parent's mount: a trashed folder may carry a mount point
// (a bind mount of a folder elsewhere), whose files are not the bin's.
int OpenSubfolder(int parent, const char* name) {
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fd;
    std::uint64_t parentMount = 0, mount = 0;
    bool parentRoot = false, root = false;
    if (!MountOf(parent, parentMount, parentRoot) || !MountOf(fd, mount, root) || mount != parentMount || root) {
        close(fd);
        errno = EXDEV;
        return -1;
    }
    return fd;
}

std::vector<std::string> Names(int folder) {
    std::vector<std::string> names;
    const int copy = dup(folder);
    if (copy < 0)
        return names;
    DIR* dir = fdopendir(copy);
    if (dir == nullptr) {
        close(copy);
        return names;
    }
    rewinddir(dir);
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

// Bytes of the entry's files as a listing shows them: a link counts its own
// size (never its target's) and a directory link is never entered; folders
// themselves add nothing, as on Windows.
std::uint64_t EntrySize(int parent, const std::string& name) {
    struct stat st{};
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    if (!S_ISDIR(st.st_mode))
        return static_cast<std::uint64_t>(st.st_size);
    std::uint64_t total = 0;
    Fd folder(OpenSubfolder(parent, name.c_str()));
    if (!folder.valid())
        return total;
    for (const auto& child : Names(folder.get()))
        total += EntrySize(folder.get(), child);
    return total;
}

std::uint64_t FolderContentSize(int bin, const char* sub) {
    Fd folder(OpenSubfolder(bin, sub));
    if (!folder.valid())
        return 0;
    std::uint64_t total = 0;
    for (const auto& name : Names(folder.get()))
        total += EntrySize(folder.get(), name);
    return total;
}

// Removes name below parent with everything in it; links are removed as
// links. True when it is gone (or was never there).
bool RemoveTree(int parent, const std::string& name) {
    struct stat st{};
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
    bool ok = true;
    {
        Fd folder(OpenSubfolder(parent, name.c_str()));
        if (!folder.valid())
            return false;
        for (const auto& child : Names(folder.get()))
            ok = RemoveTree(folder.get(), child) && ok;
    }
    return (unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) && ok;
}

constexpr const char* kRecordSuffix = ".trashinfo";

bool IsRecordName(const std::string& name) {
    const std::size_t length = std::strlen(kRecordSuffix);
    return name.size() > length && name.compare(name.size() - length, length, kRecordSuffix) == 0;
}

// Below: the text of a record (empty when it is not one).
std::string ReadRecord(int folder, const std::string& name);

// The names in files/ that must stay: those whose record's path the keep
// test names, and (with a test) those whose record is missing or unreadable.
std::set<std::string> StayingNames(const Bin& trash, int files, int info, const RecycleBin::KeepTest& keep) {
    std::set<std::string> staying;
    if (!keep || files < 0)
        return staying;
    std::set<std::string> recorded;
    if (info >= 0) {
        for (const auto& name : Names(info)) {
            if (!IsRecordName(name))
                continue;
            const std::string stem = name.substr(0, name.size() - std::strlen(kRecordSuffix));
            std::string path;
            std::int64_t at = 0;
            if (!recyclebin::ParseTrashInfo(ReadRecord(info, name), path, at))
                continue;
            recorded.insert(stem);
            if (keep(!path.empty() && path[0] == '/' ? path : trash.topdir + "/" + path))
                staying.insert(stem);
        }
    }
    for (const auto& name : Names(files)) {
        if (recorded.count(name) == 0) {
            LOG_WARN("left in the Trash: %s/files/%s: its record is missing or unreadable, so the keep list cannot "
                     "be checked", trash.path.c_str(), name.c_str());
            staying.insert(name);
        }
    }
    return staying;
}

bool EmptyBin(const Bin& trash, const RecycleBin::KeepTest& keep, std::size_t& kept) {
    Fd bin(open(trash.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!bin.valid())
        return errno == ENOENT;
    bool ok = true;
    Fd files(OpenSubfolder(bin.get(), "files"));
    Fd info(OpenSubfolder(bin.get(), "info"));
    const std::set<std::string> staying = StayingNames(trash, files.get(), info.get(), keep);
    if (files.valid()) {
        for (const auto& name : Names(files.get())) {
            if (staying.count(name) != 0) {
                ++kept;
                continue;
            }
            const bool gone = RemoveTree(files.get(), name);
            ok = gone && ok;
            // An info record without its file would show a ghost entry.
            if (gone && info.valid())
                unlinkat(info.get(), (name + kRecordSuffix).c_str(), 0);
        }
    }
    if (info.valid()) {
        // Records whose file is already gone describe nothing.
        for (const auto& name : Names(info.get())) {
            if (!IsRecordName(name))
                continue;
            const std::string file = name.substr(0, name.size() - std::strlen(kRecordSuffix));
            struct stat st{};
            if (!files.valid() || (fstatat(files.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT))
                unlinkat(info.get(), name.c_str(), 0);
        }
    }
    if (Fd expunged(OpenSubfolder(bin.get(), "expunged")); expunged.valid()) {
        for (const auto& name : Names(expunged.get()))
            ok = RemoveTree(expunged.get(), name) && ok;
    }
    // A cache of folder sizes; rebuilt by whoever reads it.
    if (unlinkat(bin.get(), "directorysizes", 0) != 0 && errno != ENOENT)
        ok = false;
    return ok;
}

}  // namespace

bool RecycleBin::QuerySize(std::uint64_t& bytes) {
    bytes = 0;
    for (const auto& trash : TrashFolders()) {
        Fd bin(open(trash.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!bin.valid())
            continue;
        bytes += FolderContentSize(bin.get(), "files");
        bytes += FolderContentSize(bin.get(), "expunged");
    }
    return true;
}

bool RecycleBin::Empty() {
    return EmptyExcept(nullptr);
}

bool RecycleBin::EmptyExcept(const KeepTest& keep, std::size_t* kept) {
    bool ok = true;
    std::size_t staying = 0;
    for (const auto& trash : TrashFolders())
        ok = EmptyBin(trash, keep, staying) && ok;
    if (staying != 0)
        LOG_INFO("%u Trash entries stay: on the keep list, or where they came from is unknown",
                 static_cast<unsigned>(staying));
    if (kept != nullptr)
        *kept = staying;
    return ok;
}

namespace {

RecycleBin::Result Failed(int error, const std::string& what) {
    if (error == 0)
        error = EIO;
    RecycleBin::Result result;
    result.error = error;
    result.reason = what + ": " + std::strerror(error);
    return result;
}

// Opens (creating with mode 0700 when missing) a folder below parent that
// must be a real folder of this user: never a link, never someone else's.
int OpenOwnFolder(int parent, const char* name) {
    if (mkdirat(parent, name, 0700) != 0 && errno != EEXIST)
        return -1;
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fd;
    struct stat st{};
    if (fstat(fd, &st) != 0 || st.st_uid != getuid()) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

// The parent folder of an absolute path, resolved, and the last name.
bool SplitPath(const std::string& path, std::string& parent, std::string& name) {
    if (path.size() < 2 || path[0] != '/')
        return false;
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const std::size_t slash = trimmed.find_last_of('/');
    name = trimmed.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return false;
    const std::string folder = slash == 0 ? "/" : trimmed.substr(0, slash);
    char* real = realpath(folder.c_str(), nullptr);
    if (real == nullptr)
        return false;
    parent = real;
    std::free(real);
    return true;
}

// The nearest existing folder at or above path (following links: the data
// folder may well be one) and its device.
bool DeviceOf(std::string path, dev_t& device) {
    for (;;) {
        struct stat st{};
        if (stat(path.c_str(), &st) == 0) {
            device = st.st_dev;
            return true;
        }
        if (path == "/" || path.empty())
            return false;
        const std::size_t slash = path.find_last_of('/');
        path = slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
    }
}

// The shared ".Trash" of a volume is usable only as a real, sticky folder;
// anything else there is reported and passed over.
int OpenVolumeTrash(int top, const std::string& topdir, std::string& binPath) {
    const std::string uid = std::to_string(getuid());
    struct stat st{};
    if (fstatat(top, ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
            Fd shared(openat(top, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            const int fd = shared.valid() ? OpenOwnFolder(shared.get(), uid.c_str()) : -1;
            if (fd >= 0) {
                binPath = topdir + "/.Trash/" + uid;
                return fd;
            }
        } else {
            LOG_WARN("%s/.Trash is not a sticky folder (a link or unsafe folder); using .Trash-%s", topdir.c_str(),
                     uid.c_str());
        }
    }
    binPath = topdir + "/.Trash-" + uid;
    return OpenOwnFolder(top, (".Trash-" + uid).c_str());
}

// A bin entry name that leaves room for the record's suffix and a number
// (a name's limit is 255 bytes), cut at a character boundary.
std::string EntryBase(const std::string& name) {
    constexpr std::size_t kRoom = 255 - 10 - 11;
    if (name.size() <= kRoom)
        return name;
    std::size_t cut = kRoom;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return name.substr(0, cut);
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool RenameNoReplace(int from, const char* fromName, int to, const char* toName) {
#ifdef RENAME_NOREPLACE
    if (renameat2(from, fromName, to, toName, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // A file system without the flag: the name was checked free just before.
    struct stat st{};
    if (fstatat(to, toName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return renameat(from, fromName, to, toName) == 0;
}

std::string ReadRecord(int folder, const std::string& name) {
    Fd fd(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    // A record is a few lines; anything large or odd is not one.
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 65536)
        return {};
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = read(fd.get(), &text[done], text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return text;
}

}  // namespace

RecycleBin::Result RecycleBin::MoveToBin(const std::wstring& wide) {
    const std::string path = Utils::Utf16ToAnsi(wide);
    std::string parentPath, name;
    if (!SplitPath(path, parentPath, name))
        return Failed(errno != 0 && path.size() > 1 && path[0] == '/' ? errno : EINVAL, "no file at that path");
    Fd parent(open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st{};
    if (!parent.valid() || fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Failed(errno, "cannot reach the file");
    const std::uint64_t bytes = EntrySize(parent.get(), name);
    const std::string original = (parentPath == "/" ? std::string() : parentPath) + "/" + name;

    // The home Trash when the file is on its device, else the volume's own.
    const std::string home = HomeTrashPath();
    dev_t homeDevice = 0;
    const bool homeKnown = !home.empty() && DeviceOf(home, homeDevice);
    std::string binPath, recorded;
    int binFd = -1;
    if (homeKnown && recyclebin::ChooseTrash(st.st_dev, homeDevice, false) == recyclebin::TrashChoice::Home) {
        const std::string data = home.substr(0, home.size() - std::strlen("/Trash"));
        if (!fendrel::posix::CreateFolders(data, 0700))
            return Failed(errno, "cannot create the folder of the home Trash " + data);
        Fd dataFolder(open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        binFd = dataFolder.valid() ? OpenOwnFolder(dataFolder.get(), "Trash") : -1;
        binPath = home;
        recorded = original;
    } else {
        const std::string topdir = VolumeTop(parentPath, st.st_dev);
        Fd top(open(topdir.empty() ? "/" : topdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        binFd = top.valid() ? OpenVolumeTrash(top.get(), topdir, binPath) : -1;
        recorded = original.substr(topdir.size() + 1);
    }
    Fd bin(binFd);
    if (!bin.valid())
        return Failed(errno, "no usable Trash for this file's volume (" + binPath + ")");
    // A Trash on another device would need a copy; files are only ever renamed.
    struct stat binStat{};
    if (fstat(bin.get(), &binStat) != 0 || binStat.st_dev != st.st_dev)
        return Failed(EXDEV, "the Trash " + binPath + " is on another device than the file");
    Fd files(OpenOwnFolder(bin.get(), "files"));
    Fd info(files.valid() ? OpenOwnFolder(bin.get(), "info") : -1);
    if (!files.valid() || !info.valid())
        return Failed(errno, "cannot open the files and info folders of " + binPath);

    const std::string record = recyclebin::FormatTrashInfo(recorded, static_cast<std::int64_t>(std::time(nullptr)));
    const std::string base = EntryBase(name);
    for (unsigned number = 1; number <= 100000; ++number) {
        const std::string entry = number == 1 ? base : base + "." + std::to_string(number);
        const std::string infoName = entry + kRecordSuffix;
        // The record claims the name first, so two programs never pick the same one.
        Fd out(openat(info.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.valid()) {
            if (errno == EEXIST)
                continue;
            return Failed(errno, "cannot write the record in " + binPath + "/info");
        }
        struct stat taken{};
        if (fstatat(files.get(), entry.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
            unlinkat(info.get(), infoName.c_str(), 0);
            continue;
        }
        if (!WriteAll(out.get(), record) || !out.Close()) {
            const int error = errno;
            unlinkat(info.get(), infoName.c_str(), 0);
            return Failed(error, "cannot write the record in " + binPath + "/info");
        }
        if (!RenameNoReplace(parent.get(), name.c_str(), files.get(), entry.c_str())) {
            const int error = errno;
            unlinkat(info.get(), infoName.c_str(), 0);
            if (error == EEXIST)
                continue;
            return Failed(error, "cannot move the file into " + binPath);
        }
        Result result;
        result.done = true;
        result.bytes = bytes;
        result.where = binPath + "/files/" + entry;
        return result;
    }
    return Failed(EEXIST, "no free name left in " + binPath);
}

RecycleBin::Result RecycleBin::DeletePermanently(const std::wstring& wide) {
    const std::string path = Utils::Utf16ToAnsi(wide);
    struct stat st{};
    if (path.empty() || lstat(path.c_str(), &st) != 0)
        return Failed(path.empty() ? ENOENT : errno, "cannot reach the file");
    if (!FileSystem::ForceDeleteFile(wide))
        return Failed(FileSystem::LastError(), "cannot delete the file");
    Result result;
    result.done = true;
    result.bytes = static_cast<std::uint64_t>(st.st_size);
    return result;
}

bool RecycleBin::List(std::vector<Entry>& entries) {
    entries.clear();
    bool anyRead = false, anyFound = false;
    for (const auto& trash : TrashFolders()) {
        anyFound = true;
        Fd bin(open(trash.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        Fd info(bin.valid() ? OpenSubfolder(bin.get(), "info") : -1);
        Fd files(bin.valid() ? OpenSubfolder(bin.get(), "files") : -1);
        if (!info.valid() || !files.valid()) {
            // A bin holding nothing yet has no such folders.
            anyRead = anyRead || errno == ENOENT;
            continue;
        }
        anyRead = true;
        const std::string suffix = kRecordSuffix;
        for (const auto& name : Names(info.get())) {
            if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            const std::string id = trash.path + "/info/" + name;
            Entry entry;
            std::string recorded;
            if (!recyclebin::ParseTrashInfo(ReadRecord(info.get(), name), recorded, entry.deletedAt)) {
                LOG_WARN("skipped a malformed Trash record %s", id.c_str());
                continue;
            }
            const std::string stem = name.substr(0, name.size() - suffix.size());
            struct stat st{};
            if (fstatat(files.get(), stem.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                LOG_DEBUG("Trash record %s has no file", id.c_str());
                continue;
            }
            entry.id = id;
            entry.originalPath = recorded[0] == '/' ? recorded : trash.topdir + "/" + recorded;
            entry.size = EntrySize(files.get(), stem);
            entries.push_back(std::move(entry));
        }
    }
    if (anyFound && !anyRead)
        LOG_WARN("no Trash folder could be read");
    return anyRead || !anyFound;
}
