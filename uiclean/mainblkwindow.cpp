// The main window itself: construction, its workers, its window procedure
// and the binding of its page functions, which live one file per feature
// (mainwindow_*.cpp).
#include "uiclean/mainblkwindow.h"

#include "host/hostfunctions.h"
#include "host/nativewindow.h"
#include "host/uitask.h"
#include "trova/clean/nametables.h"
#include "uiclean/fileicon.h"
#include "config/i18nconfig.h"
#include "uiclean/imagepreview.h"
#include "uiclean/mainwindow_parts.h"

#include "fendrel/logger.h"
#include "fendrel/uiqueue.h"
#include "fendrel/utils.h"

#include <string>
#include <utility>

namespace {

// Source tag on this file's log lines.
constexpr const char* kSource = "uiclean/mainblkwindow";

// The localized "already running" text has one "%s" (or "%ls") for the
// window title; it is filled here rather than by printf, whose "%s" means
// different things in wide formats on the two systems. At most 512 characters.
std::wstring FillTitle(const std::wstring& format, const std::wstring& title) {
    // Walks the format once. "%%" gives "%", and the first "%s" or "%ls" gives the title; later
    // ones and any other "%" are copied as they stand. With L"%ls is open (100%%)" and L"Trova",
    // the result is L"Trova is open (100%)". The 512 limit counts wide characters.
    std::wstring text;
    bool filled = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == L'%' && i + 1 < format.size()) {
            if (format[i + 1] == L'%') {
                text += L'%';
                ++i;
                continue;
            }
            const std::size_t skip = format.compare(i + 1, 2, L"ls") == 0 ? 2 : format[i + 1] == L's' ? 1 : 0;
            if (skip != 0 && !filled) {
                text += title;
                filled = true;
                i += skip;
                continue;
            }
        }
        text += format[i];
    }
    return text.substr(0, 512);
}

}  // namespace

// param is the window pointer that BindFunction registers when withWindow is true.
MainBlkWindow* mainwindow::Self(void* param) {
    return static_cast<MainBlkWindow*>(param);
}

void mainwindow::RunWorker(MainBlkWindow* self, std::function<void()> work, std::function<void()> ui) {
    // The worker is counted before RunAsync starts the work, so the destructor cannot see zero
    // while a worker is about to run. WorkerEnded is passed to RunAsync to balance the count, and
    // an empty ui becomes a no-op.
    self->WorkerStarted();
    if (!ui)
        ui = [] {};
    uitask::RunAsync(std::move(work), std::move(ui), self->window, 0, [self] { self->WorkerEnded(); });
}

void mainwindow::BindFunction(MainBlkWindow& window, const char* name, wkeJsNativeFunction function, unsigned count,
                              bool withWindow) {
    // Without withWindow, the function receives null as its param.
    g_wke.wkeJsBindFunction(name, function, withWindow ? &window : nullptr, count);
}

MainBlkWindow::MainBlkWindow(HWND parentWindow, std::intptr_t unused, const std::string& pageUrl, std::int32_t kind)
    : BaseBlkWinow(parentWindow, unused, pageUrl, kind) {
    className = L"qem-trova-main";
    procedure = MainProcedure;
    // The web view does not exist yet: these reach it once it is made.
    Bind();
    contextHook = BaseContextHook;
    I18nConfig& config = I18nConfig::Instance();
    // An empty setting names no database (it would resolve to the program's folder).
    const std::wstring rules =
        config.TrashdatPath().empty() ? std::wstring() : I18nConfig::ResolvePath(config.TrashdatPath());
    // An empty setting or a path that ResolvePath turns into nothing both leave no database and
    // only log a warning; otherwise the rules load in the background.
    if (rules.empty())
        Logger_WarnF(kSource, __LINE__, "no rule database found (trashdatPath \"%s\"); a scan will find nothing",
                     Utils::utf16ToUtf8(config.TrashdatPath()).c_str());
    else
        m_cache.LoadAsync(rules, config.Encryption());
}

MainBlkWindow::~MainBlkWindow() {
    // Blocks until every counted worker has ended, since workers such as the extension stop hold
    // pointers into this window. The predicate also covers spurious wakeups.
    std::unique_lock<std::mutex> lock(m_workersMutex);
    m_workersDone.wait(lock, [this] { return m_workers == 0; });
}

