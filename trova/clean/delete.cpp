#include "trova/clean/cacheclean.h"

#include "trova/clean/unsresidualrule.h"

#include "fendrel/logger.h"

#include <mutex>

namespace Trova {

namespace {

// Leftover groups: their details clean through their leftover rules.
constexpr std::uint32_t kLeftoverGroup = 24;
constexpr std::uint32_t kLeftoverGroupOther = 12;

}  // namespace

int CacheClean::Delete(std::uint32_t groupId, std::uint32_t programId, const std::vector<std::uint32_t>& itemIds) {
    // A deletion walks the same rule objects a scan does; wait for it.
    std::lock_guard<std::mutex> busy(m_busy);
    m_itemFiles.Clear();
    if (programId == SoftShort::kRecycleBinId) {
        return EmptyRecycleBin() ? 0 : 3;
    }
    SoftDetail* detail = nullptr;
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
    if (groupId == kLeftoverGroup || groupId == kLeftoverGroupOther) {
        for (const auto& leftover : detail->leftovers) {
            result += leftover->Delete(itemIds);
        }
    } else {
        result = DeleteItems(detail->blocks, itemIds);
    }
    Logger_InfoF("clean/delete", __LINE__,
                 "deleted %llu files (%llu bytes freed); %llu stayed (%llu bytes); %llu kept by the keep list",
                 static_cast<unsigned long long>(result.deleted), static_cast<unsigned long long>(result.freed),
                 static_cast<unsigned long long>(result.failed), static_cast<unsigned long long>(result.notFreed),
                 static_cast<unsigned long long>(result.kept));
    lastDelete = result;
    return result.failed != 0 ? kSomeStayed : 0;
}

}  // namespace Trova
