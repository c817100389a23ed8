/*
 * Runs the extension scan on background threads over a tree of CItem nodes. Start parses the
 * roots, builds the root item and launches a coordinator thread. The coordinator, one at a time
 * per process, gives each volume its own ItemQueue; that queue's walker lists folders with
 * FastDir, adds files and subfolders to the tree and passes each file to the rule file's OnFile.
 * Each folder's pending counter, raised for every queued descendant and lowered as each finishes,
 * decides when the folder is done. After the walk the coordinator confirms duplicates, reports
 * through the callback and releases WaitFinished, while Stop, Load and the destructor share
 * m_control, m_joining and m_joined so that only one caller joins the coordinator.
 */
#include "trova/extension/extensionscanner.h"

#include "trova/extension/samecontent.h"

#include "fendrel/fastdir.h"
#include "fendrel/logger.h"
#include "fendrel/pathroot.h"
#include "fendrel/platform.h"
#include "fendrel/utils.h"

#include <algorithm>
#include <cwctype>
#include <exception>
#include <stdexcept>

namespace Trova {

namespace {

constexpr const char* kSource = "extension/extensionscanner";

// Only one coordinator of any scanner runs at a time in the process.
std::mutex g_coordinatorMutex;

// Removes only spaces, not tabs, from both ends; an all-space text gives an empty string, which
// ParseRoots drops.
std::wstring Trimmed(const std::wstring& text) {
    const std::size_t first = text.find_first_not_of(L' ');
    if (first == std::wstring::npos)
        return {};
    return text.substr(first, text.find_last_not_of(L' ') - first + 1);
}

using fendrel::IsDriveRoot;

// Compares character by character after towlower, so "C:\Windows" equals "c:\WINDOWS", but
// separators and trailing characters are not normalised: the lengths must match.
bool SameFolder(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
            return false;
    }
    return true;
}

// Only mount points and symbolic links count; other reparse points are walked like ordinary
// folders.
bool IsFolderLink(const FastDir::Entry& entry) {
    return (entry.attributes & FastDir::kAttrReparsePoint) != 0 &&
           (entry.reparseTag == FastDir::kTagMountPoint || entry.reparseTag == FastDir::kTagSymlink);
}

constexpr std::uint32_t kHiddenSystem = FastDir::kAttrHidden | FastDir::kAttrSystem;

}  // namespace

// The default digest hashes the file head with FastDir::Sha512; the default confirmation compares
// whole contents and watches m_stopping, so a stop also interrupts ConfirmDuplicates.
ExtensionScanner::ExtensionScanner() : m_rules(std::make_unique<ExtensionCleanFile>()) {
    m_digest = [](const CItem& item, std::uint64_t limit) { return FastDir::Sha512(item.Path(), limit, nullptr).bytes; };
    m_confirm = [this](const std::vector<CItem*>& group) { return CompareContents(group, &m_stopping); };
}

std::vector<std::vector<std::size_t>> ExtensionScanner::CompareContents(const std::vector<CItem*>& group,
                                                                        const std::atomic<bool>* stopping) {
    std::vector<ContentCandidate> files;
    for (const CItem* item : group)
        files.push_back({item->Path(), item->logicalSize.load(), item->lastWrite});
    // The check callback throws when a stop is requested; ConfirmDuplicates catches std::exception
    // and ends the reader that hit it.
    return SameContent(files, [stopping] {
        if (stopping != nullptr && stopping->load())
            throw std::runtime_error("the scan is stopping");
    });
}

ExtensionScanner::~ExtensionScanner() {
    // Returns only after any running coordinator has been joined, so no scan thread outlives the
    // scanner; no window is pumped meanwhile.
    Stop(kStopReplaced, nullptr);
}

