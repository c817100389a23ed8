/*
 * Serves an item's files a page at a time from a cache that walks each item at most once until the
 * next Clear, and keeps recycle-bin emptying and measuring in line with the keep list. Page looks
 * the item up under m_lock and, on a miss, takes m_walkLock, looks again, walks through the given
 * Walker, trims and sorts the result, and stores it only if no Clear came in between. It then
 * evicts the least recently used lists until the budget holds. CacheClean::ListItemFiles is the
 * walker: it walks the recycle bin's entries, or the folders and database records of the matching
 * item.
 */
#include "trova/clean/itemfiles.h"

#include "trova/clean/cacheclean.h"
#include "trova/clean/dir.h"
#include "trova/clean/directdata.h"
#include "trova/clean/unsresidualrule.h"
#include "trova/keep/keeplist.h"

#include "fendrel/fsops.h"
#include "fendrel/hostservices.h"
#include "fendrel/logger.h"
#include "fendrel/recyclebin.h"
#include "fendrel/utils.h"

#include <algorithm>
#include <utility>

namespace Trova {

namespace {

constexpr const char* kSource = "clean/itemfiles";
// Leftover groups: their details clean through their leftover rules.
constexpr std::uint32_t kLeftoverGroup = 24;
constexpr std::uint32_t kLeftoverGroupOther = 12;

// A strict total order, size descending with ties broken by path ascending, so nth_element and
// sort agree on which files are the largest; two 5-byte files come out in path order.
bool Larger(const ItemFile& a, const ItemFile& b) {
    return a.size != b.size ? a.size > b.size : a.path < b.path;
}

// Keeps the largest `limit` files of a growing list: trimmed whenever it
// doubles, so the walk of a huge item never holds more than twice the limit.
void Trim(std::vector<ItemFile>& files, std::size_t limit) {
    if (files.size() <= limit)
        return;
    // Puts the limit largest files in front, in no order, and resize drops the rest; with limit 3
    // and sizes 9,1,7,4,8 the front holds 9, 8 and 7.
    std::nth_element(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(limit), files.end(), Larger);
    files.resize(limit);
}

std::string ErrorText(int error) {
    // A failed walk that reports error 0 is shown as a refusal instead of being looked up as a
    // system error.
    if (error == 0)
        return "refused: a folder the cleaner never walks";
    std::string text = Utils::Utf16ToAnsi(SystemInfo::ErrorText(static_cast<DWORD>(error)));
    // Trailing newlines, carriage returns and spaces are cut so the text fits on one line after
    // "path: "; an empty text becomes "error N".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(error) : text;
}

// An entry's original path (UTF-8) is kept; one the code page cannot spell
// cannot be checked, so it counts as kept.
bool KeepsEntry(const KeepPatterns& keep, const std::string& originalPath) {
    const std::string path = Utils::utf8ToAnsi(originalPath);
    return (path.empty() && !originalPath.empty()) || keep.Matches(path);
}

// The bin's entries minus those the keep list protects.
bool KeptBinEntries(std::vector<RecycleBin::Entry>& entries) {
    if (!RecycleBin::List(entries))
        return false;
    // Refreshed before Current is read, so the filter uses the list as it stands now.
    KeepList::Instance().Refresh();
    const std::shared_ptr<const KeepPatterns> keep = KeepList::Instance().Current();
    if (!keep->Empty())
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const RecycleBin::Entry& entry) {
                                         return KeepsEntry(*keep, entry.originalPath);
                                     }),
                      entries.end());
    return true;
}

}  // namespace

