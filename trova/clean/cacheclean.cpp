/*
 * Builds an in-memory junk rule tree from an XML rule database and keeps counters on it during a
 * scan. Load clears the tree and parses the document. Build reads the "hz" list into GroupDes,
 * Group and SoftShort, and the "op" list into SoftDetail, OS, Execute and Dir/DirectData.
 * LinkDetails then cross-links each detail with the group entries that carry its program id.
 * During a scan, Execute::AddSize passes bytes to the linked entries, and each node's ChildEnd
 * compares an atomic ended count with its child count before notifying its parent. ResetCount
 * zeroes those counts across the tree.
 */
#include "trova/clean/cacheclean.h"

#include "trova/clean/cachecleancbk.h"
#include "trova/clean/dir.h"
#include "trova/clean/directdata.h"
#include "trova/clean/ruledocument.h"
#include "trova/clean/scrambled.h"
#include "trova/clean/softs.h"
#include "trova/clean/unsresidualrule.h"

#include "fendrel/file.h"
#include "fendrel/logger.h"
#include "fendrel/platform.h"
#include "fendrel/utils.h"

#include <pugixml.hpp>

#include <cstring>
#include <iostream>
#include <system_error>
#include <thread>

namespace Trova {

namespace {

// Attribute kinds that identify an attribute in the tree; no behaviour hangs on them.
constexpr std::uint32_t kKindName = 46;    // every "sv"
constexpr std::uint32_t kKindItemId = 56;  // "hd"
constexpr std::uint32_t kKindGroupId = 74; // "cb"

// Text, comment and other non-element children never match, whatever their name.
bool IsElement(const pugi::xml_node& node, const char* name) {
    return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
}

// EndCounterOf decides whether the parent takes part in counting; when it yields nothing, the end
// stops here.
void NotifyParent(BaseObject* self) {
    if (IChildEndCount* counter = EndCounterOf(self->parent)) {
        counter->ChildEnd(self);
    }
}

}  // namespace

// ---- SoftShort ------------------------------------------------------------

SoftShort::SoftShort(BaseObject* parent)
    : ShortSizeBase(parent, kKindSoftShort), vc(this, 0, false), ka(this), sv(this, kKindName) {}

void SoftShort::Read(const pugi::xml_node& node) {
    present = true;
    vc.Read(node, "vc");
    ka.Read(node, "ka");
    sv.Read(node, "sv");
}

// Walks every block of each linked detail, including the blocks under its leftover rules, and
// resets each item in them. A detail linked to several entries has its items reset once per entry.
std::uint64_t SoftShort::Reset() {
    auto resetBlocks = [](const std::vector<std::unique_ptr<OS>>& blocks) {
        for (const auto& block : blocks) {
            for (const auto& item : block->items) {
                item->Reset();
            }
        }
    };
    for (SoftDetail* detail : details) {
        resetBlocks(detail->blocks);
        for (const auto& leftover : detail->leftovers) {
            resetBlocks(leftover->blocks);
        }
    }
    return ShortSizeBase::Reset();
}

void SoftShort::ChildEnd(BaseObject* /*child*/) {
    // fetch_add returns the old value, so the first call yields 1; with 3 details the third call
    // yields 3 and notifies. Concurrent callers each get a distinct value, so only one of them
    // meets the equality.
    const std::uint32_t count = ended.fetch_add(1) + 1;
    // The recycle bin has no details of its own; the scan ends it directly,
    // and every such call must reach the group.
    if (ka.Get() == kRecycleBinId || count == details.size()) {
        NotifyParent(this);
    }
}

void SoftShort::ResetCount() { ended = 0; }

// ---- Group ----------------------------------------------------------------

Group::Group(BaseObject* parent)
    : ShortSizeBase(parent, kKindGroup), an(this, 0, false), aw(this), nr(this), cb(this, kKindGroupId) {}

void Group::Read(const pugi::xml_node& node) {
    present = true;
    an.Read(node, "an");
    aw.Read(node, "aw");
    nr.Read(node, "nr");
    cb.Read(node, "cb");
    // A missing "gd" gives a null node whose children() is empty, so the group then has no
    // entries.
    const pugi::xml_node list = node.child("gd");
    for (const pugi::xml_node& child : list.children()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        auto entry = std::make_unique<SoftShort>(this);
        entry->Read(child);
        // With two entries of the same program id, the map keeps the later one. The earlier one
        // stays in ownedEntries, so ResetCount still reaches it, but Reset, ChildEnd's count and
        // LinkDetails see only the map.
        entries[entry->ka.Get()] = entry.get();
        ownedEntries.push_back(std::move(entry));
    }
}

std::uint64_t Group::Reset() {
    for (const auto& [id, entry] : entries) {
        entry->Reset();
    }
    return ShortSizeBase::Reset();
}

void Group::ChildEnd(BaseObject* /*child*/) {
    // Compared with the map's size, not ownedEntries. With no entries the count, which starts at
    // 1, never matches and the group never ends.
    if (ended.fetch_add(1) + 1 == entries.size()) {
        NotifyParent(this);
    }
}

void Group::ResetCount() {
    ended = 0;
    for (const auto& entry : ownedEntries) {
        entry->ResetCount();
    }
}

// ---- GroupDes -------------------------------------------------------------

void GroupDes::Read(const pugi::xml_node& node) {
    present = true;
    for (const pugi::xml_node& child : node.children()) {
        // Category 12 is not shown as a group in this product.
        if (child.type() != pugi::node_element || child.attribute("cb").as_int(0) == 12) {
            continue;
        }
        // The group's parent is this GroupDes, so a group's NotifyParent lands in
        // GroupDes::ChildEnd.
        auto group = std::make_unique<Group>(this);
        group->Read(child);
        groups.push_back(std::move(group));
    }
}

std::uint64_t GroupDes::Reset() {
    for (const auto& group : groups) {
        group->Reset();
    }
    return ShortSizeBase::Reset();
}

void GroupDes::AddSelectable(std::uint64_t delta, bool selected) {
    // fetch_add returns the old value, so the sum is the new running total: size 100 plus delta 20
    // reports 120. An unselected delta leaves the selected total as it is and reports its current
    // value.
    const std::uint64_t total = size.fetch_add(delta) + delta;
    const std::uint64_t chosen = selected ? selectedSize.fetch_add(delta) + delta : selectedSize.load();
    // The callback pointer is read atomically; when it is null, nothing is reported but the totals
    // still grow.
    if (CacheCleanCbk* callback = g_scanCallback.load()) {
        callback->OnRunningSize(total, chosen);
    }
}

void GroupDes::ChildEnd(BaseObject* /*child*/) {
    // OnTotal is sent once, when the last group ends. With no groups it is never sent.
    if (ended.fetch_add(1) + 1 == groups.size()) {
        if (CacheCleanCbk* callback = g_scanCallback.load()) {
            callback->OnTotal(size.load(), selectedSize.load());
        }
    }
}

void GroupDes::ResetCount() {
    ended = 0;
    for (const auto& group : groups) {
        group->ResetCount();
    }
}

// ---- Execute --------------------------------------------------------------

Execute::Execute(BaseObject* parent)
    : SizeBase(parent, kKindExecute),
      ar(this),
      qh(this),
      tx(this),
      sv(this, kKindName),
      warn(this),
      hd(this, kKindItemId) {}

Execute::~Execute() = default;

void Execute::Read(const pugi::xml_node& node) {
    present = true;
    ar.Read(node, "ar");
    qh.Read(node, "qh");
    sv.Read(node, "sv");
    warn.Read(node, "warn");
    tx.Read(node, "tx");
    hd.Read(node, "hd");
    // Items of these categories show their files one by one.
    const bool listFiles = ar.Contains(11) || ar.Contains(13);
    // Every child node is visited, not only elements, so text and comment nodes reach the branches
    // below.
    for (const pugi::xml_node& child : node.children()) {
        const char* name = child.name();
        if (IsElement(child, "vg")) {
            auto folder = std::make_unique<Dir>(this);
            folder->Read(child);
            folder->listFiles = listFiles;
            folders.push_back(std::move(folder));
        } else if (IsElement(child, "mm")) {
            auto record = std::make_unique<DirectData>(this);
            record->Read(child);
            record->listFiles = listFiles;
            records.push_back(std::move(record));
        } else if (IsElement(child, "wy")) {
            // Scripts are looked up through the block's detection rules, not here.
        } else if (*name == '\0') {
            std::cout << "name:" << "empty node" << std::endl;
        } else {
            std::cout << "name:" << name << std::flush;
        }
    }
}

// exchange hands back the size the item held and zeroes it in one atomic step; the same call
// zeroes the end count for the next scan.
std::uint64_t Execute::Reset() {
    for (const auto& folder : folders) {
        folder->Reset();
    }
    for (const auto& record : records) {
        record->Reset();
    }
    ended.exchange(0);
    return size.exchange(0);
}

SoftDetail* Execute::OwningDetail() const {
    // item -> block -> detail, or item -> block -> leftover rule -> detail.
    BaseObject* up = parent ? parent->parent : nullptr;
    if (up && up->kind != kKindSoftDetail) {
        up = up->parent;
    }
    // The kind check runs first, so the cast only sees an object already tagged as a detail.
    return up && up->kind == kKindSoftDetail ? dynamic_cast<SoftDetail*>(up) : nullptr;
}

void Execute::AddSize(std::uint64_t delta, SizeBase* /*from*/) {
    // The item's own size grows even when no detail is found and no group hears of it.
    size.fetch_add(delta);
    SoftDetail* detail = OwningDetail();
    if (!detail) {
        return;
    }
    // The item's bytes count in every group it is shown under ("ar") that
    // holds its program; nothing reaches a group the item does not name.
    for (SoftShort* entry : detail->entries) {
        // Entries are always built with a Group as parent in Group::Read, which is what this cast
        // relies on. For example, with ar holding 11 and the detail linked to entries in groups
        // with cb 11 and 20, only the entry in group 11 gets the delta.
        const std::uint32_t id = static_cast<const Group*>(entry->parent)->cb.Get();
        if (ar.Contains(id)) {
            entry->AddSelectable(delta, detail->lq.Selected(id));
        }
    }
}

void Execute::ChildEnd(BaseObject* /*child*/) {
    // The item ends only after every folder and record has ended. An item with neither never ends.
    if (ended.fetch_add(1) + 1 == folders.size() + records.size()) {
        NotifyParent(this);
    }
}

void Execute::ResetCount() {
    ended = 0;
    for (const auto& folder : folders) {
        folder->ResetCount();
    }
    for (const auto& record : records) {
        record->ResetCount();
    }
}

// ---- OS -------------------------------------------------------------------

OS::OS(BaseObject* parent) : BaseObject(parent, kKindOS), sv(this, kKindName), ar(this), qh(this) {}

OS::~OS() = default;

void OS::Read(const pugi::xml_node& node) {
    present = true;
    sv.Read(node, "sv");
    ar.Read(node, "ar");
    qh.Read(node, "qh");
    // Only "fa" and "fb" elements are read; other children are skipped.
    for (const pugi::xml_node& child : node.children()) {
        if (IsElement(child, "fa")) {
            auto item = std::make_unique<Execute>(this);
            item->Read(child);
            items.push_back(std::move(item));
        } else if (IsElement(child, "fb")) {
            auto mapping = std::make_unique<Mapping>(this);
            mapping->Read(child);
            mappings.push_back(std::move(mapping));
        }
    }
}

void OS::ChildEnd(BaseObject* /*child*/) {
    // Mappings are not counted; the block ends when all of its items have.
    if (ended.fetch_add(1) + 1 == items.size()) {
        NotifyParent(this);
    }
}

void OS::ResetCount() {
    ended = 0;
    for (const auto& item : items) {
        item->ResetCount();
    }
}

// ---- SoftDetail -----------------------------------------------------------

SoftDetail::SoftDetail(BaseObject* parent)
    : BaseObject(parent, kKindSoftDetail),
      xn(this, 0, true),
      lq(this, 0, false),
      zi(this),
      ka(this),
      gp(this),
      sv(this, kKindName),
      qm(this, 0, false) {}

SoftDetail::~SoftDetail() = default;

void SoftDetail::Read(const pugi::xml_node& node) {
    present = true;
    xn.Read(node, "xn");
    lq.Read(node, "lq");
    zi.Read(node, "zi");
    ka.Read(node, "ka");
    sv.Read(node, "sv");
    qm.Read(node, "qm");
    gp.Read(node, "gp");
    for (const pugi::xml_node& child : node.children()) {
        if (IsElement(child, "dx")) {
            auto block = std::make_unique<OS>(this);
            block->Read(child);
            blocks.push_back(std::move(block));
        } else if (IsElement(child, "bp")) {
            auto leftover = std::make_unique<UnsResidualRule>(this);
            leftover->Read(child);
            leftovers.push_back(std::move(leftover));
        }
    }
}

void SoftDetail::ChildEnd(BaseObject* /*child*/) {
    // Blocks and leftover rules share one count. When it is reached, the detail tells its parent
    // and then each linked entry, so a detail shared by two groups' entries ends in both.
    if (ended.fetch_add(1) + 1 == blocks.size() + leftovers.size()) {
        NotifyParent(this);
        for (SoftShort* entry : entries) {
            entry->ChildEnd(this);
        }
    }
}

void SoftDetail::ResetCount() {
    ended = 0;
    for (const auto& block : blocks) {
        block->ResetCount();
    }
    // Leftover rules count their blocks too; a stale count would keep them
    // from ever ending in the next scan.
    for (const auto& leftover : leftovers) {
        leftover->ResetCount();
    }
}

// ---- CacheClean -----------------------------------------------------------

CacheClean::CacheClean() : BaseObject(nullptr, kKindCacheClean), groups(this) {}

CacheClean::~CacheClean() {
    // The future is copied under the lock so a concurrent LoadAsync cannot replace it mid-read.
    // The wait happens outside the lock, and the object is not destroyed while the detached task
    // still uses it.
    std::shared_future<bool> pending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pending = m_loaded;
    }
    if (pending.valid()) {
        pending.wait();
    }
}