bool ExtensionScanner::Load(const std::wstring& path, bool scrambled) {
    // The callback and period are carried over to the fresh rule object; a failed load still
    // replaces the rules, leaving empty lists, and does not touch the process-wide settings.
    Stop(kStopReplaced, m_window);
    ExtensionCleanCbk* callback = m_rules->categories.callback;
    const std::uint32_t period = m_rules->period;
    m_root.reset();  // the items the old categories point at go first
    m_rules = std::make_unique<ExtensionCleanFile>();
    m_rules->categories.callback = callback;
    m_rules->period = period;
    const bool loaded = m_rules->Load(path, scrambled);
    if (loaded)
        ApplyExtensionSettingsOnce(*m_rules);
    return loaded;
}

void ExtensionScanner::SetCallback(ExtensionCleanCbk* callback, std::uint32_t period) {
    m_rules->categories.callback = callback;
    // Resetting the counter makes the first file of the next scan report its path.
    m_rules->period = period == 0 ? 1 : period;
    m_rules->filesAdded = 0;
}

// Splits on "|" and trims spaces. Several roots each get a trailing separator, so "C:|D:\data"
// becomes C: and D:\data, each with a separator appended. A single bare drive "C:" becomes "C:\",
// and a single folder with a trailing separator loses it unless IsDriveRoot says it is a drive
// root.
std::vector<std::wstring> ExtensionScanner::ParseRoots(const std::wstring& roots) {
    std::vector<std::wstring> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = roots.find(L'|', start);
        std::wstring piece = Trimmed(roots.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start));
        if (!piece.empty())
            pieces.push_back(std::move(piece));
        if (bar == std::wstring::npos)
            break;
        start = bar + 1;
    }
    if (pieces.size() >= 2) {
        for (std::wstring& piece : pieces) {
            if (piece.back() != fendrel::kPathSep)
                piece += fendrel::kPathSep;
        }
    } else if (pieces.size() == 1) {
        std::wstring& piece = pieces[0];
        if (piece.size() == 2 && piece[1] == L':')
            piece += L'\\';
        else if (piece.size() > 1 && piece.back() == fendrel::kPathSep && !IsDriveRoot(piece))
            piece.pop_back();
    }
    return pieces;
}

bool ExtensionScanner::Start(const std::wstring& roots, ExtensionMode mode) {
    // Any running scan is stopped first; an empty root list then returns false and leaves the
    // previous tree and results in place.
    Stop(kStopReplaced, m_window);
    const std::vector<std::wstring> pieces = ParseRoots(roots);
    if (pieces.empty()) {
        Logger_Warn(kSource, __LINE__, "no folder to scan was given");
        return false;
    }
    // The rules' lists of the last scan point at the items about to go.
    m_rules->ClearResults();
    m_mode = mode;
    // The settings and keep list are captured per scan, so changes to them apply from the next
    // Start.
    m_settings = ExtensionScanSettings();
    KeepList::Instance().Refresh();
    m_keep = KeepList::Instance().Current();
    m_severalRoots = pieces.size() > 1;
    // Several roots hang under a synthetic computer item, each as a drive item even when it names
    // a folder; the coordinator then walks each child separately.
    if (m_severalRoots) {
        m_root = std::make_unique<CItem>(CItem::kComputer | CItem::kRoot, L"This PC", nullptr);
        for (const std::wstring& piece : pieces)
            m_root->Adopt(std::make_unique<CItem>(CItem::kDrive, piece, m_root.get()));
    } else if (IsDriveRoot(pieces[0])) {
        m_root = std::make_unique<CItem>(CItem::kDrive | CItem::kRoot, pieces[0], nullptr);
    } else {
        m_root = std::make_unique<CItem>(CItem::kDirectory | CItem::kRoot, pieces[0], nullptr);
    }
    {
        // m_done is cleared before the coordinator starts, so WaitFinished called right after
        // Start waits for this scan.
        std::lock_guard<std::mutex> doneGuard(m_doneMutex);
        m_done = false;
    }
    std::lock_guard<std::mutex> guard(m_control);
    m_stopping = false;
    m_stopCode = 0;
    // m_run identifies this scan, so a Stop carrying an older run number does nothing.
    ++m_run;
    m_coordinator = std::thread([this, mode] { Coordinate(mode); });
    return true;
}

