#include "trova/mover/movermanager.h"

#include "fendrel/fastdir.h"
#include "fendrel/file.h"
#include "fendrel/folderops.h"
#include "fendrel/utils.h"
#include "trova/keep/keeplist.h"
#include "trova/mover/moverlog.h"
#include "trova/mover/moverpaths.h"

#include <chrono>
#include <vector>

namespace Trova {

using MoverPaths::Join;
using MoverPaths::Leaf;
using MoverPaths::Within;
using MoverPaths::kAppsFolder;
using MoverPaths::kRecordName;
using MoverPaths::kWindowsFolder;

namespace {

constexpr const char* kMoverLogSource = "mover/movermanager";
constexpr int kMaxForwards = 8;  // a chain longer than any series of changes a user makes

// The keep list protects a folder from every module: a move deletes its
// source once the copy is whole, so a kept folder is never a source.
bool KeptSource(const std::wstring& from) {
    if (!KeepList::Instance().Keeps(Utils::Utf16ToAnsi(from)))
        return false;
    MOVER_WARN(L"refused: %ls is on the keep list", from.c_str());
    return true;
}

}  // namespace

MoverManager::MoverManager(HWND owner, std::wstring folderName, std::shared_ptr<MoverFileOps> ops)
    : m_owner(owner), m_folderName(std::move(folderName)), m_ops(ops ? std::move(ops) : MoverFileOps::System()) {}

std::wstring MoverManager::IniPath() const {
    return Join(KnownFolderInfo::s_movedRoot, kRecordName);
}

bool MoverManager::IsAppFolderMoved(const std::wstring& path) const {
    std::lock_guard<std::mutex> lock(m_publishedLock);
    return m_published.count(path) != 0;
}

void MoverManager::PublishMoved() {
    std::set<std::wstring> keys;
    for (const auto& entry : m_record.apps)
        keys.insert(entry.first);
    std::lock_guard<std::mutex> lock(m_publishedLock);
    m_published = std::move(keys);
}

std::wstring MoverManager::AppLocation(const std::wstring& path) const {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return Join(Join(KnownFolderInfo::s_movedRoot, kAppsFolder), Leaf(path) + L"_" + std::to_wstring(now));
}

bool MoverManager::Save() {
    PublishMoved();
    if (KnownFolderInfo::s_movedRoot.empty())
        return false;
    return m_record.Save(IniPath());
}

bool MoverManager::SetStep(const wchar_t* step) {
    m_record.journal.step = step;
    return Save();
}

// A change of root records its step in both roots: the page looks for the
// record in the old one until the change has succeeded, and a restart given
// either root must find it.
bool MoverManager::SetRootStep(const wchar_t* step) {
    const bool saved = SetStep(step);
    return m_record.Save(Join(m_record.journal.source, kRecordName)) && saved;
}

void MoverManager::ClearJournal() {
    m_record.journal = MoverJournal{};
}

// A root that was changed holds a forwarding record: the page may still
// remember it, so the record is looked for where it leads.
std::wstring MoverManager::FollowForward(std::wstring root) const {
    for (int hop = 0; hop < kMaxForwards; ++hop) {
        FolderOps::RemoveStaleTemporaries(Join(root, kRecordName), kStaleTemporarySeconds);
        const std::wstring next = MoverRecord::ReadForward(Join(root, kRecordName));
        if (next.empty() || next == root)
            return root;
        if (!FolderOps::IsDirectory(next)) {
            MOVER_ERROR(L"the root %ls was moved to %ls, which is not there", root.c_str(), next.c_str());
            return root;
        }
        MOVER_INFO(L"the root %ls was moved to %ls", root.c_str(), next.c_str());
        root = next;
    }
    MOVER_ERROR(L"the forwarding records from %ls lead in circles", root.c_str());
    return root;
}

void MoverManager::Init(const std::wstring& prefix) {
    m_record = MoverRecord{};
    PublishMoved();
    const std::wstring root = FollowForward(prefix + m_folderName);
    if (!FolderOps::IsDirectory(root) && !m_ops->CreateFolder(root)) {
        MOVER_ERROR(L"cannot create the mover's root folder %ls", root.c_str());
        return;
    }
    FolderOps::SetHidden(root);
    KnownFolderInfo::s_movedRoot = root;
    for (const wchar_t* sub : {kWindowsFolder, kAppsFolder}) {
        const std::wstring folder = Join(root, sub);
        if (!FolderOps::IsDirectory(folder) && !m_ops->CreateFolder(folder)) {
            MOVER_ERROR(L"cannot create the folder %ls", folder.c_str());
            return;
        }
    }
    const std::wstring settings = KnownFolderPaths::SettingsFile();
    if (!settings.empty())
        FolderOps::RemoveStaleTemporaries(settings, kStaleTemporarySeconds);
    m_record.Load(IniPath());
    // A change of root stopped while it wrote the record in the other root
    // left a temporary file there too, which would stand in the way of
    // taking a partial copy back.
    if (m_record.journal.op == MoverOp::kChangeRoot) {
        for (const std::wstring& other : {m_record.journal.source, m_record.journal.destination})
            FolderOps::RemoveStaleTemporaries(Join(other, kRecordName), kStaleTemporarySeconds);
    }
    Recover();
    DropStaleRecords();
    PublishMoved();
}

// Init does not write: the next save drops what is gone from the file too.
void MoverManager::DropStaleRecords() {
    for (auto it = m_record.apps.begin(); it != m_record.apps.end();) {
        const std::wstring target = FolderOps::JunctionTarget(it->first);
        if (File::Exist(it->first) && FolderOps::IsLink(it->first) && !target.empty() &&
            FolderOps::IsDirectory(target)) {
            ++it;
        } else {
            MOVER_INFO(L"the moved folder %ls is no longer in place; its record is dropped", it->first.c_str());
            it = m_record.apps.erase(it);
        }
    }
    for (auto it = m_record.known.begin(); it != m_record.known.end();) {
        KnownFolderInfo* info = KnownFolderInfo::ByName(it->first);
        if (info != nullptr)
            info->RefreshPath();
        if (info != nullptr && info->available && info->path == it->second) {
            ++it;
        } else {
            MOVER_INFO(L"the known folder %ls was changed by someone else; its record is dropped", it->first.c_str());
            it = m_record.known.erase(it);
        }
    }
}

void MoverManager::RefreshAll() {
    for (KnownFolderInfo& info : KnownFolderInfo::Table())
        info.Refresh();
}
bool MoverManager::Refused(const std::wstring& from, const std::wstring& to, bool intoRoot,
                           bool destinationOurs) const {
    if (KeptSource(from))
        return true;
    if (FolderOps::IsLink(from)) {
        MOVER_WARN(L"refused: %ls is a link already", from.c_str());
        return true;
    }
    if (!FolderOps::IsDirectory(from)) {
        MOVER_WARN(L"refused: %ls is no folder", from.c_str());
        return true;
    }
    const std::wstring realFrom = FolderOps::RealPath(from);
    const std::wstring realTo = FolderOps::RealPath(to);
    if (realFrom.empty() || realTo.empty() || Within(realTo, realFrom) || Within(realFrom, realTo)) {
        MOVER_WARN(L"refused: %ls and %ls lie inside each other", from.c_str(), to.c_str());
        return true;
    }
    if (intoRoot) {
        const std::wstring realRoot = FolderOps::RealPath(KnownFolderInfo::s_movedRoot);
        if (realRoot.empty() || Within(realRoot, realFrom) || Within(realFrom, realRoot)) {
            MOVER_WARN(L"refused: the root %ls and the folder %ls lie inside each other",
                       KnownFolderInfo::s_movedRoot.c_str(), from.c_str());
            return true;
        }
    }
    if (!destinationOurs && File::Exist(to) && !FolderOps::IsEmptyDirectory(to)) {
        MOVER_WARN(L"refused: the destination %ls exists and is not an empty folder", to.c_str());
        return true;
    }
    if (!m_ops->SameVolume(from, to)) {
        const FolderOps::Tally tally = m_ops->Measure(from);
        const std::int64_t free = m_ops->FreeBytes(to);
        if (!tally.complete) {
            MOVER_WARN(L"refused: %ls cannot be read whole", from.c_str());
            return true;
        }
        if (free >= 0 && tally.bytes > static_cast<std::uint64_t>(free)) {
            MOVER_WARN(L"refused: %ls needs %llu bytes, %ls has %lld free", from.c_str(),
                       static_cast<unsigned long long>(tally.bytes), to.c_str(), static_cast<long long>(free));
            return true;
        }
    }
    return false;
}

// Moves a folder tree; on Done the source path is gone. The journal's op,
// source and destination are set by the caller; the steps are recorded
// here before each happens.
MoverManager::Outcome MoverManager::MoveContent(const std::wstring& from, const std::wstring& to) {
    if (!SetStep(MoverStep::kCopy)) {
        MOVER_ERROR(L"not moving %ls: the step cannot be recorded", from.c_str());
        return Outcome::Failed;
    }
    // Both ways want the destination missing; an empty folder is ours to drop.
    if (FolderOps::IsDirectory(to) && FolderOps::IsEmptyDirectory(to) && !m_ops->DeleteTree(to))
        return Outcome::Failed;
    if (m_ops->SameVolume(from, to)) {
        if (m_ops->Rename(from, to))
            return Outcome::Done;
        MOVER_WARN(L"cannot move %ls to %ls", from.c_str(), to.c_str());
        return Outcome::Failed;
    }
    if (!CopyCounted(from, to))
        return Outcome::Failed;
    if (!SetStep(MoverStep::kDelete)) {
        MOVER_WARN(L"the copy %ls is complete but the step cannot be recorded; the source stays", to.c_str());
        m_ops->RemovePartialCopy(to, from);
        return Outcome::Failed;
    }
    if (!m_ops->DeleteTree(from)) {
        MOVER_ERROR(L"the complete copy of %ls is at %ls; the source could not be removed whole", from.c_str(),
                    to.c_str());
        return Outcome::SourceLeft;
    }
    return Outcome::Done;
}

// Copies a tree to another volume and counts files and bytes on both sides;
// on any difference the copy's own part goes and the source stays.
bool MoverManager::CopyCounted(const std::wstring& from, const std::wstring& to) {
    const FolderOps::Tally before = m_ops->Measure(from);
    if (!before.complete) {
        MOVER_WARN(L"not moving %ls: it cannot be read whole", from.c_str());
        return false;
    }
    if (!m_ops->CopyTree(from, to)) {
        MOVER_WARN(L"copying %ls to %ls failed; the source stays, the partial copy goes", from.c_str(), to.c_str());
        m_ops->RemovePartialCopy(to, from);
        return false;
    }
    const FolderOps::Tally after = m_ops->Measure(to);
    if (after != before) {
        MOVER_WARN(L"the copy %ls holds %llu files, %llu bytes, the source %llu files, %llu bytes; the copy goes",
                   to.c_str(), static_cast<unsigned long long>(after.files),
                   static_cast<unsigned long long>(after.bytes), static_cast<unsigned long long>(before.files),
                   static_cast<unsigned long long>(before.bytes));
        m_ops->RemovePartialCopy(to, from);
        return false;
    }
    return true;
}

// A restore that failed still has its link to put back: its journal says
// so until the link is there again.
void MoverManager::EndFailedRelocation(const wchar_t* op) {
    if (op == std::wstring(MoverOp::kRestoreKnown))
        m_record.journal.step = MoverStep::kUnlink;
    else
        ClearJournal();
    Save();
}

std::int32_t MoverManager::Relocate(KnownFolderInfo& folder, const std::wstring& target, const wchar_t* op) {
    const std::wstring old = folder.path;
    if (KeptSource(old))
        return kMoverKept;
    if (Refused(old, target, op == std::wstring(MoverOp::kMoveKnown)))
        return kMoverRefused;
    if (!FolderOps::IsDirectory(target) && !m_ops->CreateFolder(target))
        return kMoverTargetFailed;
    m_record.journal = MoverJournal{op, old, target, MoverStep::kCopy, folder.name, old};
    if (!Save()) {
        ClearJournal();
        return kMoverRefused;
    }
    if (!KnownFolderPaths::SetPath(folder.effectiveFolderId, target)) {
        MOVER_WARN(L"the system did not accept %ls as the location of %ls", target.c_str(), folder.name);
        EndFailedRelocation(op);
        return kMoverShellRefused;
    }
    switch (MoveContent(old, target)) {
    case Outcome::Done:
        folder.path = target;
        return kMoverDone;
    case Outcome::SourceLeft:
        folder.path = target;
        return kMoverSourceLeft;
    case Outcome::Failed:
        break;
    }
    const bool back = KnownFolderPaths::SetPath(folder.effectiveFolderId, old);
    if (!back)
        MOVER_ERROR(L"%ls could not be pointed back to %ls", folder.name, old.c_str());
    EndFailedRelocation(op);
    return back ? kMoverContentFailed : kMoverRollbackFailed;
}

std::int32_t MoverManager::MoveKnownFolder(int id) {
    if (id < 0 || id >= KnownFolderInfo::kCount) {
        MOVER_WARN(L"no known folder has the id %d", id);
        return kMoverBadId;
    }
    if (KnownFolderInfo::s_movedRoot.empty()) {
        MOVER_WARN(L"the mover has no root folder");
        return kMoverRefused;
    }
    KnownFolderInfo& folder = KnownFolderInfo::Table()[id];
    folder.RefreshPath();
    if (!folder.available)
        return kMoverUnavailable;
    if (folder.isMoved)
        return kMoverAlreadyMoved;
    const std::wstring target = folder.MovedLocation();
    const std::int32_t code = Relocate(folder, target, MoverOp::kMoveKnown);
    if (code == kMoverSourceLeft) {
        // The folder is in use at its new place; the journal keeps the
        // remainder of the old one for the next start to remove.
        m_record.known[folder.name] = target;
        folder.isMoved = 1;
        Save();
        return code;
    }
    if (code != kMoverDone)
        return code;
    SetStep(MoverStep::kLink);
    const std::wstring home = folder.DefaultLocation();
    if (!home.empty()) {
        if (!File::Exist(home) && !m_ops->CreateFolder(home))
            MOVER_WARN(L"no link left at %ls", home.c_str());
        else if (!m_ops->CreateJunction(home, target))
            MOVER_WARN(L"no link left at %ls to %ls", home.c_str(), target.c_str());
    }
    m_record.known[folder.name] = target;
    folder.isMoved = 1;
    ClearJournal();
    Save();
    return kMoverDone;
}

std::int32_t MoverManager::RestoreKnownFolder(int id) {
    if (id < 0 || id >= KnownFolderInfo::kCount) {
        MOVER_WARN(L"no known folder has the id %d", id);
        return kMoverBadId;
    }
    KnownFolderInfo& folder = KnownFolderInfo::Table()[id];
    folder.RefreshPath();
    if (!folder.available)
        return kMoverUnavailable;
    if (!folder.isMoved)
        return kMoverNotMoved;
    const std::wstring home = folder.DefaultLocation();
    if (home.empty()) {
        MOVER_WARN(L"%ls has no default location to go back to", folder.name);
        return kMoverRefused;
    }
    // The link goes first to make room for the content: the journal says so
    // before it does, so that a stop here gets the link back.
    const std::wstring moved = folder.path;
    m_record.journal = MoverJournal{MoverOp::kRestoreKnown, moved, home, MoverStep::kUnlink, folder.name, moved};
    if (!Save()) {
        ClearJournal();
        return kMoverRefused;
    }
    const bool unlinked = FolderOps::IsJunction(home) && m_ops->DeleteJunction(home);
    const std::int32_t code = Relocate(folder, home, MoverOp::kRestoreKnown);
    if (code == kMoverDone || code == kMoverSourceLeft) {
        m_record.known.erase(folder.name);
        folder.isMoved = 0;
        if (code == kMoverDone)
            ClearJournal();
        Save();
        return code;
    }
    // Still moved: the old path keeps working through its link.
    if (unlinked && !m_ops->CreateJunction(home, moved)) {
        MOVER_ERROR(L"the link %ls to %ls could not be put back", home.c_str(), moved.c_str());
        return code;  // the journal keeps it for the next start
    }
    ClearJournal();
    Save();
    return code;
}

std::int32_t MoverManager::MoveAppFolder(const std::wstring& path) {
    if (IsAppFolderMoved(path))
        return 1;
    if (FolderOps::IsLink(path)) {
        MOVER_WARN(L"%ls is a link already and is not moved", path.c_str());
        return 0;
    }
    if (KnownFolderInfo::s_movedRoot.empty()) {
        MOVER_WARN(L"the mover has no root folder");
        return 0;
    }
    const std::wstring target = AppLocation(path);
    if (Refused(path, target, true))
        return 0;
    m_record.journal = MoverJournal{MoverOp::kMoveApp, path, target, MoverStep::kCopy, path, L""};
    switch (MoveContent(path, target)) {
    case Outcome::Done:
        break;
    case Outcome::SourceLeft:
        Save();  // the journal says where the complete copy is
        return 0;
    case Outcome::Failed:
        MOVER_WARN(L"%ls was not moved", path.c_str());
        ClearJournal();
        Save();
        return 0;
    }
    SetStep(MoverStep::kLink);
    if (!m_ops->CreateJunction(path, target)) {
        MOVER_WARN(L"no link can be left at %ls; the content goes back", path.c_str());
        m_record.journal = MoverJournal{MoverOp::kUndoApp, target, path, MoverStep::kCopy, path, L""};
        if (MoveContent(target, path) == Outcome::Failed) {
            MOVER_ERROR(L"the content of %ls stays at %ls", path.c_str(), target.c_str());
            Save();
            return 0;
        }
        ClearJournal();
        Save();
        return 0;
    }
    m_record.apps[path] = target;
    ClearJournal();
    Save();
    return 1;
}

std::int32_t MoverManager::RestoreAppFolder(const std::wstring& path) {
    const std::wstring target = FolderOps::JunctionTarget(path);
    if (target.empty()) {
        MOVER_WARN(L"%ls is no link of a moved folder", path.c_str());
        return 0;
    }
    if (!FolderOps::IsDirectory(target)) {
        MOVER_WARN(L"the moved content of %ls is missing at %ls", path.c_str(), target.c_str());
        return 0;
    }
    m_record.journal = MoverJournal{MoverOp::kRestoreApp, target, path, MoverStep::kUnlink, path, L""};
    if (!Save() || !m_ops->DeleteJunction(path)) {
        ClearJournal();
        Save();
        return 0;
    }
    if (Refused(target, path, false)) {
        m_ops->CreateJunction(path, target);
        ClearJournal();
        Save();
        return 0;
    }
    switch (MoveContent(target, path)) {
    case Outcome::Done:
        m_record.apps.erase(path);
        ClearJournal();
        Save();
        return 1;
    case Outcome::SourceLeft:
        m_record.apps.erase(path);
        Save();
        return 0;
    case Outcome::Failed:
        break;
    }
    if (!m_ops->CreateJunction(path, target))
        MOVER_ERROR(L"the link %ls to %ls could not be put back", path.c_str(), target.c_str());
    ClearJournal();
    Save();
    return 0;
}

// Points every record's link at its place under the new root.
bool MoverManager::Repoint(const std::wstring& newRoot) {
    for (auto& entry : m_record.apps) {
        const std::wstring location = Join(Join(newRoot, kAppsFolder), Leaf(entry.second));
        if (FolderOps::IsJunction(entry.first))
            m_ops->DeleteJunction(entry.first);
        if (!m_ops->CreateJunction(entry.first, location)) {
            MOVER_ERROR(L"the link %ls to %ls could not be made", entry.first.c_str(), location.c_str());
            return false;
        }
        entry.second = location;
    }
    for (auto& entry : m_record.known) {
        KnownFolderInfo* folder = KnownFolderInfo::ByName(entry.first);
        if (folder == nullptr)
            continue;
        const std::wstring location = Join(Join(newRoot, kWindowsFolder), entry.first);
        if (!KnownFolderPaths::SetPath(folder->effectiveFolderId, location))
            MOVER_ERROR(L"%ls could not be pointed to %ls", entry.first.c_str(), location.c_str());
        folder->path = location;
        const std::wstring home = folder->DefaultLocation();
        if (!home.empty()) {
            if (FolderOps::IsJunction(home))
                m_ops->DeleteJunction(home);
            if (!File::Exist(home))
                m_ops->CreateFolder(home);
            if (!m_ops->CreateJunction(home, location))
                MOVER_WARN(L"no link left at %ls to %ls", home.c_str(), location.c_str());
        }
        entry.second = location;
    }
    return true;
}

// Renames each folder of a root into another on the same volume; the root
// and its record stay where they are, so the record is found there at every
// moment. A folder already moved is not there any more and is skipped.
bool MoverManager::MoveChildren(const std::wstring& from, const std::wstring& to) {
    std::vector<std::wstring> names;
    FastDir::List(from, [&](const FastDir::Entry& entry) {
        if (entry.name != kRecordName)
            names.push_back(entry.name);
        return true;
    });
    bool whole = true;
    for (const std::wstring& name : names) {
        const std::wstring here = Join(from, name), there = Join(to, name);
        // Init makes the root's folders where they are missing: an empty one
        // on either side gives way to the other.
        if (File::Exist(there) && FolderOps::IsEmptyDirectory(here)) {
            whole = m_ops->DeleteTree(here) && whole;
            continue;
        }
        if (FolderOps::IsEmptyDirectory(there))
            m_ops->DeleteTree(there);
        whole = m_ops->Rename(here, there) && whole;
    }
    return whole;
}

std::int32_t MoverManager::ChangeRoot(const std::wstring& prefix) {
    const std::wstring oldRoot = KnownFolderInfo::s_movedRoot;
    const std::wstring newRoot = prefix + m_folderName;
    if (oldRoot.empty()) {
        MOVER_WARN(L"the mover has no root folder to move");
        return 0;
    }
    if (!FolderOps::IsDirectory(prefix) && !m_ops->CreateFolder(prefix))
        return 0;
    // A root left earlier holds nothing but its forwarding record.
    const bool forwarding = MoverRecord::ForwardOnly(Join(newRoot, kRecordName));
    if (Refused(oldRoot, newRoot, false, forwarding))
        return 0;
    const bool renamed = m_ops->SameVolume(oldRoot, newRoot);
    m_record.journal = MoverJournal{MoverOp::kChangeRoot, oldRoot, newRoot,
                                    renamed ? MoverStep::kRename : MoverStep::kCopy, L"", L""};
    if (!Save()) {
        MOVER_ERROR(L"not moving %ls: the step cannot be recorded", oldRoot.c_str());
        ClearJournal();
        return 0;
    }
    // An empty folder or a forwarding record at the new place is ours to drop.
    bool moved = !FolderOps::IsDirectory(newRoot) ||
                 ((forwarding || FolderOps::IsEmptyDirectory(newRoot)) && m_ops->DeleteTree(newRoot));
    if (moved && renamed) {
        if (!m_ops->CreateFolder(newRoot)) {
            moved = false;
        } else if (!MoveChildren(oldRoot, newRoot)) {
            // Part of the root may be in each place: the journal stays for
            // the next start to finish the renames.
            MOVER_ERROR(L"the root %ls could not be renamed whole to %ls", oldRoot.c_str(), newRoot.c_str());
            return 0;
        }
    } else if (moved) {
        moved = CopyCounted(oldRoot, newRoot);
    }
    if (!moved) {
        MOVER_WARN(L"the root %ls stays where it is", oldRoot.c_str());
        ClearJournal();
        Save();
        return 0;
    }
    // The links move over while the old root is still whole; only then does
    // the old root go, its record last.
    KnownFolderInfo::s_movedRoot = newRoot;
    SetRootStep(MoverStep::kLink);
    return FinishChangeRoot(oldRoot, newRoot) ? 1 : 0;
}

// The links point into the new root, then the old root's copy goes; on a
// failure the journal stays for the next Init to go on from.
bool MoverManager::FinishChangeRoot(const std::wstring& oldRoot, const std::wstring& newRoot) {
    KnownFolderInfo::s_movedRoot = newRoot;
    if (!Repoint(newRoot)) {
        Save();
        return false;
    }
    if (!MoverRecord::ForwardOnly(Join(oldRoot, kRecordName))) {
        SetRootStep(MoverStep::kDelete);
        if (!DeleteOldRoot(oldRoot, newRoot)) {
            MOVER_ERROR(L"everything is in %ls; the old root %ls could not be emptied", newRoot.c_str(),
                        oldRoot.c_str());
            Save();
            return false;
        }
    }
    ClearJournal();
    Save();
    return true;
}

// Empties an old root, its record last, which then only says where the root
// went: a stop part-way leaves the record that says where everything is, and
// a start given the old root (the page learns of the new one only when the
// change is answered) finds the new one.
bool MoverManager::DeleteOldRoot(const std::wstring& root, const std::wstring& newRoot) {
    std::vector<std::wstring> children;
    FastDir::List(root, [&](const FastDir::Entry& entry) {
        if (entry.name != kRecordName)
            children.push_back(Join(root, entry.name));
        return true;
    });
    bool whole = true;
    for (const std::wstring& child : children)
        whole = m_ops->DeleteTree(child) && whole;
    return whole && MoverRecord::SaveForward(Join(root, kRecordName), newRoot);
}

}  // namespace Trova
