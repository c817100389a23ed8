// The large-file and duplicate scans' page functions: two scanners, each
// with the page's seven callback names.
#include "uiclean/mainwindow_parts.h"

#include "host/hostfunctions.h"
#include "config/i18nconfig.h"

#include "fendrel/file.h"
#include "fendrel/folderops.h"
#include "fendrel/logger.h"

#include <array>
#include <string>

using namespace mainwindow;
using namespace hostfunctions;

namespace {

constexpr const char* kSource = "uiclean/mainwindow_extension";

// What a path the user typed as a search root is: 0 nothing there, 1 a
// folder, 2 something else (a file, or a link, which a search does not enter).
jsValue WKE_CALL FolderState(jsExecState es, void*) {
    const std::wstring path = ArgWide(es, 0);
    if (path.empty() || !File::Exist(path))
        return g_wke.jsInt(0);
    return g_wke.jsInt(FolderOps::IsDirectory(path) ? 1 : 2);
}

// Whether selectDir opens a folder picker on this system.
jsValue WKE_CALL HasFolderPicker(jsExecState, void*) {
    return g_wke.jsBoolean(File::CanChooseDirectory());
}

}  // namespace

jsValue WKE_CALL MainBlkWindow::ExtensionScanStart(jsExecState es, void* param) {
    MainBlkWindow* self = Self(param);
    const int index = ArgInt(es, 0);
    ArgBool(es, 2);  // read and not used
    const jsValue names = g_wke.jsArg(es, 4);
    if (index < 0 || index > 1 || g_wke.jsGetLength(es, names) != 7)
        return g_wke.jsFalse();
    std::array<std::string, 7> callbackNames;
    for (int i = 0; i < 7; ++i) {
        const char* name = g_wke.jsToTempString(es, g_wke.jsGetAt(es, names, i));
        callbackNames[static_cast<std::size_t>(i)] = name != nullptr ? name : "";
    }
    auto& callback = self->m_extensionCallbacks[static_cast<std::size_t>(index)];
    if (!callback)
        callback = std::make_unique<Trova::ExtensionCleanCbkImple>(self->window, self);
    callback->SetNames(callbackNames);
    callback->SetOptionA(ArgInt(es, 5));
    callback->SetPeriod(ArgInt(es, 6));
    callback->ResetCounters();

    auto& scanner = self->m_extensionScanners[static_cast<std::size_t>(index)];
    if (!scanner)
        scanner = std::make_unique<Trova::ExtensionScanner>();
    // This thread answers the calls of a scan being replaced.
    scanner->SetWindow(self->window);
    I18nConfig& config = I18nConfig::Instance();
    if (!scanner->Load(config.ExtdatPath(), config.Encryption()))
        Logger_WarnF(kSource, __LINE__, "the extension rule file did not load; the scan finds no category");
    scanner->SetCallback(callback.get(), static_cast<std::uint32_t>(callback->Period()));
    return g_wke.jsBoolean(scanner->Start(ArgWide(es, 3), static_cast<Trova::ExtensionMode>(index)));
}

jsValue WKE_CALL MainBlkWindow::ExtensionScanStop(jsExecState es, void* param) {
    MainBlkWindow* self = Self(param);
    const int index = ArgInt(es, 0);
    if (index < 0 || index > 1 || !self->m_extensionScanners[static_cast<std::size_t>(index)])
        return g_wke.jsNull();
    Trova::ExtensionScanner* scanner = self->m_extensionScanners[static_cast<std::size_t>(index)].get();
    // Not on this thread: the stopped scan reports to it. A counted worker:
    // the window, and with it the scanner, outlives the stop. The run is the
    // one the page sees now: a scan the page starts before the worker gets
    // to it goes on.
    const std::uint64_t run = scanner->Run();
    RunWorker(self, [scanner, run] { scanner->Stop(Trova::kStopByUser, nullptr, run); }, nullptr);
    return g_wke.jsNull();
}

void mainwindow::BindExtensionFunctions(MainBlkWindow& window) {
    BindFunction(window, "extensionScanStart", MainBlkWindow::ExtensionScanStart, 5);
    BindFunction(window, "extensionScanStop", MainBlkWindow::ExtensionScanStop, 1);
    BindFunction(window, "folderState", FolderState, 1, false);
    BindFunction(window, "hasFolderPicker", HasFolderPicker, 0, false);
}