void ExtensionScanner::Stop(std::uint8_t code, HWND window, std::uint64_t run) {
    std::thread coordinator;
    std::vector<ItemQueue*> queues;
    // Under m_control: the running coordinator becomes this call's to join.
    // One call alone joins a thread; the others wait for it.
    auto take = [&] {
        // A run of 0 matches any scan; a non-zero run that no longer equals m_run belongs to an
        // ended scan and is ignored.
        if (!m_coordinator.joinable() || (run != 0 && run != m_run.load()))
            return;
        // Only the first stop of a scan sets the code; later calls keep it.
        if (!m_stopping) {
            m_stopCode = code;  // before the flag: the coordinator reads it once it sees the flag
            m_stopping = true;
        }
        // The queues are collected under the lock and stopped only after it is released.
        for (auto& [key, queue] : m_queues)
            queues.push_back(queue.get());
        coordinator = std::move(m_coordinator);
        // m_joining tells later callers that a join is under way, so they wait on m_joined instead
        // of joining.
        m_joining = true;
    };
    bool otherJoining = false;
    {
        std::lock_guard<std::mutex> guard(m_control);
        otherJoining = m_joining;
        if (!otherJoining)
            take();
    }
    if (otherJoining) {
        // This call too returns only once the scan has ended (the destructor
        // relies on it); the window's thread answers the scan's reports meanwhile.
        ItemQueue::RunWhilePumping(
            [&] {
                std::unique_lock<std::mutex> guard(m_control);
                m_joined.wait(guard, [this] { return !m_joining; });
                take();  // a scan started meanwhile
            },
            window);
    }
    if (!coordinator.joinable())
        return;
    // The queues are stopped with the same code before the coordinator is joined.
    for (ItemQueue* queue : queues)
        queue->Stop(code, window);
    ItemQueue::RunWhilePumping([&coordinator] { coordinator.join(); }, window);
    std::lock_guard<std::mutex> guard(m_control);
    // The queues are destroyed only after the coordinator has been joined.
    m_queues.clear();
    m_joining = false;
    // Under the mutex: a waiter may destroy the scanner as soon as it sees this.
    m_joined.notify_all();
}

void ExtensionScanner::WaitFinished() {
    // Blocks until the coordinator of the latest scan has reported and set m_done.
    std::unique_lock<std::mutex> lock(m_doneMutex);
    m_doneChanged.wait(lock, [this] { return m_done; });
}