void CacheClean::LoadAsync(const std::wstring& path, bool scrambled) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // wait_for(0) only polls. A finished load, or one never started, lets a new load replace the
    // future.
    if (m_loaded.valid() && m_loaded.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return;  // the earlier load is still building this tree
    }
    // The path is captured by value because the caller's string may be gone before the thread
    // runs.
    std::packaged_task<bool()> task([this, path, scrambled] { return Load(path, scrambled); });
    m_loaded = task.get_future().share();
    try {
        std::thread(std::move(task)).detach();
    } catch (const std::system_error& e) {
        // The task is gone unrun: its future reports a broken promise, so
        // WaitLoaded answers false at once.
        Logger_ErrorF("clean/cacheclean", __LINE__, "cannot start the rule database load: %s", e.what());
    }
}

bool CacheClean::WaitLoaded(std::chrono::milliseconds timeout) {
    std::shared_future<bool> pending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pending = m_loaded;
    }
    // False when no load was ever started or the timeout passed; the load itself keeps running.
    if (!pending.valid() || pending.wait_for(timeout) != std::future_status::ready) {
        return false;
    }
    try {
        // get rethrows what the task stored, including the broken-promise error of a task that
        // never ran; each becomes false.
        return pending.get();
    } catch (const std::exception&) {
        return false;
    }
}

