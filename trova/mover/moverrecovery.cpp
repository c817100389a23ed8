// Recovery of an operation stopped part-way: the journal's operation and
// step choose one action. The rule of every action: the operation goes on
// when the data is whole at its destination, else it is undone while the
// source is whole; nothing is deleted that is not whole elsewhere.
#include "trova/mover/movermanager.h"

#include "fendrel/file.h"
#include "fendrel/folderops.h"
#include "trova/mover/moverlog.h"
#include "trova/mover/moverpaths.h"

namespace Trova {

namespace {

constexpr const char* kMoverLogSource = "mover/moverrecovery";

using Action = void (MoverManager::*)(const MoverJournal&);

struct Row {
    const wchar_t* op;
    const wchar_t* step;
    Action action;
};

bool IsKnown(const MoverJournal& j) {
    return j.op == MoverOp::kMoveKnown || j.op == MoverOp::kRestoreKnown;
}

}  // namespace

void MoverManager::Recover() {
    const MoverJournal j = m_record.journal;
    if (j.Empty())
        return;
    using M = MoverManager;
    // Which operations take which steps: a restore first removes the link
    // at its destination, the copy road deletes its source, a change of
    // root on one volume renames its folders one by one.
    static const Row kRows[] = {
        {MoverOp::kMoveApp, MoverStep::kCopy, &M::RecoverCopy},
        {MoverOp::kMoveApp, MoverStep::kDelete, &M::RecoverDelete},
        {MoverOp::kMoveApp, MoverStep::kLink, &M::RecoverLink},
        {MoverOp::kRestoreApp, MoverStep::kUnlink, &M::RecoverRelink},
        {MoverOp::kRestoreApp, MoverStep::kCopy, &M::RecoverCopy},
        {MoverOp::kRestoreApp, MoverStep::kDelete, &M::RecoverDelete},
        {MoverOp::kUndoApp, MoverStep::kCopy, &M::RecoverCopy},
        {MoverOp::kUndoApp, MoverStep::kDelete, &M::RecoverDelete},
        {MoverOp::kMoveKnown, MoverStep::kCopy, &M::RecoverCopy},
        {MoverOp::kMoveKnown, MoverStep::kDelete, &M::RecoverDelete},
        {MoverOp::kMoveKnown, MoverStep::kLink, &M::RecoverLink},
        {MoverOp::kRestoreKnown, MoverStep::kUnlink, &M::RecoverRelink},
        {MoverOp::kRestoreKnown, MoverStep::kCopy, &M::RecoverCopy},
        {MoverOp::kRestoreKnown, MoverStep::kDelete, &M::RecoverDelete},
        {MoverOp::kChangeRoot, MoverStep::kCopy, &M::RecoverRootCopy},
        {MoverOp::kChangeRoot, MoverStep::kRename, &M::RecoverRootRename},
        {MoverOp::kChangeRoot, MoverStep::kLink, &M::RecoverRootFinish},
        {MoverOp::kChangeRoot, MoverStep::kDelete, &M::RecoverRootFinish},
    };
    MOVER_INFO(L"unfinished %ls of %ls to %ls at step %ls", j.op.c_str(), j.source.c_str(), j.destination.c_str(),
               j.step.c_str());
    for (const Row& row : kRows) {
        if (j.op == row.op && j.step == row.step) {
            (this->*row.action)(j);
            return;
        }
    }
    MOVER_ERROR(L"no way is known to go on from step %ls of %ls; the record is kept", j.step.c_str(), j.op.c_str());
}

// Nothing was moved yet; only the link at the destination may be gone.
void MoverManager::RecoverRelink(const MoverJournal& j) {
    if (!FolderOps::IsJunction(j.destination) && !m_ops->CreateJunction(j.destination, j.source)) {
        MOVER_ERROR(L"the content of %ls is at %ls; its link could not be put back", j.destination.c_str(),
                    j.source.c_str());
        return;
    }
    ClearJournal();
    Save();
}

void MoverManager::RecoverCopy(const MoverJournal& j) {
    if (!FolderOps::IsDirectory(j.source)) {
        if (!FolderOps::IsDirectory(j.destination)) {
            MOVER_ERROR(L"neither %ls nor %ls holds the content; the record is kept", j.source.c_str(),
                        j.destination.c_str());
            return;
        }
        RecoverLink(j);  // renamed whole
        return;
    }
    // The source is whole: whatever reached the destination is a partial copy.
    // Files written there since the stop are not the copy's and stay.
    if (FolderOps::IsDirectory(j.destination) && !m_ops->RemovePartialCopy(j.destination, j.source)) {
        MOVER_ERROR(L"the content is whole at %ls; %ls holds other files too, so the record is kept",
                    j.source.c_str(), j.destination.c_str());
        return;
    }
    if (!UndoMove(j)) {
        MOVER_ERROR(L"the content of %ls is whole at %ls; it could not be linked back", j.name.c_str(),
                    j.source.c_str());
        Save();
        return;
    }
    MOVER_INFO(L"the unfinished %ls was undone; the content is at %ls", j.op.c_str(), j.source.c_str());
    ClearJournal();
    Save();
}

// The copy was counted complete before this step began.
void MoverManager::RecoverDelete(const MoverJournal& j) {
    if (File::Exist(j.source) && !FolderOps::IsLink(j.source) && !m_ops->DeleteTree(j.source)) {
        MOVER_ERROR(L"the complete copy is at %ls; %ls still could not be removed", j.destination.c_str(),
                    j.source.c_str());
        return;
    }
    RecoverLink(j);
}

void MoverManager::RecoverLink(const MoverJournal& j) {
    m_record.journal.step = MoverStep::kLink;
    if (!FinishMove(j)) {
        Save();
        return;
    }
    MOVER_INFO(L"the unfinished %ls was completed; the content is at %ls", j.op.c_str(), j.destination.c_str());
    ClearJournal();
    Save();
}

// The source is whole again: what pointed at the destination points back.
bool MoverManager::UndoMove(const MoverJournal& j) {
    if (IsKnown(j)) {
        KnownFolderInfo* folder = KnownFolderInfo::ByName(j.name);
        if (folder == nullptr)
            return true;
        folder->RefreshPath();
        const bool undone = KnownFolderPaths::SetPath(folder->effectiveFolderId, j.source);
        if (j.op == MoverOp::kRestoreKnown)
            m_ops->CreateJunction(j.destination, j.source);
        return undone;
    }
    if (j.op == MoverOp::kRestoreApp || j.op == MoverOp::kUndoApp) {
        if (!m_ops->CreateJunction(j.destination, j.source))
            return false;
        if (j.op == MoverOp::kUndoApp)
            m_record.apps[j.destination] = j.source;
    }
    return true;
}

// The content is whole at the destination: the links and the record say so.
bool MoverManager::FinishMove(const MoverJournal& j) {
    if (j.op == MoverOp::kMoveApp) {
        if (!FolderOps::IsJunction(j.source) && !m_ops->CreateJunction(j.source, j.destination)) {
            MOVER_ERROR(L"the content of %ls is at %ls; no link could be made", j.source.c_str(),
                        j.destination.c_str());
            return false;
        }
        m_record.apps[j.source] = j.destination;
        return true;
    }
    if (!IsKnown(j)) {
        m_record.apps.erase(j.destination);
        return true;
    }
    KnownFolderInfo* folder = KnownFolderInfo::ByName(j.name);
    if (folder == nullptr)
        return true;
    folder->RefreshPath();
    KnownFolderPaths::SetPath(folder->effectiveFolderId, j.destination);
    folder->path = j.destination;
    if (j.op == MoverOp::kMoveKnown) {
        const std::wstring home = folder->DefaultLocation();
        if (!home.empty() && !File::Exist(home))
            m_ops->CreateFolder(home);
        if (!home.empty() && !FolderOps::IsJunction(home))
            m_ops->CreateJunction(home, j.destination);
        m_record.known[j.name] = j.destination;
    } else {
        m_record.known.erase(j.name);
    }
    return true;
}

// A copy of the root stopped: undone while the old root is whole.
void MoverManager::RecoverRootCopy(const MoverJournal& j) {
    if (!FolderOps::IsDirectory(j.source)) {
        if (!FolderOps::IsDirectory(j.destination)) {
            MOVER_ERROR(L"neither %ls nor %ls holds the root; the record is kept", j.source.c_str(),
                        j.destination.c_str());
            return;
        }
        RecoverRootFinish(j);
        return;
    }
    if (FolderOps::IsDirectory(j.destination) && !m_ops->RemovePartialCopy(j.destination, j.source)) {
        MOVER_ERROR(L"the root is whole at %ls; %ls holds other files too, so the record is kept", j.source.c_str(),
                    j.destination.c_str());
        return;
    }
    KnownFolderInfo::s_movedRoot = j.source;
    MOVER_INFO(L"the unfinished change of root was undone; everything is in %ls", j.source.c_str());
    ClearJournal();
    Save();
}

// Renames stopped part-way: each folder is whole in one root or the other,
// so the rest follows.
void MoverManager::RecoverRootRename(const MoverJournal& j) {
    if ((!FolderOps::IsDirectory(j.destination) && !m_ops->CreateFolder(j.destination)) ||
        !MoveChildren(j.source, j.destination)) {
        MOVER_ERROR(L"the root %ls could not be renamed whole to %ls; the record is kept", j.source.c_str(),
                    j.destination.c_str());
        return;
    }
    KnownFolderInfo::s_movedRoot = j.destination;
    m_record.journal.step = MoverStep::kLink;
    RecoverRootFinish(m_record.journal);
}

void MoverManager::RecoverRootFinish(const MoverJournal& j) {
    m_record.journal.step = j.step == MoverStep::kDelete ? MoverStep::kDelete : MoverStep::kLink;
    if (FinishChangeRoot(j.source, j.destination))
        MOVER_INFO(L"the unfinished change of root was completed; everything is in %ls", j.destination.c_str());
}

}  // namespace Trova
