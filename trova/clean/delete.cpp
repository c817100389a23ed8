/*
 * Carries out a cleaning request and accounts for what it did. CacheClean::Delete holds m_busy so
 * it never runs alongside a scan over the same rule objects. It finds the detail whose id matches
 * programId and deletes either through its leftover rules or through its blocks. Each path returns
 * a DeleteResult, and these are merged with +=. DeleteResult's Failed, Kept and Touched update the
 * counters and keep the failure and folder lists bounded.
 */
#include "trova/clean/cacheclean.h"

#include "trova/clean/unsresidualrule.h"

#include "fendrel/fsops.h"
#include "fendrel/hostservices.h"
#include "fendrel/logger.h"
#include "fendrel/recyclebin.h"
#include "fendrel/utils.h"

#include <algorithm>
#include <utility>
#include <mutex>

namespace Trova {

namespace {

constexpr const char* kSource = "clean/delete";

// The system's text for an error number, without its line end.
std::string ErrorText(int error) {
    std::string text = Utils::Utf16ToAnsi(SystemInfo::ErrorText(static_cast<DWORD>(error)));
    // Strips the trailing line end and spaces the system text carries; if nothing is left, error 5
    // reads "error 5".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(error) : text;
}

// Leftover groups: their details clean through their leftover rules.
constexpr std::uint32_t kLeftoverGroup = 24;
constexpr std::uint32_t kLeftoverGroupOther = 12;

}  // namespace

const char* DeleteReasonName(DeleteReason reason) {
    switch (reason) {
    case DeleteReason::InUse:
        return "inUse";
    case DeleteReason::Permission:
        return "permission";
    case DeleteReason::Other:
        break;
    }
    return "other";
}

void DeleteResult::Failed(const std::string& path, int error, std::uint64_t bytes) {
    // Missing is counted in gone with no log line and no bytes, so neither freed nor notFreed
    // claims a file that vanished on its own.
    const FileSystem::RemoveFailure kind = FileSystem::ClassifyRemoveError(error);
    // Already gone is what the user asked for; it is neither freed by this
    // request nor something that stayed, and not worth a warning.
    if (kind == FileSystem::RemoveFailure::Missing) {
        ++gone;
        return;
    }
    const DeleteReason reason = kind == FileSystem::RemoveFailure::InUse        ? DeleteReason::InUse
                                : kind == FileSystem::RemoveFailure::Permission ? DeleteReason::Permission
                                                                                : DeleteReason::Other;
    ++failed;
    notFreed += bytes;
    // Exactly one of the three reason counters grows, which keeps inUse + permission + other equal
    // to failed.
    ++(reason == DeleteReason::InUse ? inUse : reason == DeleteReason::Permission ? permission : other);
    const std::string message = ErrorText(error);
    Logger_WarnF(kSource, __LINE__, "not deleted: %s: %s", path.c_str(), message.c_str());
    // Every failure is logged and counted, but only the first 20 keep their path and message.
    if (failures.size() < kListedFailures)
        failures.push_back({path, reason, message, bytes});
}

void DeleteResult::Kept(const std::string& path) {
    ++kept;
    Logger_InfoF(kSource, __LINE__, "kept: %s: on the keep list", path.c_str());
}

void DeleteResult::Touched(const std::string& folder) {
    // A linear search keeps the list distinct; once 64 folders are held, further folders are
    // dropped silently.
    if (folders.size() < kListedFolders && std::find(folders.begin(), folders.end(), folder) == folders.end())
        folders.push_back(folder);
}

DeleteResult& DeleteResult::operator+=(const DeleteResult& more) {
    deleted += more.deleted;
    freed += more.freed;
    failed += more.failed;
    notFreed += more.notFreed;
    kept += more.kept;
    gone += more.gone;
    inUse += more.inUse;
    permission += more.permission;
    other += more.other;
    // Merging respects the same cap, so summing many leftover rules still lists at most 20
    // failures.
    for (const DeleteFailure& failure : more.failures) {
        if (failures.size() >= kListedFailures)
            break;
        failures.push_back(failure);
    }
    // Going through Touched keeps the merged folder list distinct and capped.
    for (const std::string& folder : more.folders)
        Touched(folder);
    return *this;
}

int CacheClean::Delete(std::uint32_t groupId, std::uint32_t programId, const std::vector<std::uint32_t>& itemIds,
                       DeleteResult* outcome) {
    // A deletion walks the same rule objects a scan does; wait for it.
    std::lock_guard<std::mutex> busy(m_busy);
    if (outcome != nullptr)
        *outcome = DeleteResult();
    m_itemFiles.Clear();
    if (programId == SoftShort::kRecycleBinId) {
        // The recycle bin takes no item ids; this path returns 0 or 3.
        return EmptyRecycleBin() ? 0 : 3;
    }
    SoftDetail* detail = nullptr;
    // The first detail with a matching id is used; if none matches, the request returns 4 and
    // deletes nothing.
    for (const auto& candidate : details) {
        if (candidate->gp.Get() == programId) {
            detail = candidate.get();
            break;
        }
    }
    if (detail == nullptr) {
        return 4;
    }
    DeleteResult result;
    // Groups 24 and 12 clean through every leftover rule of the detail, each given the same item
    // ids.
    if (groupId == kLeftoverGroup || groupId == kLeftoverGroupOther) {
        for (const auto& leftover : detail->leftovers) {
            result += leftover->Delete(itemIds);
        }
    } else {
        result = DeleteItems(detail->blocks, itemIds);
    }
    Logger_InfoF(kSource, __LINE__,
                 "deleted %llu files (%llu bytes freed); %llu stayed (%llu bytes); %llu kept by the keep list; "
                 "%llu gone before",
                 static_cast<unsigned long long>(result.deleted), static_cast<unsigned long long>(result.freed),
                 static_cast<unsigned long long>(result.failed), static_cast<unsigned long long>(result.notFreed),
                 static_cast<unsigned long long>(result.kept), static_cast<unsigned long long>(result.gone));
    // lastDelete keeps a copy before the result is moved into the caller's outcome.
    lastDelete = result;
    if (outcome != nullptr)
        *outcome = std::move(result);
    return result.failed != 0 ? kSomeStayed : 0;
}

}  // namespace Trova