ItemFilesPage ItemFilesCache::Page(const ItemKey& key, std::uint64_t offset, std::uint32_t count, const Walker& walk) {
    // Fast path under m_lock only; a hit also marks the list as recently used.
    std::shared_ptr<const ItemFileList> list = Find(key);
    if (!list) {
        // m_walkLock lets one walk run at a time; the second Find picks up a list stored by a walk
        // that finished while this request was waiting.
        std::lock_guard<std::mutex> one(m_walkLock);
        list = Find(key);  // walked meanwhile by the request before this one
        if (!list) {
            std::uint64_t generation = 0;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                // Taken before the walk: if Clear bumps the generation meanwhile, the list is
                // still returned to this caller but is never stored.
                generation = m_generation;
            }
            std::vector<ItemFile> files;
            auto made = std::make_shared<ItemFileList>(walk(key, [&](ItemFile file) {
                files.push_back(std::move(file));
                // Trimming at twice the limit bounds memory during the walk; with a limit of
                // 200000, the list is cut back to 200000 each time it reaches 400000.
                if (files.size() >= 2 * m_maxListed)
                    Trim(files, m_maxListed);
            }));
            Trim(files, m_maxListed);
            // Sorted after the final trim, so every page is a stable slice of the same order.
            std::sort(files.begin(), files.end(), Larger);
            made->files = std::move(files);
            list = made;
            std::lock_guard<std::mutex> lock(m_lock);
            // A scan or cleaning since the walk began: the list is already old.
            if (generation == m_generation) {
                Kept& kept = m_lists[key];
                kept.list = list;
                kept.lastUse = ++m_clock;
                // m_entries counts the files each list keeps, not their totals; the budget is
                // measured in the same unit.
                m_entries += list->files.size();
                // The lists looked at longest ago go first; the new one stays.
                while (m_entries > m_budget && m_lists.size() > 1) {
                    // A linear scan for the lowest lastUse that skips the new key; m_lists.size()
                    // > 1 means at least one other list exists to evict.
                    auto oldest = m_lists.end();
                    for (auto it = m_lists.begin(); it != m_lists.end(); ++it)
                        if (it->first != key && (oldest == m_lists.end() || it->second.lastUse < oldest->second.lastUse))
                            oldest = it;
                    m_entries -= oldest->second.list->files.size();
                    m_lists.erase(oldest);
                }
            }
        }
    }
    ItemFilesPage page;
    page.status = list->status;
    page.total = list->total;
    page.totalBytes = list->totalBytes;
    page.listed = list->files.size();
    page.isBin = list->isBin;
    page.problems = list->problems;
    // Worked example: listed 2500, offset 2000, count 5000 gives count 1000, end min(3000, 2500) =
    // 2500, files 2000 to 2499, more false; an offset past the end gives an empty page.
    page.offset = std::min<std::uint64_t>(offset, page.listed);
    const std::uint64_t end = std::min<std::uint64_t>(page.offset + std::min(count, kMaxPage), page.listed);
    page.files.assign(list->files.begin() + static_cast<std::ptrdiff_t>(page.offset),
                      list->files.begin() + static_cast<std::ptrdiff_t>(end));
    page.more = end < page.listed;
    return page;
}

std::shared_ptr<const ItemFileList> ItemFilesCache::Find(const ItemKey& key) {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_lists.find(key);
    if (found == m_lists.end())
        return nullptr;
    // Each lookup counts as a use, so the lists looked at most recently are evicted last.
    found->second.lastUse = ++m_clock;
    return found->second.list;
}

void ItemFilesCache::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Bumping the generation makes any walk now running discard its list instead of storing one
    // that is already out of date.
    ++m_generation;
    m_lists.clear();
    m_entries = 0;
}

std::size_t ItemFilesCache::Lists() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lists.size();
}

