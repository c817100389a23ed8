// What one cleaning request did: counts, and for the files that stayed the
// first few paths with the reason, so the user can see what to close or fix.
// Memory stays bounded however many files fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Trova {

enum class DeleteReason {
    InUse,       // another program holds it (sharing violation, lock; EBUSY, ETXTBSY)
    Permission,  // access denied (EACCES, EPERM)
    Other,       // anything else; the system's message says what
};

const char* DeleteReasonName(DeleteReason reason);

struct DeleteFailure {
    std::string path;
    DeleteReason reason = DeleteReason::Other;
    std::string message;  // the system's text for the error
    std::uint64_t bytes = 0;
};

struct DeleteResult {
    // Paths listed per request; beyond them only the counts grow.
    static constexpr std::size_t kListedFailures = 20;
    // Folders remembered to tell which volumes a request touched.
    static constexpr std::size_t kListedFolders = 64;

    std::uint64_t deleted = 0;
    std::uint64_t freed = 0;
    std::uint64_t failed = 0;    // stayed: inUse + permission + other
    std::uint64_t notFreed = 0;
    std::uint64_t kept = 0;      // the keep list refused it: the user's wish, no failure
    // Gone between the scan and the deletion (the owning program removed it
    // itself): what the user wanted is true, so it is no failure, but it is
    // counted apart so that the freed bytes are not claimed for it.
    std::uint64_t gone = 0;
    std::uint64_t inUse = 0;
    std::uint64_t permission = 0;
    std::uint64_t other = 0;
    std::vector<DeleteFailure> failures;  // the first kListedFailures of them
    std::vector<std::string> folders;     // distinct, at most kListedFolders

    void Deleted(std::uint64_t bytes) {
        ++deleted;
        freed += bytes;
    }
    // A removal that failed with the system error number: counted as gone,
    // or as a failure with its reason. Logs one line.
    void Failed(const std::string& path, int error, std::uint64_t bytes);
    // A file or folder the keep list protects. Logs one line.
    void Kept(const std::string& path);
    // A folder the request deleted in (its volume's free space changes).
    void Touched(const std::string& folder);

    DeleteResult& operator+=(const DeleteResult& other);
};

}  // namespace Trova
