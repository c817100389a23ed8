// The folder mover's page functions: moverInit builds the window's mover,
// the others run on workers one at a time and answer under their callbacks.
#include "uiclean/mainwindow_parts.h"

#include "host/hostfunctions.h"

#include "fendrel/logger.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Names this file in every log line the mover's page functions write.
constexpr const char* kSource = "uiclean/mainwindow_mover";

using namespace hostfunctions;
using mainwindow::RunWorker;
using mainwindow::Self;

// The window's mover, or null with one log line when the page has not
// called moverInit yet.
std::shared_ptr<Trova::MoverManager> MoverOf(MainBlkWindow* self, const char* function) {
    auto mover = self->Mover();
    // The null mover is still returned, so each caller gives its own answer: RunMover sends its
    // default result and moverIsAppFolderMoved answers false.
    if (!mover)
        Logger_WarnF(kSource, __LINE__, "%s before moverInit: there is no folder mover yet", function);
    return mover;
}

jsValue WKE_CALL MoverInit(jsExecState es, void* param) {
    MainBlkWindow* self = Self(param);
    const std::wstring name = ArgWide(es, 0);
    const std::wstring prefix = ArgWide(es, 1);
    // Built before the lock is tried; when the lock is taken, this new mover is dropped unused and
    // the one already set keeps serving the page.
    auto mover = std::make_shared<Trova::MoverManager>(self->window, name);
    {
        // Init finishes unfinished steps it finds recorded: never while one runs.
        std::unique_lock<std::mutex> lock(self->MoverMutex(), std::try_to_lock);
        // A worker holds this lock for the whole of a move, so waiting here would block the
        // window's thread; try_to_lock gives up at once instead.
        if (!lock.owns_lock()) {
            Logger_WarnF(kSource, __LINE__, "moverInit while a folder is being moved: the mover stays as it is");
            return g_wke.jsNull();
        }
        mover->Init(prefix);
    }
    // Swapped in only after Init has run; workers that already captured the old mover through
    // their own shared_ptr keep using it to the end.
    self->SetMover(std::move(mover));
    return g_wke.jsNull();
}

// A plain copy of one table row, made on the worker so that the window's thread builds the page's
// list without reading the table itself.
struct KnownFolderRow {
    std::int32_t id;
    std::wstring name;
    bool isMoved;
    std::wstring path;
    std::uint64_t size;
};

jsValue WKE_CALL MoverGetKnownFoldersInfo(jsExecState es, void* param) {
    MainBlkWindow* self = Self(param);
    const std::string callback = ArgText(es, 0);
    auto mover = MoverOf(self, "moverGetKnownFoldersInfo");
    auto rows = std::make_shared<std::vector<KnownFolderRow>>();
    RunWorker(
        self,
        [self, mover, rows] {
            // Without a mover the rows stay empty, and the callback still runs and hands the page
            // an empty list.
            if (!mover)
                return;
            // Held across the refresh and the table read, so no other mover operation runs between
            // the refresh and the copy.
            std::lock_guard<std::mutex> lock(self->MoverMutex());
            mover->RefreshAll();
            for (const Trova::KnownFolderInfo& info : Trova::KnownFolderInfo::Table()) {
                std::wstring name = info.DisplayName();
                // An empty display name falls back to the table's own name.
                rows->push_back({info.id, name.empty() ? std::wstring(info.name) : name, info.isMoved != 0,
                                 info.path, info.size});
            }
        },
        [self, callback, rows] {
            self->CallPage(callback, [&](jsExecState global) {
                jsValue list = g_wke.jsEmptyArray(global);
                int index = 0;
                for (const KnownFolderRow& row : *rows) {
                    jsValue entry = g_wke.jsEmptyObject(global);
                    g_wke.jsSet(global, entry, "id", g_wke.jsInt(row.id));
                    g_wke.jsSet(global, entry, "name", Wide(global, row.name));
                    g_wke.jsSet(global, entry, "isMoved", g_wke.jsBoolean(row.isMoved));
                    g_wke.jsSet(global, entry, "path", Wide(global, row.path));
                    // The size goes as a decimal string because a 64-bit byte count such as 2^53 +
                    // 1 would lose its last digit as a JavaScript number.
                    g_wke.jsSet(global, entry, "size", Wide(global, std::to_wstring(row.size)));
                    g_wke.jsSetAt(global, list, index++, entry);
                }
                return std::vector<jsValue>{list};
            });
        });
    return g_wke.jsNull();
}

// A mover operation on a worker, its 32-bit result handed to the callback
// as a code with the tag, or as a boolean with or without the tag.
enum class MoverAnswer { Code, TaggedBool, Bool };

