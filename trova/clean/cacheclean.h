// The junk rule tree: CacheClean (root) -> GroupDes -> Group -> SoftShort
// (program entry, linked to its details) and CacheClean -> SoftDetail ->
// OS (rule block) -> Execute (item) -> Dir / DirectData. Sizes climb from
// the rules to the groups; finished children are counted up to GroupDes.
#pragma once

#include "trova/clean/baseobject.h"
#include "trova/clean/dir.h"
#include "trova/clean/itemfiles.h"
#include "trova/property/properties.h"

#include "fendrel/platform.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pugi {
class xml_node;
}

namespace Trova {

class Dir;
class DirectData;
class Mapping;
class UnsResidualRule;
class SoftDetail;
class GroupDes;
class CacheCleanCbk;

// Program entry of a group ("gd" child).
class SoftShort : public ShortSizeBase, public IChildEndCount {
public:
    static constexpr std::uint32_t kRecycleBinId = 61000088;
    explicit SoftShort(BaseObject* parent);
    void Read(const pugi::xml_node& node);
    std::uint64_t Reset() override;
    void ChildEnd(BaseObject* child) override;
    void ResetCount() override;

    BooleanValue vc;
    Uint32Property ka;  // program id
    StringProperty sv;  // display name
    std::vector<SoftDetail*> details;  // not owned
};

class Group : public ShortSizeBase, public IChildEndCount {
public:
    explicit Group(BaseObject* parent);
    void Read(const pugi::xml_node& node);
    std::uint64_t Reset() override;
    void ChildEnd(BaseObject* child) override;
    void ResetCount() override;

    BooleanValue an;
    StringProperty aw;  // display name
    StringProperty nr;
    Uint32Property cb;  // group category id
    // Program id -> entry; a later entry with the same id replaces the earlier one here.
    std::map<std::uint32_t, SoftShort*> entries;
    std::vector<std::unique_ptr<SoftShort>> ownedEntries;  // document order
};

class GroupDes : public ShortSizeBase, public IChildEndCount {
public:
    GroupDes() : ShortSizeBase(nullptr, 0) {}
    explicit GroupDes(BaseObject* parent) : ShortSizeBase(parent, 0) {}
    void Read(const pugi::xml_node& node);
    std::uint64_t Reset() override;
    void AddSelectable(std::uint64_t delta, bool selected) override;  // reports OnRunningSize
    void ChildEnd(BaseObject* child) override;                         // all groups => OnTotal
    void ResetCount() override;

    std::vector<std::unique_ptr<Group>> groups;
};

// One cleaning item shown to the user ("fa").
class Execute : public SizeBase, public IChildEndCount {
public:
    explicit Execute(BaseObject* parent);
    ~Execute() override;
    void Read(const pugi::xml_node& node);
    std::uint64_t Reset() override;
    // Adds to the groups of the owning detail's entries named in "ar".
    void AddSize(std::uint64_t delta, SizeBase* from) override;
    void ChildEnd(BaseObject* child) override;
    void ResetCount() override;
    // The program detail this item belongs to (one level further up under a leftover rule).
    SoftDetail* OwningDetail() const;

    std::vector<std::unique_ptr<Dir>> folders;
    std::vector<std::unique_ptr<DirectData>> records;
    Category ar;
    Uint32Property qh;
    Uint32Property tx;
    StringProperty sv;    // display name
    StringProperty warn;  // what cleaning it costs the user (English); optional
    Uint32Property hd;    // item id
};

// A rule block ("dx").
class OS : public BaseObject, public IChildEndCount {
public:
    explicit OS(BaseObject* parent);
    ~OS() override;
    void Read(const pugi::xml_node& node);
    void ChildEnd(BaseObject* child) override;
    void ResetCount() override;

    StringProperty sv;
    Category ar;
    Uint32Property qh;
    std::vector<std::unique_ptr<Execute>> items;
    std::vector<std::unique_ptr<Mapping>> mappings;
};

// Program detail ("op" child): the junk of one program.
class SoftDetail : public BaseObject, public IChildEndCount {
public:
    static constexpr std::uint32_t kParallelKind = 7006;
    explicit SoftDetail(BaseObject* parent);
    ~SoftDetail() override;
    void Read(const pugi::xml_node& node);
    void ChildEnd(BaseObject* child) override;
    void ResetCount() override;