void CacheClean::Clear() {
    // Both sides of the detail/entry links are dropped together, so no stale raw pointer survives
    // in either list.
    details.clear();
    groups.groups.clear();
    groups.present = false;
    // Groups were just emptied, so this only zeroes GroupDes's own sizes.
    groups.Reset();
    groups.ended = 0;
    ended = 0;
    present = false;
}

bool CacheClean::Load(const std::wstring& path, bool scrambled) {
    g_dataScrambled = scrambled;
    // Clearing first means every early return below leaves an empty tree rather than the previous
    // one.
    Clear();

    std::wstring where;
    pugi::xml_document document;
    try {
        if (!LoadRuleDocument(path, scrambled, "rule database", document, &where))
            return false;
        const pugi::xml_node root = document.child("wu");
        if (!root) {
            Logger_WarnF("clean/cacheclean", __LINE__, "rule database %s has no \"wu\" root",
                         Utils::Utf16ToAnsi(where).c_str());
            return false;
        }
        Build(root);
    } catch (const std::exception& e) {
        Logger_ErrorF("clean/cacheclean", __LINE__, "rule database %s not loaded: %s",
                      Utils::Utf16ToAnsi(where).c_str(), e.what());
        // Drops whatever Build had attached before it threw.
        Clear();
        return false;
    }
    return true;
}

