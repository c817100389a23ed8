// The recycle bin of every drive: the shell's bins on Windows, the
// freedesktop.org Trash on Linux ($XDG_DATA_HOME/Trash and each mount's
// .Trash-$UID or .Trash/$UID).
#pragma once

#include "platform.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class FENDREL_API RecycleBin {
public:
    // What became of one file handed to MoveToBin or DeletePermanently.
    struct Result {
        bool done = false;        // moved to a bin (MoveToBin) or deleted (DeletePermanently)
        std::uint64_t bytes = 0;  // the entry's own size (a link's, never its target's)
        int error = 0;            // errno on Linux, a Windows error or shell code on Windows
        std::string reason;       // UTF-8, empty when done
        std::string where;        // UTF-8: the file's place in the bin, when known
    };

    // One item of a bin.
    struct Entry {
        std::string id;            // UTF-8 path of its record (.trashinfo or $I file)
        std::string originalPath;  // UTF-8, where it was before
        std::int64_t deletedAt = 0;  // seconds since 1970-01-01 UTC
        std::uint64_t size = 0;
    };

    // Bytes held by all bins together; false when they cannot be measured.
    static bool QuerySize(std::uint64_t& bytes);
    // Empties every bin without asking; false when that failed.
    static bool Empty();
    // Whether an entry must stay, by the path it had before (UTF-8).
    using KeepTest = std::function<bool(const std::string& originalPath)>;
    // Empties every bin but the entries keep names, which stay with their
    // records; *kept (when given) counts them. Without a keep test this is
    // Empty. Linux: entry by entry; an entry whose record cannot be read
    // stays too (where it came from is unknown), logged. Windows: the shell
    // empties only whole bins, so it is used when no entry stays; otherwise
    // every other entry goes on its own (its $R item, then its $I record),
    // and items without a record stay, logged.
    static bool EmptyExcept(const KeepTest& keep, std::size_t* kept = nullptr);
    // Moves a file (or folder) into the bin of its volume, never copying
    // across devices and never following a final link. On failure the file
    // is where it was.
    static Result MoveToBin(const std::wstring& path);
    // Deletes a file for good (FileSystem::ForceDeleteFile), measuring it first.
    static Result DeletePermanently(const std::wstring& path);
    // Every entry of every bin of this user; false when no bin could be read.
    // A record that does not parse is skipped and logged.
    static bool List(std::vector<Entry>& entries);
};

// The record formats, kept apart from the file system so they can be checked
// on any platform.
namespace recyclebin {

// Percent-encoding of a Path= value: bytes other than letters, digits,
// "-_.~" and "/" become %XX (upper-case hex).
FENDREL_API std::string PercentEncode(const std::string& path);
// The reverse; false on a "%" not followed by two hex digits or on an
// encoded NUL.
FENDREL_API bool PercentDecode(const std::string& text, std::string& path);

// A .trashinfo file's text: "[Trash Info]" first, then Path= (decoded, as
// written: absolute or relative to the volume's top) and DeletionDate=
// (local time YYYY-MM-DDThh:mm:ss, as seconds since 1970 UTC). False when
// either is missing or malformed.
FENDREL_API bool ParseTrashInfo(const std::string& text, std::string& path, std::int64_t& deletedAt);
// The text written for a file: "[Trash Info]\nPath=...\nDeletionDate=...\n".
FENDREL_API std::string FormatTrashInfo(const std::string& path, std::int64_t deletedAt);

// Which Trash a file goes to under the freedesktop.org rules, from device
// ids alone: the home Trash when the file is on its device, else the
// volume's own (.Trash/$UID when sharedUsable, else .Trash-$UID).
enum class TrashChoice { Home, VolumeShared, VolumeUser };
FENDREL_API TrashChoice ChooseTrash(std::uint64_t fileDevice, std::uint64_t homeTrashDevice, bool sharedUsable);

// A Windows $I record: version 1 (8-byte header, 8-byte size, 8-byte
// FILETIME, 520-byte path) or 2 (header, size, FILETIME, 4-byte length in
// characters, path of that length). False for a short, oversized or
// otherwise malformed record. The path comes back as UTF-8.
FENDREL_API bool ParseRecycleRecord(const std::vector<std::uint8_t>& bytes, std::string& path, std::uint64_t& size,
                                    std::int64_t& deletedAt);

}  // namespace recyclebin
