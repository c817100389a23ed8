// Handle-relative folder walks on Linux: every subfolder is opened with
// openat(parent, name, O_NOFOLLOW | O_DIRECTORY) and every file removed with
// unlinkat(parent, name), so no path is resolved again after the listing.
// Mounts are told apart by the mount id of statx (STATX_MNT_ID, Linux 5.8),
// which also tells a bind mount of the same file system from its source;
// where the kernel has no mount id the device number stands in for it.
// Failures are returned as error numbers; the walks log them with context.
#include "../folderhandle.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t kAttrHidden = 0x2;
constexpr std::uint32_t kAttrDirectory = 0x10;
constexpr std::uint32_t kAttrNormal = 0x80;
constexpr std::uint32_t kAttrReparsePoint = 0x400;

// Keys made from a device number carry the top bit, so they never equal a
// mount id (ids are small counters).
constexpr std::uint64_t kDeviceKey = 1ull << 63;

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// A name this folder can list: one component, so a relative open or unlink
// cannot reach another folder ("..", "a/../b", "" or "." would).
bool IsOneComponent(const std::string& name) {
    return !name.empty() && !IsDotOrDotDot(name.c_str()) && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::uint64_t DeviceKey(dev_t major, dev_t minor) {
    return kDeviceKey | (static_cast<std::uint64_t>(major) << 32) | static_cast<std::uint64_t>(minor);
}

// What one statx tells about an entry (or, with an empty name, the folder
// itself): its type, size, links, identity and mount.
struct Facts {
    mode_t mode = 0;
    std::uint64_t size = 0;
    std::uint32_t links = 1;
    std::uint64_t inode = 0;
    std::uint64_t mount = 0;
    bool mountRoot = false;
};

// 0 or the error number. AT_NO_AUTOMOUNT: looking must not mount anything.
int Look(int folder, const char* name, Facts& facts) {
    struct statx sx;
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    const unsigned mask = STATX_TYPE | STATX_SIZE | STATX_NLINK | STATX_INO | STATX_MNT_ID;
    if (statx(folder, name, flags, mask, &sx) == 0) {
        facts.mode = sx.stx_mode;
        facts.size = sx.stx_size;
        facts.links = (sx.stx_mask & STATX_NLINK) ? sx.stx_nlink : 1;
        facts.inode = sx.stx_ino;
        facts.mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : DeviceKey(sx.stx_dev_major, sx.stx_dev_minor);
#ifdef STATX_ATTR_MOUNT_ROOT
        facts.mountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
#endif
        return 0;
    }
    if (errno != ENOSYS)
        return errno;
    // A kernel older than statx: the device number is all there is.
    struct stat st;
    if (fstatat(folder, name, &st, flags & ~AT_NO_AUTOMOUNT) != 0)
        return errno;
    facts.mode = st.st_mode;
    facts.size = static_cast<std::uint64_t>(st.st_size);
    facts.links = static_cast<std::uint32_t>(st.st_nlink);
    facts.inode = st.st_ino;
    facts.mount = DeviceKey(major(st.st_dev), minor(st.st_dev));
    return 0;
}

// The error of a failed O_NOFOLLOW | O_DIRECTORY open: the kernel answers
// ENOTDIR for a link as for a file; a link is told as ELOOP.
int OpenError(int folder, const char* name) {
    const int code = errno;
    struct stat st;
    if (code == ENOTDIR && fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return ELOOP;
    return code;
}

void SetError(int* error, int value) {
    if (error != nullptr)
        *error = value;
}

}  // namespace

FolderHandle::~FolderHandle() {
    if (m_handle >= 0)
        close(static_cast<int>(m_handle));
}

std::unique_ptr<FolderHandle> FolderHandle::Open(const std::string& path, int* error) {
    SetError(error, 0);
    // "" is how Disks spells the root. A trailing "/" would make the kernel
    // follow a final link, so the last component is opened on its own,
    // relative to its parent; "." and ".." there would do the same.
    std::string native = path.empty() ? "/" : path;
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    const std::size_t slash = native.find_last_of('/');
    const std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
    if (name == "." || name == "..") {
        SetError(error, EINVAL);
        return nullptr;
    }
    int fd = -1;
    if (native == "/") {
        fd = open("/", kOpenFlags);
    } else {
        const std::string parentPath =
            slash == std::string::npos ? "." : (slash == 0 ? "/" : native.substr(0, slash));
        const int parent = open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0) {
            SetError(error, errno);
            return nullptr;
        }
        fd = openat(parent, name.c_str(), kOpenFlags);
        if (fd < 0) {
            SetError(error, OpenError(parent, name.c_str()));
            close(parent);
            return nullptr;
        }
        close(parent);
    }
    if (fd < 0) {
        SetError(error, errno);
        return nullptr;
    }
    Facts facts;
    if (const int code = Look(fd, "", facts)) {
        close(fd);
        SetError(error, code);
        return nullptr;
    }
    std::unique_ptr<FolderHandle> handle(new FolderHandle());
    handle->m_handle = fd;
    handle->m_mount = facts.mount;
    handle->m_path = native;
    return handle;
}

