// The files behind one item of the scan's result, shown a page at a time:
// exactly what the item's cleaning would delete (the same walk, filters and
// keep list), or, for the recycle bin, its entries with where they came
// from and when they were deleted.
//
// An item may hold a hundred thousand files. Each item is walked once (on
// the caller's thread, a worker of the window) and its list kept, sorted
// largest first, until the next scan or cleaning; every later page is a
// slice of it. Memory stays bounded: an item keeps at most kMaxListed
// files (its largest; total and totalBytes still count every file), and
// the lists of items looked at longest ago go once all lists together
// hold more than the budget.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace Trova {

// One file of an item, its path in the process code page as the walk spells
// it; for an entry of the recycle bin the path it had before, in UTF-8, and
// deletedAt (seconds since 1970 UTC; -1 for files of rules).
struct ItemFile {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t deletedAt = -1;
};

// One item's files as one walk found them.
struct ItemFileList {
    enum Status { kListed, kNoSuchItem, kBinUnreadable };
    Status status = kListed;
    std::uint64_t total = 0;       // every file, listed or not
    std::uint64_t totalBytes = 0;  // the bytes those count
    std::vector<ItemFile> files;   // the largest, largest first (then by path)
    // Folders the item names that could not be walked: "path: reason".
    std::vector<std::string> problems;
    bool isBin = false;
};

// A slice of a list: files[offset, offset + count), and whether any follow.
struct ItemFilesPage {
    ItemFileList::Status status = ItemFileList::kListed;
    std::uint64_t total = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t listed = 0;  // less than total when only the largest are kept
    std::uint64_t offset = 0;
    bool more = false;
    bool isBin = false;
    std::vector<ItemFile> files;
    std::vector<std::string> problems;
};

// Group, program and item ids as the rule database spells them (unmasked).
using ItemKey = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;

class ItemFilesCache {
public:
    static constexpr std::size_t kMaxListed = 200000;
    static constexpr std::size_t kBudget = 400000;
    // Walks one item into a list (unsorted; the cache sorts and trims).
    using Walker = std::function<ItemFileList(const ItemKey&, const std::function<void(ItemFile)>& add)>;

    explicit ItemFilesCache(std::size_t maxListed = kMaxListed, std::size_t budget = kBudget)
        : m_maxListed(maxListed), m_budget(budget) {}

    // The page, walking the item first when no list of it is kept. Walks
    // run one at a time; a second request for the same item waits for the
    // first walk and reads its list. count is capped at kMaxPage.
    static constexpr std::uint32_t kMaxPage = 1000;
    ItemFilesPage Page(const ItemKey& key, std::uint64_t offset, std::uint32_t count, const Walker& walk);
    // Forgets every list: a scan or a cleaning changed what is there. A walk
    // running meanwhile keeps its list to itself.
    void Clear();
    // Lists kept, and their files, for tests.
    std::size_t Lists() const;

private:
    struct Kept {
        std::shared_ptr<const ItemFileList> list;
        std::uint64_t lastUse = 0;
    };
    std::shared_ptr<const ItemFileList> Find(const ItemKey& key);

    const std::size_t m_maxListed;
    const std::size_t m_budget;
    mutable std::mutex m_lock;  // the map, the counters
    std::mutex m_walkLock;      // one walk at a time
    std::map<ItemKey, Kept> m_lists;
    std::size_t m_entries = 0;
    std::uint64_t m_generation = 0;
    std::uint64_t m_clock = 0;
};

// The recycle bin as the keep list leaves it: an entry whose original path
// is kept is neither counted nor emptied (fendrel/recyclebin.h says how each
// system can leave one entry alone).
bool EmptyRecycleBin();
// Bytes of the bins without the kept entries; false when they cannot be measured.
bool RecycleBinBytes(std::uint64_t& bytes);

}  // namespace Trova