// The answer mode decides what is read and what is sent: Code and TaggedBool read the tag from
// argument 1, while Bool reads none, since moverChangeRoot takes only its prefix.
jsValue RunMover(jsExecState es, void* param, const char* function, const char* callback, MoverAnswer answer,
                 std::function<std::int32_t(Trova::MoverManager&)> operation) {
    MainBlkWindow* self = Self(param);
    const int tag = answer == MoverAnswer::Bool ? 0 : ArgInt(es, 1);
    auto mover = MoverOf(self, function);
    // A failure for the page when there is no mover: a code no operation gives.
    auto result = std::make_shared<std::int32_t>(answer == MoverAnswer::Code ? Trova::kMoverRefused : 0);
    RunWorker(
        self,
        [self, mover, result, operation] {
            if (!mover)
                return;
            // Every mover operation and the known-folder refresh take this lock on their worker,
            // so they run one at a time, and moverInit refuses while one holds it.
            std::lock_guard<std::mutex> lock(self->MoverMutex());
            *result = operation(*mover);
        },
        [self, callback, tag, result, answer] {
            self->CallPage(callback, [&](jsExecState) {
                // For example, a MoveAppFolder result of 1 sends (true, tag), and a
                // MoveKnownFolder result of 0 sends (0, tag).
                switch (answer) {
                case MoverAnswer::Code:
                    return std::vector<jsValue>{g_wke.jsInt(*result), g_wke.jsInt(tag)};
                case MoverAnswer::TaggedBool:
                    return std::vector<jsValue>{g_wke.jsBoolean(*result != 0), g_wke.jsInt(tag)};
                case MoverAnswer::Bool:
                    // Bool leaves the switch and shares the single-value answer below.
                    break;
                }
                return std::vector<jsValue>{g_wke.jsBoolean(*result != 0)};
            });
        });
    return g_wke.jsNull();
}

jsValue WKE_CALL MoverMoveKnownFolder(jsExecState es, void* param) {
    const int id = ArgInt(es, 0);
    // The id is read now on the window's thread, and the lambda carries its copy to the worker.
    return RunMover(es, param, "moverMoveKnownFolder", "moverMoveKnownFolderCbk", MoverAnswer::Code,
                    [id](Trova::MoverManager& mover) { return mover.MoveKnownFolder(id); });
}

jsValue WKE_CALL MoverRestoreKnownFolder(jsExecState es, void* param) {
    const int id = ArgInt(es, 0);
    return RunMover(es, param, "moverRestoreKnownFolder", "moverRestoreKnownFolderCbk", MoverAnswer::Code,
                    [id](Trova::MoverManager& mover) { return mover.RestoreKnownFolder(id); });
}

jsValue WKE_CALL MoverIsAppFolderMoved(jsExecState es, void* param) {
    auto mover = MoverOf(Self(param), "moverIsAppFolderMoved");
    // Answered at once on the window's thread, without the mover's lock; the answer is false until
    // moverInit has run.
    return g_wke.jsBoolean(mover && mover->IsAppFolderMoved(ArgWide(es, 0)));
}

jsValue WKE_CALL MoverMoveAppFolder(jsExecState es, void* param) {
    const std::wstring path = ArgWide(es, 0);
    return RunMover(es, param, "moverMoveAppFolder", "moverMoveAppFolderCbk", MoverAnswer::TaggedBool,
                    [path](Trova::MoverManager& mover) { return mover.MoveAppFolder(path); });
}

jsValue WKE_CALL MoverRestoreAppFolder(jsExecState es, void* param) {
    const std::wstring path = ArgWide(es, 0);
    return RunMover(es, param, "moverRestoreAppFolder", "moverRestoreAppFolderCbk", MoverAnswer::TaggedBool,
                    [path](Trova::MoverManager& mover) { return mover.RestoreAppFolder(path); });
}

jsValue WKE_CALL MoverChangeRoot(jsExecState es, void* param) {
    const std::wstring prefix = ArgWide(es, 0);
    return RunMover(es, param, "moverChangeRoot", "moverChangeRootCbk", MoverAnswer::Bool,
                    [prefix](Trova::MoverManager& mover) { return mover.ChangeRoot(prefix); });
}

}  // namespace

// Each count is the function's argument count, and every function here binds with the window as
// its parameter, which Self recovers.
void mainwindow::BindMoverFunctions(MainBlkWindow& window) {
    BindFunction(window, "moverInit", MoverInit, 2);
    BindFunction(window, "moverGetKnownFoldersInfo", MoverGetKnownFoldersInfo, 0);
    BindFunction(window, "moverMoveKnownFolder", MoverMoveKnownFolder, 2);
    BindFunction(window, "moverRestoreKnownFolder", MoverRestoreKnownFolder, 2);
    BindFunction(window, "moverIsAppFolderMoved", MoverIsAppFolderMoved, 0);
    BindFunction(window, "moverMoveAppFolder", MoverMoveAppFolder, 2);
    BindFunction(window, "moverRestoreAppFolder", MoverRestoreAppFolder, 2);
    BindFunction(window, "moverChangeRoot", MoverChangeRoot, 1);
}