    BooleanValue xn;
    DefSel lq;  // default selection
    Uint32Property zi;
    Uint32Property ka;  // detail kind
    Uint32Property gp;  // program id it belongs to
    StringProperty sv;
    BooleanValue qm;
    std::vector<std::unique_ptr<OS>> blocks;
    std::vector<std::unique_ptr<UnsResidualRule>> leftovers;
    std::vector<SoftShort*> entries;  // not owned
};

class CacheClean : public BaseObject, public IChildEndCount {
public:
    CacheClean();
    // Waits for a load still running on its own thread: it builds into this object.
    ~CacheClean() override;

    // Starts Load on a detached thread; does nothing while an earlier load runs.
    void LoadAsync(const std::wstring& path, bool scrambled);
    // Reads and builds the tree, replacing any earlier one; false (and an
    // empty tree) when the file is missing, unreadable, not XML or has no
    // "wu" root.
    bool Load(const std::wstring& path, bool scrambled);
    // Waits for the load at most timeout; true when it finished and succeeded.
    bool WaitLoaded(std::chrono::milliseconds timeout);

    // Scans are numbered in the order they are asked for, on the thread that
    // asks (the page's): a scan usually runs on another thread, and a stop
    // asked for after it must reach it even when its walk has not begun yet.
    std::uint64_t NewScan() { return ++m_lastScan; }
    std::uint64_t LastScan() const { return m_lastScan.load(); }

    // The whole scan on the calling thread: starts the folder-rule queue,
    // queues every rule, waits for the walkers and reports through callback.
    // kScanFinished, the stop code (kStopByUser: stopped), or
    // kScanNotStarted (go false). `number` comes from NewScan (0: a new one).
    std::uint8_t Scan(bool go, CacheCleanCbk* callback, std::uint64_t number = 0);
    // Ends scan `number` and any earlier one with `code` (kStopByUser,
    // trova/resultcodes.h): the one running at once, one yet to start as it
    // starts; a later scan goes on. The stopped Scan still reports what was
    // counted. With a window, that window's thread keeps pumping its messages
    // while the walkers are joined.
    void StopScan(std::uint64_t number, std::uint8_t code, HWND window = nullptr);
    // Ends whatever run the folder-rule queue has, scan or not: for a
    // one-shot caller that is done with the engine (clean-cli's end, whose
    // walkers would otherwise wait for a next scan). The page stops a scan
    // through StopScan, which cannot hit a later one.
    void Stop(std::uint8_t code, HWND window = nullptr);
    void QueueAll();
    void Report();
    // One cleaning request with unmasked ids: 0 done, 3 the recycle bin
    // could not be emptied, 4 no program detail has this program id,
    // kSomeStayed some selected files could not be deleted (each is logged
    // with its path and reason; lastDelete holds the counts). Waits while a
    // scan is running. *outcome, when given, gets this request's own result
    // (empty for the recycle bin and an unknown program), safe from a
    // request that runs next.
    static constexpr int kSomeStayed = 5;
    int Delete(std::uint32_t groupId, std::uint32_t programId, const std::vector<std::uint32_t>& itemIds,
               DeleteResult* outcome = nullptr);
    // The counts of the last folder- or record-rule deletion.
    DeleteResult lastDelete;

    // One page of the files behind an item, ids unmasked
    // (trova/clean/itemfiles.h); the recycle bin's program lists its
    // entries. A walk waits while a scan or deletion runs.
    ItemFilesPage FilesPage(std::uint32_t groupId, std::uint32_t programId, std::uint32_t itemId,
                            std::uint64_t offset, std::uint32_t count);
    // Every file the item's cleaning would delete now, handed to add: the
    // items with this id of the program's detail (its leftover rules in the
    // leftover groups), as Delete finds them.
    ItemFileList ListItemFiles(const ItemKey& key, const std::function<void(ItemFile)>& add);

    void ChildEnd(BaseObject* child) override;  // reports OnProgress
    void ResetCount() override;

    GroupDes groups;
    std::vector<std::unique_ptr<SoftDetail>> details;

private:
    void Clear();
    void Build(const pugi::xml_node& root);
    void LinkDetails();

    std::mutex m_mutex;
    std::shared_future<bool> m_loaded;
    // Scans and deletions never overlap: a deletion walks the same rules.
    std::mutex m_busy;

    std::atomic<std::uint64_t> m_lastScan{0};
    // Held while a stop decides and stops, so a scan cannot end and the next
    // begin in between. The numbers below are under it.
    std::mutex m_stopMutex;
    std::uint64_t m_runningScan = 0;  // 0: none walks
    std::uint64_t m_stoppedUpTo = 0;  // scans up to this one are stopped
    std::uint8_t m_stopCode = 0;
    // Forgotten by every scan and deletion.
    ItemFilesCache m_itemFiles;
};

}  // namespace Trova
