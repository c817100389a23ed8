// A folder held open by a handle, listed and changed only relative to that
// handle. A walk that measures or deletes opens each subfolder from its
// parent's handle and deletes each file through the handle that listed its
// name, so a folder swapped for a link while the walk runs cannot send it
// anywhere else, and depth is not limited by the length of a path.
//
//   auto root = FolderHandle::Open("/home/u/.cache/app", &error);
//   root->List([&](const FolderEntry& e) { ...; return true; }, &error);
//   root->DeleteFile(entry, &error);  auto sub = root->OpenChild(entry, &error);
//
// Names are kept as the file system spells them: bytes on Linux (never
// converted), UTF-16 on Windows (in `wide`), so the file deleted is exactly
// the file listed. `name` is the narrow spelling for filters, logs and
// display; on Windows it is the process code page's, and `exactName` is false
// when that spelling does not convert back to the same UTF-16 name (best-fit
// or lost characters): such an entry must not be matched by a narrow rule.
#pragma once

#include "platform.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct FolderEntry {
    std::string name;             // narrow spelling (Linux: the bytes as listed)
    std::wstring wide;            // Windows: the name as listed; empty on Linux
    bool exactName = true;        // the narrow spelling round-trips to the listed name
    bool isDirectory = false;     // a real folder, or a link/reparse point to one
    // A symbolic link, junction, any reparse point, or a mount point (another
    // mount, bind mounts of the same file system included): listed, never
    // entered; deleting one removes the link, never its target.
    bool isLink = false;
    std::uint64_t size = 0;       // logical bytes of a file; 0 for folders and links
    std::uint32_t linkCount = 1;  // hard links of a file (1 when unknown)
    std::uint32_t attributes = 0; // Windows file attributes (synthesised on Linux as DirEntry does)
    // The identity of what was listed (Linux: inode number; 0 when unknown).
    // OpenChild refuses a folder that is not the one listed (ESTALE).
    std::uint64_t fileId = 0;
};

class FENDREL_API FolderHandle {
public:
    ~FolderHandle();
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // Opens a folder by its path. The last component must be a real folder,
    // not a link or a mount point reached through a link; null with the
    // system error number in *error otherwise (Linux: ELOOP or ENOTDIR for a
    // link). Windows accepts paths of any length.
    static std::unique_ptr<FolderHandle> Open(const std::string& path, int* error = nullptr);

    // Opens a subfolder listed by this handle, relative to it, never through
    // a link and never onto another mount; null with *error otherwise (a
    // name that became a link since it was listed gives ELOOP /
    // ERROR_CANT_ACCESS_FILE, another mount EXDEV / ERROR_NOT_SAME_DEVICE).
    std::unique_ptr<FolderHandle> OpenChild(const FolderEntry& entry, int* error = nullptr) const;

    // Calls visit for every entry but "." and "..", until it answers false.
    // False with *error when the listing fails part-way or cannot start.
    bool List(const std::function<bool(const FolderEntry&)>& visit, int* error = nullptr) const;

    // Deletes one file (or link) listed by this handle, through this handle:
    // read-only files too (Windows: the attribute is cleared; Linux needs only
    // the folder's write permission). Never a folder, never a link's target.
    // False with the system error number in *error.
    bool DeleteFile(const FolderEntry& entry, int* error = nullptr) const;

    // The path the handle was opened with, children joined with the
    // separator: for logs and display only, never to reach the folder again.
    const std::string& Path() const { return m_path; }
    // Where the opened folder is now, links resolved (Linux: from /proc;
    // Windows: its final path), "" when the system cannot tell: lets a
    // caller check the folder it holds, not only the path it asked for.
    std::string OpenedPath() const;
    // Path() and a name listed by this handle, for logs and display only.
    std::string JoinedPath(const std::string& name) const {
        std::string path = m_path;
        if (path.empty() || path.back() != fendrel::kPathSepA)
            path += fendrel::kPathSepA;
        return path + name;
    }

private:
    FolderHandle() = default;
    std::intptr_t m_handle = -1;
    std::uint64_t m_mount = 0;  // the mount this folder is on (Linux mount id / Windows volume serial)
    std::string m_path;
};