const std::vector<std::uint8_t>& MainBlkWindow::DefaultIcon() {
    // The icon is built on the first call and kept. The flag, not the vector, marks it built, so
    // an empty icon is not rebuilt each time.
    if (!m_defaultIconBuilt) {
        m_defaultIcon = fileicon::SystemDefaultIcon();
        m_defaultIconBuilt = true;
    }
    return m_defaultIcon;
}

std::shared_ptr<Trova::MoverManager> MainBlkWindow::Mover() const {
    // Returns a copy of the shared pointer taken under the lock, so the caller keeps its manager
    // alive even if SetMover replaces it.
    std::lock_guard<std::mutex> lock(m_moverMutex);
    return m_mover;
}

void MainBlkWindow::SetMover(std::shared_ptr<Trova::MoverManager> mover) {
    std::lock_guard<std::mutex> lock(m_moverMutex);
    m_mover = std::move(mover);
}

void MainBlkWindow::WorkerStarted() {
    std::lock_guard<std::mutex> lock(m_workersMutex);
    ++m_workers;
}

void MainBlkWindow::WorkerEnded() {
    std::lock_guard<std::mutex> lock(m_workersMutex);
    --m_workers;
    // notify_all wakes the destructor's wait, which then rechecks for zero.
    m_workersDone.notify_all();
}

std::intptr_t MainBlkWindow::MainProcedure(BaseBlkWinow& base, std::uint32_t message, std::uintptr_t wParam,
                                           std::intptr_t lParam, bool& handled) {
    auto& self = static_cast<MainBlkWindow&>(base);
    // handled starts true and is cleared only at the end, so every branch that returns early
    // counts as handled.
    handled = true;
    if (message == uitask::kTaskData) {
        Trova::RunTypedTask(wParam, lParam);
        return 0;
    }
    if (message == hostmsg::kShowRunning) {
        Logger_InfoF(kSource, __LINE__, "another instance asked this one to show itself (0x469)");
        Trova::NameTables& tables = Trova::NameTables::Instance();
        // Both localized texts are required. If the language feature is off or either text is
        // empty, the built-in text with the title is shown instead.
        const std::string caption = tables.LanguageFeature() ? tables.BigfileText(207) : std::string();
        const std::string format = tables.LanguageFeature() ? tables.BigfileText(208) : std::string();
        if (!caption.empty() && !format.empty()) {
            nativewin::ShowMessage(self.window, FillTitle(Utils::utf8ToUtf16(format), self.title),
                                   Utils::utf8ToUtf16(caption), 0);
        } else {
            nativewin::ShowMessage(self.window, L"已启动一个" + self.title + L",无法再启动第二个。", L"提示", 0);
        }
        self.Show(4);
        return 1;
    }
    // The low four bits of the system command are masked off before comparing. Only a window with
    // closeAsQuit set takes this path; others fall through unhandled.
    if (message == wmsg::kSysCommand && (wParam & 0xFFF0) == wmsg::kScClose && self.closeAsQuit != 0) {
        imagepreview::CloseImagePreview();
        // The walkers may be waiting for this thread: it keeps answering them
        // while they are stopped.
        self.m_cache.StopScan(self.m_cache.LastScan(), Trova::kStopByUser, self.window);
        for (auto& scanner : self.m_extensionScanners) {
            if (scanner)
                scanner->Stop(Trova::kStopByUser, self.window);
        }
        // The close is posted rather than done here, so it runs from the message queue after this
        // handler returns.
        fendrel::ui::Post(self.window, wmsg::kClose, 0, 0);
        return 0;
    }
    handled = false;
    return 0;
}

void MainBlkWindow::Bind() {
    // Dragging is turned off, then each feature file binds its own page functions.
    g_wke.wkeSetDragEnable(webView, false);
    g_wke.wkeSetDragDropEnable(webView, false);
    mainwindow::BindScanFunctions(*this);
    mainwindow::BindExtensionFunctions(*this);
    mainwindow::BindLaunchFunctions(*this);
    mainwindow::BindMoverFunctions(*this);
    mainwindow::BindKeepFunctions(*this);
    mainwindow::BindSelectionFunctions(*this);
    mainwindow::BindItemFilesFunctions(*this);
}