void ExtensionScanner::Coordinate(ExtensionMode mode) {
    // Held for the whole scan, so a second scanner's coordinator waits until this one has
    // reported.
    std::lock_guard<std::mutex> exclusive(g_coordinatorMutex);
    std::vector<CItem*> walks;
    if (m_root->Type() == CItem::kComputer) {
        for (const auto& drive : m_root->folder->children)
            walks.push_back(drive.get());
    } else {
        walks.push_back(m_root.get());
    }

    // If a stop came before this point, nothing is queued and no queue is waited on, so the report
    // follows at once with the stop code.
    std::vector<ItemQueue*> started;
    {
        std::lock_guard<std::mutex> guard(m_control);
        if (!m_stopping) {
            for (CItem* item : walks) {
                // Roots on the same volume share one queue and therefore one walker.
                const std::wstring key = FastDir::VolumeKey(item->Path());
                std::unique_ptr<ItemQueue>& queue = m_queues[key];
                if (!queue) {
                    queue = ItemQueue::Create();
                    ItemQueue* raw = queue.get();
                    raw->Start([this, raw, mode] { Walk(*raw, mode); });
                    started.push_back(raw);
                }
                // The computer over several drives waits for all of them.
                for (CItem* up = item; up != nullptr; up = up->parent) {
                    // Each ancestor's pending count is raised before the item is pushed, so no
                    // folder can reach zero and be marked done while work below it is queued; the
                    // first raise records the start time.
                    if (up->folder->pending.fetch_add(1) == 0)
                        up->folder->scanStart = CItem::NowSeconds();
                }
                queue->Push(item);
            }
        }
    }

    std::uint8_t code = kExtensionFinished;
    for (ItemQueue* queue : started) {
        const std::uint8_t result = queue->WaitDone();
        // A queue that ran out counts as a normal end. The code is overwritten for each queue, and
        // a requested stop below overrides it; after a normal end the queues are stopped with
        // kStopReplaced.
        code = result == kQueueRanOut ? kExtensionFinished : result;
    }
    if (m_stopping)
        code = m_stopCode;
    // The walkers are idle: let them go before the tree is read.
    for (ItemQueue* queue : started)
        queue->Stop(code == kExtensionFinished ? kStopReplaced : code, nullptr);
    // Marks every item done, including folders still pending after a stop.
    MarkAllDone(*m_root);

    // Contents are confirmed only in duplicate scans that finished normally, on four threads.
    if (mode == ExtensionMode::Duplicates && code == kExtensionFinished)
        m_rules->ConfirmDuplicates(m_confirm, 4, m_stopping);
    // A stop during confirmation turns the report's code into the stop code, and ConfirmDuplicates
    // then adds no groups.
    if (m_stopping)
        code = m_stopCode;
    // Report runs even after a stop, so OnFinished carries the stop code.
    m_rules->Report(mode, code);
    {
        std::lock_guard<std::mutex> guard(m_doneMutex);
        m_done = true;
    }
    // Notified after the mutex is released; WaitFinished rechecks m_done under it.
    m_doneChanged.notify_all();
}

// The loop has no exit of its own: the queue's stop leaves it by an exception.
void ExtensionScanner::Walk(ItemQueue& queue, ExtensionMode mode) {
    for (;;) {
        CItem* item = queue.Pop();
        // scanStart is set here only if the pending raise did not already set it.
        if (item->folder) {
            item->folder->scanEnd = 0;
            if (item->folder->scanStart == 0)
                item->folder->scanStart = CItem::NowSeconds();
        }
        if (item->Type() == CItem::kDirectory || item->Type() == CItem::kDrive)
            ListFolder(queue, *item, mode);
        // Every popped item, listed or not, releases the pending count it and its ancestors took
        // when it was queued.
        FinishPending(*item);
    }
}

void ExtensionScanner::ListFolder(ItemQueue& queue, CItem& folder, ExtensionMode mode) {
    const std::wstring path = folder.Path();
    // The queue's stop leaves by an exception, which must not cross the
    // listing (another library): it is kept and thrown again after it.
    std::exception_ptr stopped;
    const bool listed = FastDir::List(path, [&](const FastDir::Entry& entry) {
        try {
            AddEntry(queue, folder, path, entry, mode);
            return true;
        } catch (...) {
            stopped = std::current_exception();
            return false;
        }
    });
    if (stopped)
        std::rethrow_exception(stopped);
    // A folder that cannot be listed is only logged at debug level and ends up empty.
    if (!listed)
        Logger_DebugF(kSource, __LINE__, "cannot list %s", Utils::utf16ToUtf8(path).c_str());
}

// Without a keep list, or with an empty one, nothing is kept; the full path is converted to the
// ANSI code page before matching.
bool ExtensionScanner::Kept(const std::wstring& folder, const std::wstring& name) const {
    if (!m_keep || m_keep->Empty())
        return false;
    std::wstring full = folder;
    if (full.empty() || full.back() != fendrel::kPathSep)
        full += fendrel::kPathSep;
    full += name;
    return m_keep->Matches(Utils::Utf16ToAnsi(full));
}