void CacheClean::Build(const pugi::xml_node& root) {
    present = true;
    if (const pugi::xml_node list = root.child("hz")) {
        groups.Read(list);
    }
    if (const pugi::xml_node list = root.child("op")) {
        for (const pugi::xml_node& child : list.children()) {
            if (child.type() != pugi::node_element) {
                continue;
            }
            auto detail = std::make_unique<SoftDetail>(this);
            detail->Read(child);
            details.push_back(std::move(detail));
        }
    }
    // Must follow both lists, because it matches the details' "gp" against the entries read from
    // "hz". Either list may be absent, and the tree is then simply unlinked.
    LinkDetails();
}

void CacheClean::LinkDetails() {
    for (const auto& detail : details) {
        for (const auto& group : groups.groups) {
            // find gives at most one entry per group, so a detail links to at most one entry in
            // each group but may link to several groups. For example, gp 500 listed in groups A
            // and B yields two links.
            const auto found = group->entries.find(detail->gp.Get());
            if (found != group->entries.end()) {
                // Both sides hold raw pointers; ownership stays with details and with each group's
                // ownedEntries.
                found->second->details.push_back(detail.get());
                detail->entries.push_back(found->second);
            }
        }
    }
}

void CacheClean::ChildEnd(BaseObject* /*child*/) {
    // Progress counts ended details against all details; the final totals come from
    // GroupDes::ChildEnd, not from here.
    const std::uint32_t finished = ended.fetch_add(1) + 1;
    if (CacheCleanCbk* callback = g_scanCallback.load()) {
        callback->OnProgress(finished, static_cast<std::uint32_t>(details.size()));
    }
}

void CacheClean::ResetCount() {
    ended = 0;
    for (const auto& detail : details) {
        detail->ResetCount();
    }
    // Each detail passes the reset to its blocks and leftover rules, and the group side clears its
    // own counts separately, so every counter is at zero before a scan starts.
    groups.ResetCount();
}

}  // namespace Trova
