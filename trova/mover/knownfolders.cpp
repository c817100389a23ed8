/*
 * Builds the fixed table of six user folders once and fills each entry's location, availability,
 * moved state and size from the system. Table() creates the vector on its first call and returns
 * the same one after that. ByName hands out pointers into that vector, and no code here resizes
 * it. RefreshPath picks which known-folder id to resolve and reads the path, and Refresh adds the
 * measured size. s_movedRoot should be set before any refresh, because isMoved and MovedLocation
 * both depend on it.
 */
#include "trova/mover/knownfolders.h"

#include "fendrel/folderops.h"
#include "trova/mover/moverlog.h"
#include "trova/mover/moverpaths.h"

namespace Trova {

namespace {
constexpr const char* kMoverLogSource = "mover/knownfolders";
}  // namespace

std::wstring KnownFolderInfo::s_movedRoot;

std::vector<KnownFolderInfo>& KnownFolderInfo::Table() {
    // A function-local static initialised by a lambda, so the table is built exactly once, on
    // first use.
    static std::vector<KnownFolderInfo> table = [] {
        struct Row {
            const wchar_t* name;
            const wchar_t* id;
            const wchar_t* local;
        };
        const Row rows[kCount] = {
            {L"Downloads", L"{374DE290-123F-4565-9164-39C4925E467B}", L"{7D83EE9B-2244-4E70-B1F5-5393042AF1E4}"},
            {L"Videos", L"{18989B1D-99B5-455B-841C-AB7C74E4DDFC}", L"{35286A68-3C57-41A1-BBB1-0EAE73D76C95}"},
            {L"Music", L"{4BD8D571-6D19-48D3-BE97-422220080E43}", L"{A0C69A99-21C8-4671-8703-7934162FCF1D}"},
            {L"Pictures", L"{33E28130-4E1E-4676-835A-98395C3BC3BB}", L"{0DDD015D-B06C-45D5-8C4C-F59713854639}"},
            {L"Documents", L"{FDD39AD0-238F-46AF-ADB4-6C85480369C7}", L"{F42EE2D3-909F-4907-8871-4C22FC0BF756}"},
            {L"Desktop", L"{B4BFCC3A-DB2C-424C-B029-7FE99A87C641}", L"{B2C5E279-7ADD-439F-B28C-C41FE1BBF672}"},
        };
        std::vector<KnownFolderInfo> out;
        for (int i = 0; i < kCount; ++i) {
            KnownFolderInfo info;
            info.id = i;
            info.name = rows[i].name;
            info.folderId = rows[i].id;
            info.localFolderId = rows[i].local;
            // Starts as the classic id until RefreshPath finds out whether the system resolves the
            // per-machine id.
            info.effectiveFolderId = rows[i].id;
            out.push_back(info);
        }
        return out;
    }();
    return table;
}

KnownFolderInfo* KnownFolderInfo::ByName(const std::wstring& name) {
    for (KnownFolderInfo& info : Table()) {
        // An exact, case-sensitive match against the fixed English names of the table, not the
        // system's display name.
        if (name == info.name)
            return &info;
    }
    return nullptr;
}

void KnownFolderInfo::RefreshPath() {
    // Only a warning: the refresh goes on, and with an empty root isMoved comes out 0.
    if (s_movedRoot.empty())
        MOVER_WARN(L"KnownFolderInfo::s_movedRoot not initialized");
    // Prefers the per-machine id whenever the system has a path for it, and otherwise falls back
    // to the classic id.
    effectiveFolderId = KnownFolderPaths::Path(localFolderId).empty() ? folderId : localFolderId;
    const std::wstring current = KnownFolderPaths::Path(effectiveFolderId);
    available = current.empty() ? 0 : 1;
    // When the folder is unavailable, path and isMoved keep whatever an earlier refresh stored.
    if (current.empty())
        return;
    // A substring test anywhere in the path. For example, root D:\Moved matches
    // D:\Moved\Windows\Music and gives 1.
    isMoved = !s_movedRoot.empty() && current.find(s_movedRoot) != std::wstring::npos ? 1 : 0;
    path = current;
}

void KnownFolderInfo::Refresh() {
    RefreshPath();
    // Size is measured only for an available folder; otherwise it keeps its earlier value.
    if (available)
        size = FolderOps::Measure(path).bytes;
}

std::wstring KnownFolderInfo::MovedLocation() const {
    // Joins root, then kWindowsFolder, then the table name, without checking that the root is set.
    return MoverPaths::Join(MoverPaths::Join(s_movedRoot, MoverPaths::kWindowsFolder), name);
}

std::wstring KnownFolderInfo::DefaultLocation() const {
    return KnownFolderPaths::DefaultPath(effectiveFolderId);
}

std::wstring KnownFolderInfo::DisplayName() const {
    return KnownFolderPaths::DisplayName(effectiveFolderId);
}

}  // namespace Trova