void ExtensionScanner::AddEntry(ItemQueue& queue, CItem& folder, const std::wstring& path,
                                const FastDir::Entry& entry, ExtensionMode mode) {
    // A file is skipped when hidden, when it is a link to a file, when below the minimum size (0
    // means no limit) or when kept; only the rest are counted and added.
    if (!entry.IsDirectory()) {
        if ((entry.attributes & FastDir::kAttrHidden) != 0)
            return;  // hidden, or hidden and system
        if ((entry.attributes & FastDir::kAttrReparsePoint) != 0 && entry.reparseTag == FastDir::kTagSymlink)
            return;  // a link to a file: its target is counted where it lives
        if (m_settings.minimumSize != 0 && entry.logicalSize < m_settings.minimumSize)
            return;
        if (Kept(path, entry.name))
            return;
        // Suspension is honoured before the file touches any counter or the tree.
        queue.WaitIfSuspended();
        // Counts and sizes go to the folder and every ancestor up to the root, so each level
        // carries its whole subtree's totals.
        for (CItem* up = &folder; up != nullptr; up = up->parent) {
            up->folder->files.fetch_add(1);
            up->physicalSize.fetch_add(entry.physicalSize);
            up->logicalSize.fetch_add(entry.logicalSize);
        }
        auto file = std::make_unique<CItem>(CItem::kFile, entry.name, &folder);
        file->physicalSize = entry.physicalSize;
        file->logicalSize = entry.logicalSize;
        file->lastWrite = entry.lastWrite;
        file->attributes = entry.attributes;
        CItem* added = folder.Adopt(std::move(file));
        // The rule file receives the item now owned by the tree; its lists keep this pointer until
        // ClearResults.
        m_rules->OnFile(*added, mode, m_digest);
        return;
    }
    // A folder is skipped only when both hidden and system are set; a folder that is only hidden
    // is entered.
    if ((entry.attributes & kHiddenSystem) == kHiddenSystem)
        return;  // protected folders are never entered
    std::wstring childPath = path;
    if (childPath.empty() || childPath.back() != fendrel::kPathSep)
        childPath += fendrel::kPathSep;
    childPath += entry.name;
    // A white folder matches only the exact full child path, compared case-insensitively.
    for (const std::wstring& white : m_settings.whiteFolders) {
        if (SameFolder(white, childPath))
            return;
    }
    if (Kept(path, entry.name))
        return;
    // Folders are counted before the link check, so folder links also count as folders.
    for (CItem* up = &folder; up != nullptr; up = up->parent)
        up->folder->folders.fetch_add(1);
    auto child = std::make_unique<CItem>(CItem::kDirectory, entry.name, &folder);
    child->lastWrite = entry.lastWrite;
    child->attributes = entry.attributes;
    CItem* added = folder.Adopt(std::move(child));
    if (IsFolderLink(entry)) {
        added->MarkDone();  // an item, never walked: it leads elsewhere
        return;
    }
    // Raised before the push, as in Coordinate, so the parent cannot reach zero before the child
    // is done.
    for (CItem* up = added; up != nullptr; up = up->parent) {
        if (up->folder->pending.fetch_add(1) == 0)
            up->folder->scanStart = CItem::NowSeconds();
    }
    queue.Push(added);
}

// Lowers the pending count of the item and each ancestor, and marks done whichever reaches zero.
// Example: A is queued (A 1) and queues its child B (B 1, A 2); finishing A leaves A at 1, and
// finishing B drops B and then A to zero, marking both done.
void ExtensionScanner::FinishPending(CItem& item) {
    for (CItem* up = &item; up != nullptr; up = up->parent) {
        if (up->folder && up->folder->pending.fetch_sub(1) == 1)
            up->MarkDone();
    }
}

// Children are marked before their parent, depth first.
void ExtensionScanner::MarkAllDone(CItem& item) {
    if (item.folder) {
        for (const auto& child : item.folder->children)
            MarkAllDone(*child);
    }
    item.MarkDone();
}

}  // namespace Trova