std::string FolderHandle::OpenedPath() const {
    const std::string link = "/proc/self/fd/" + std::to_string(m_handle);
    std::string path(4096, '\0');
    const ssize_t size = readlink(link.c_str(), &path[0], path.size());
    if (size <= 0 || static_cast<std::size_t>(size) >= path.size() || path[0] != '/')
        return {};
    path.resize(static_cast<std::size_t>(size));
    return path;
}

std::unique_ptr<FolderHandle> FolderHandle::OpenChild(const FolderEntry& entry, int* error) const {
    SetError(error, 0);
    const std::string path = JoinedPath(entry.name);
    if (!IsOneComponent(entry.name)) {
        SetError(error, EINVAL);
        return nullptr;
    }
    if (entry.isLink) {
        SetError(error, ELOOP);
        return nullptr;
    }
    const int fd = openat(static_cast<int>(m_handle), entry.name.c_str(), kOpenFlags);
    if (fd < 0) {
        const int code = OpenError(static_cast<int>(m_handle), entry.name.c_str());
        SetError(error, code);
        return nullptr;
    }
    Facts facts;
    int code = Look(fd, "", facts);
    if (code == 0 && (facts.mount != m_mount || facts.mountRoot))
        code = EXDEV;  // a mount point: bind mounts of this file system too
    else if (code == 0 && entry.fileId != 0 && facts.inode != entry.fileId)
        code = ESTALE;  // another folder took the listed name
    if (code != 0) {
        close(fd);
        SetError(error, code);
        return nullptr;
    }
    std::unique_ptr<FolderHandle> child(new FolderHandle());
    child->m_handle = fd;
    child->m_mount = facts.mount;
    child->m_path = path;
    return child;
}

bool FolderHandle::List(const std::function<bool(const FolderEntry&)>& visit, int* error) const {
    SetError(error, 0);
    // The stream gets its own open folder (closedir closes it): "." of the
    // handle is the handle's folder, and a descriptor of its own has its own
    // offset, so listings never share a position.
    const int fd = openat(static_cast<int>(m_handle), ".", kOpenFlags);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (dir == nullptr) {
        const int code = errno;
        if (fd >= 0)
            close(fd);
        SetError(error, code);
        return false;
    }
    const int folder = static_cast<int>(m_handle);
    FolderEntry entry;
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent* record = readdir(dir);
        if (record == nullptr) {
            if (errno != 0) {
                const int code = errno;
                SetError(error, code);
                ok = false;
            }
            break;
        }
        const char* name = record->d_name;
        if (IsDotOrDotDot(name))
            continue;
        entry.name.assign(name);
        entry.size = 0;
        entry.linkCount = 1;
        entry.fileId = 0;
        entry.isDirectory = false;
        entry.isLink = false;
        Facts facts;
        const int code = Look(folder, name, facts);
        if (code == ENOENT)
            continue;  // removed since it was listed
        if (code == 0) {
            entry.fileId = facts.inode;
            if (S_ISDIR(facts.mode)) {
                entry.isDirectory = true;
                // Another mount here, a bind mount of this file system
                // included: listed, never entered.
                entry.isLink = facts.mount != m_mount || facts.mountRoot;
            } else if (S_ISLNK(facts.mode)) {
                entry.isLink = true;
                // A link to a folder is a folder, as a directory link is on
                // Windows; only links pay for this second look.
                struct stat target;
                entry.isDirectory = fstatat(folder, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
            } else {
                if (S_ISREG(facts.mode))
                    entry.size = facts.size;
                entry.linkCount = facts.links;
            }
        } else {
            // A folder that may be read but not searched (mode r without x)
            // gives names only; keep what readdir knows of the type.
            entry.isDirectory = record->d_type == DT_DIR;
            entry.isLink = record->d_type == DT_LNK;
        }
        std::uint32_t attributes = name[0] == '.' ? kAttrHidden : 0;
        if (entry.isDirectory)
            attributes |= kAttrDirectory;
        if (entry.isLink)
            attributes |= kAttrReparsePoint;
        entry.attributes = attributes == 0 ? kAttrNormal : attributes;
        if (!visit(entry))
            break;
    }
    closedir(dir);
    return ok;
}

bool FolderHandle::DeleteFile(const FolderEntry& entry, int* error) const {
    SetError(error, 0);
    if (!IsOneComponent(entry.name)) {
        SetError(error, EINVAL);
        return false;
    }
    if (entry.isDirectory && !entry.isLink) {
        SetError(error, EISDIR);
        return false;
    }
    // unlinkat removes a link itself, never its target, and refuses a folder
    // that took the name since the listing (EISDIR).
    if (unlinkat(static_cast<int>(m_handle), entry.name.c_str(), 0) == 0)
        return true;
    SetError(error, errno);
    return false;
}