ItemFileList CacheClean::ListItemFiles(const ItemKey& key, const std::function<void(ItemFile)>& add) {
    const auto [groupId, programId, itemId] = key;
    ItemFileList list;
    // Every file adds to total and totalBytes before add, and the cache may trim it later, so the
    // totals still count trimmed files.
    auto take = [&](const std::string& path, std::uint64_t bytes, std::int64_t deletedAt) {
        ++list.total;
        list.totalBytes += bytes;
        add(ItemFile{path, bytes, deletedAt});
    };
    // The recycle bin lists its entries after the keep-list filter, with their deletion times; a
    // bin that cannot be read sets a status and lists nothing.
    if (programId == SoftShort::kRecycleBinId) {
        list.isBin = true;
        std::vector<RecycleBin::Entry> entries;
        if (!KeptBinEntries(entries)) {
            list.status = ItemFileList::kBinUnreadable;
            return list;
        }
        for (const RecycleBin::Entry& entry : entries)
            take(entry.originalPath, entry.size, entry.deletedAt);
        return list;
    }
    SoftDetail* detail = nullptr;
    for (const auto& candidate : details) {
        if (candidate->gp.Get() == programId) {
            detail = candidate.get();
            break;
        }
    }
    std::vector<const std::vector<std::unique_ptr<OS>>*> blockLists;
    // The leftover groups walk the blocks of every leftover rule; other groups walk the detail's
    // own blocks. With no matching detail nothing is walked, found stays false and the status
    // becomes kNoSuchItem.
    if (detail != nullptr && (groupId == kLeftoverGroup || groupId == kLeftoverGroupOther)) {
        for (const auto& leftover : detail->leftovers)
            blockLists.push_back(&leftover->blocks);
    } else if (detail != nullptr) {
        blockLists.push_back(&detail->blocks);
    }
    bool found = false;
    for (const auto* blocks : blockLists) {
        for (const auto& block : *blocks) {
            for (const auto& item : block->items) {
                // Every matching item in every block is walked, not only the first one, so
                // duplicate ids add their files together.
                if (item->hd.Get() != itemId)
                    continue;
                found = true;
                for (const auto& folder : item->folders) {
                    for (const std::string& path : folder->uk->Expand()) {
                        int error = 0;
                        const bool walked = folder->VisitFiles(
                            path, folder->ky->Get(), 0,
                            [&](const std::string& file, const FolderEntry&, std::uint64_t bytes) { take(file, bytes, -1); },
                            &error);
                        // A folder that cannot be walked is recorded as a problem, and the
                        // remaining paths and folders are still walked.
                        if (!walked)
                            list.problems.push_back(path + ": " + ErrorText(error));
                    }
                }
                for (const auto& record : item->records)
                    record->VisitFiles([&](const std::string& file, std::uint64_t bytes) { take(file, bytes, -1); });
            }
        }
    }
    if (!found) {
        Logger_WarnF(kSource, __LINE__, "no item %u of program %u in group %u: the rules changed since the scan",
                     itemId, programId, groupId);
        list.status = ItemFileList::kNoSuchItem;
    }
    return list;
}

ItemFilesPage CacheClean::FilesPage(std::uint32_t groupId, std::uint32_t programId, std::uint32_t itemId,
                                    std::uint64_t offset, std::uint32_t count) {
    return m_itemFiles.Page(ItemKey{groupId, programId, itemId}, offset, count,
                            [this](const ItemKey& key, const std::function<void(ItemFile)>& add) {
                                // The walk reads the rules a scan or deletion uses.
                                std::lock_guard<std::mutex> busy(m_busy);
                                return ListItemFiles(key, add);
                            });
}

bool EmptyRecycleBin() {
    KeepList::Instance().Refresh();
    const std::shared_ptr<const KeepPatterns> keep = KeepList::Instance().Current();
    // With an empty keep list the whole bin is emptied in one call; otherwise kept entries are
    // left in place and their count is logged.
    if (keep->Empty())
        return RecycleBin::Empty();
    std::size_t kept = 0;
    const bool ok = RecycleBin::EmptyExcept(
        [&](const std::string& originalPath) { return KeepsEntry(*keep, originalPath); }, &kept);
    if (kept != 0)
        Logger_InfoF(kSource, __LINE__, "%u recycle-bin entries kept", static_cast<unsigned>(kept));
    return ok;
}

bool RecycleBinBytes(std::uint64_t& bytes) {
    // A failed size query returns false; if listing fails later, the unfiltered size stands and
    // the call still succeeds.
    if (!RecycleBin::QuerySize(bytes))
        return false;
    KeepList::Instance().Refresh();
    if (KeepList::Instance().Current()->Empty())
        return true;
    // Only with a keep list: listing reads every record.
    const std::uint64_t all = bytes;
    std::vector<RecycleBin::Entry> entries;
    if (!RecycleBin::List(entries))
        return true;
    const std::shared_ptr<const KeepPatterns> keep = KeepList::Instance().Current();
    std::uint64_t kept = 0;
    for (const RecycleBin::Entry& entry : entries)
        if (KeepsEntry(*keep, entry.originalPath))
            kept += entry.size;
    // Clamped at zero in case the kept entries add up to more than the queried total, for example
    // all 100 and kept 120 gives 0.
    bytes = all > kept ? all - kept : 0;
    return true;
}

}  // namespace Trova
