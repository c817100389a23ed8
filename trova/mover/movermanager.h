// The folder mover: the six user folders and any application folder moved
// into a root folder on another drive behind a junction (a symbolic link on
// Linux), and back. "mover.ini" in the root records what was moved and,
// while a move runs, which step it is at (moverjournal.h), so that a crash
// or a kill loses nothing: Init finishes or undoes an unfinished step.
//
// A move never ends with the data in neither place: a copy across drives is
// counted (files and bytes) before the source is deleted, and a source that
// cannot be deleted whole leaves the complete copy in place, logged and
// recorded. A folder on the keep list is never a source (kMoverKept, or 0
// for the application-folder operations), logged.
#pragma once

#include "fendrel/platform.h"
#include "trova/mover/knownfolders.h"
#include "trova/mover/moverfileops.h"
#include "trova/mover/moverjournal.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace Trova {

// Result codes of the known-folder operations.
enum MoverCode : std::int32_t {
    kMoverDone = 0,
    kMoverBadId = 1,           // no known folder has this id
    kMoverShellRefused = 2,    // the new location was not accepted
    kMoverContentFailed = 3,   // content not moved; the folder points to its old place again
    kMoverRefused = 4,         // unsafe request refused, nothing changed
    kMoverNotMoved = 5,        // restore of a folder that is not moved
    kMoverRollbackFailed = 6,  // content not moved and pointing back failed too
    kMoverTargetFailed = 7,    // the target folder could not be created
    kMoverAlreadyMoved = 8,    // move of a folder that is already moved
    kMoverUnavailable = 9,     // the system gives no location for the folder
    kMoverSourceLeft = 10,     // content moved and in use, but the old folder could not be emptied
    kMoverKept = 11,           // the folder is on the keep list: nothing changed
};

class MoverManager {
public:
    using PathMap = MoverRecord::PathMap;

    // folderName is joined to the prefix as it is, so it starts with a
    // separator. Without file operations the system's are used.
    MoverManager(HWND owner, std::wstring folderName, std::shared_ptr<MoverFileOps> ops = nullptr);

    // Creates the root (or follows the forwarding record of a root that was
    // changed), loads "mover.ini", finishes or undoes an unfinished step,
    // removes temporary files a stopped rewrite left, and drops records that
    // no longer hold.
    void Init(const std::wstring& prefix);
    void RefreshAll();
    std::int32_t MoveKnownFolder(int id);
    std::int32_t RestoreKnownFolder(int id);
    // 1 moved (or already recorded), 0 not moved.
    std::int32_t MoveAppFolder(const std::wstring& path);
    // 1 restored, 0 not.
    std::int32_t RestoreAppFolder(const std::wstring& path);
    // Safe from another thread while an operation runs: it reads the state
    // as last saved (or loaded).
    bool IsAppFolderMoved(const std::wstring& path) const;
    // 1 when the root and every record moved to prefix + folder name. The
    // old root keeps only a forwarding record to the new one.
    std::int32_t ChangeRoot(const std::wstring& prefix);

    const PathMap& AppFolders() const { return m_record.apps; }
    const PathMap& KnownFolders() const { return m_record.known; }
    // The unfinished step recorded in "mover.ini", empty when there is none.
    bool HasJournal() const { return !m_record.journal.Empty(); }
    std::wstring IniPath() const;

    // A temporary file of a rewrite older than this is left by a stopped one.
    static constexpr int kStaleTemporarySeconds = 60;

private:
    enum class Outcome { Done, Failed, SourceLeft };

    // Operations (movermanager.cpp).
    Outcome MoveContent(const std::wstring& from, const std::wstring& to);
    bool CopyCounted(const std::wstring& from, const std::wstring& to);
    bool MoveChildren(const std::wstring& from, const std::wstring& to);
    bool DeleteOldRoot(const std::wstring& root, const std::wstring& newRoot);
    bool FinishChangeRoot(const std::wstring& oldRoot, const std::wstring& newRoot);
    // destinationOurs: what is at the destination is the mover's to replace.
    bool Refused(const std::wstring& from, const std::wstring& to, bool intoRoot, bool destinationOurs = false) const;
    std::int32_t Relocate(KnownFolderInfo& folder, const std::wstring& target, const wchar_t* op);
    void EndFailedRelocation(const wchar_t* op);
    bool Repoint(const std::wstring& newRoot);
    std::wstring FollowForward(std::wstring root) const;
    void DropStaleRecords();
    bool SetStep(const wchar_t* step);
    bool SetRootStep(const wchar_t* step);
    void ClearJournal();
    bool Save();
    std::wstring AppLocation(const std::wstring& path) const;
    void PublishMoved();

    // Recovery (moverrecovery.cpp): one action per operation and step.
    void Recover();
    void RecoverRelink(const MoverJournal& j);
    void RecoverCopy(const MoverJournal& j);
    void RecoverDelete(const MoverJournal& j);
    void RecoverLink(const MoverJournal& j);
    void RecoverRootCopy(const MoverJournal& j);
    void RecoverRootRename(const MoverJournal& j);
    void RecoverRootFinish(const MoverJournal& j);
    bool UndoMove(const MoverJournal& j);
    bool FinishMove(const MoverJournal& j);

    MoverRecord m_record;
    HWND m_owner;
    std::wstring m_folderName;
    std::shared_ptr<MoverFileOps> m_ops;
    mutable std::mutex m_publishedLock;
    std::set<std::wstring> m_published;  // keys of the moved app folders for IsAppFolderMoved
};

}  // namespace Trova
