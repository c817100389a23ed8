// The parts of a web-view window that are the same on every system: the
// page hooks, the resource interception, the private messages and the
// window list.
#include "host/basewindow.h"

#include "host/hostfunctions.h"
#include "host/nativewindow.h"
#include "host/preload.h"
#include "host/uitask.h"

#include "fendrel/file.h"
#include "fendrel/logger.h"
#include "fendrel/uiqueue.h"
#include "fendrel/utils.h"

#include <algorithm>
#include <mutex>

#if defined(_WIN32)
#  include <process.h>
// The process id as an int. BaseContextHook reads it for the page's pid global.
#  define HOST_PID() static_cast<int>(_getpid())
#else
#  include <unistd.h>
#  define HOST_PID() static_cast<int>(getpid())
#endif

namespace {

// Source tag passed to each log call in this file.
constexpr const char* kSource = "host/basewindow";

// Guards g_windows. RegisterWindow, UnregisterWindow, FromHandle and AllWindows each hold it for
// their whole body.
std::mutex g_windowsMutex;
// Registered windows in registration order. The list holds raw pointers it does not own.
// CreateWebViewWindow adds an entry once the native window exists, and OnNcDestroy or the
// destructor removes it.
std::vector<BaseBlkWinow*> g_windows;

// The interception remembers the first window's page origin for the process.
std::once_flag g_hostOnce;
// Set exactly once, by whichever window's OnLoadUrlBegin runs first, from that window's host. If
// that host is empty, interception stays off for every window for the rest of the process.
std::string g_hostPrefix;

// Turns the param pointer that InstallHooks registers with every hook back into the window.
BaseBlkWinow* Self(void* param) {
    return static_cast<BaseBlkWinow*>(param);
}

bool WKE_CALL OnLoadUrlBegin(wkeWebView, void* param, const char* url, wkeNetJob job) {
    std::call_once(g_hostOnce, [&] { g_hostPrefix = Self(param)->host; });
    Logger_DebugF(kSource, __LINE__, "resource %s", url);
    const std::string requested = url != nullptr ? url : "";
    // The prefix may appear anywhere in the URL, not only at its start.
    const std::size_t at = g_hostPrefix.empty() ? std::string::npos : requested.find(g_hostPrefix);
    if (at == std::string::npos)
        return false;
    // The prefix is searched again in the decoded text, because unescaping can move its position.
    std::string path = g_wke.wkeUtilDecodeURLEscape(requested.c_str());
    // The prefix and one separator, then the path up to a query or fragment.
    const std::size_t start = path.find(g_hostPrefix);
    if (start == std::string::npos)
        return false;
    path = path.substr(std::min(path.size(), start + g_hostPrefix.size() + 1));
    // find_first_of returns npos when neither character appears, and substr(0, npos) then keeps
    // the whole path.
    path = path.substr(0, path.find_first_of("?#"));
    // An empty result means there is no preloaded entry, so the request is left untouched.
    std::vector<std::uint8_t> bytes = preload::Lookup(path);
    if (!bytes.empty())
        g_wke.wkeNetSetData(job, bytes.data(), static_cast<int>(bytes.size()));
    return false;
}

bool WKE_CALL OnNavigation(wkeWebView, void* param, wkeNavigationType, const wkeString url) {
    const std::wstring target = g_wke.wkeGetStringW(url);
    if (target.rfind(L"exec://", 0) == 0) {
        const std::wstring commandLine = target.substr(7);
        if (!nativewin::StartCommandLine(commandLine))
            Logger_WarnF(kSource, __LINE__, "cannot start %s", Utils::utf16ToUtf8(commandLine).c_str());
        return false;
    }
    if (target.rfind(L"file://", 0) == 0) {
        // The URL is converted to UTF-8 and unescaped before the scheme is stripped.
        std::string path = g_wke.wkeUtilDecodeURLEscape(Utils::utf16ToUtf8(target).c_str());
        path = path.rfind("file:///", 0) == 0 ? path.substr(8) : path.substr(7);
#if !defined(_WIN32)
        path = "/" + path;  // the third slash starts the path on Linux
#endif
        jsExecState es = g_wke.wkeGlobalExec(Self(param)->webView);
        // The page gets the path only if it declares acceptFileBycpp; CallPage skips names that
        // are not functions.
        Self(param)->CallPage("acceptFileBycpp", {g_wke.jsString(es, path.c_str())});
        return false;
    }
    return true;
}

// Keeps title in step with the page. OnShowRunning and the address bar's call command read it.
void WKE_CALL OnTitleChanged(wkeWebView, void* param, const wkeString title) {
    Self(param)->title = g_wke.wkeGetStringW(title);
}

// Runs contextHook after every finished load, so a reload sets the page globals again.
// BaseContextHook is the default.
void WKE_CALL OnLoadingFinish(wkeWebView, void* param, const wkeString, wkeLoadingResult, const wkeString) {
    Self(param)->contextHook(*Self(param));
}

bool WKE_CALL OnDownload(wkeWebView, void*, const char* url, const char*) {
    // The page already lives in a browser, which downloads it the usual way.
    Logger_InfoF(kSource, __LINE__, "download of %s left to the browser", url);
    // Every download request gets false; the only other effect is the log entry.
    return false;
}

// The browser window was closed: the same as closing the native window.
bool WKE_CALL OnWindowClosing(wkeWebView, void* param) {
    // The close is posted, not handled inline. SC_CLOSE therefore goes through OnSysCommand after
    // this hook returns and follows closeAsQuit and closeAsHide.
    fendrel::ui::Post(Self(param)->window, wmsg::kSysCommand, wmsg::kScClose, 0);
    return true;
}

// Registered by InstallHooks but takes no action.
void WKE_CALL OnWindowDestroy(wkeWebView, void*) {}

// ---- the base procedure's messages ----------------------------------------
// One handler per message. `handled` comes in true; a handler sets it false
// to pass the message on to the system's default handling.

// WM_COPYDATA from another process: its bytes go to the page.
std::intptr_t OnCopyData(BaseBlkWinow& self, std::uintptr_t, std::intptr_t lParam, bool& handled) {
    // lParam carries a CopyData record. Only id 0 with a non-null, non-empty payload is taken;
    // anything else is passed on to default handling.
    const auto* copy = reinterpret_cast<const nativewin::CopyData*>(lParam);
    if (copy == nullptr || copy->id != 0 || copy->size == 0 || copy->data == nullptr) {
        handled = false;
        return 0;
    }
    jsExecState es = g_wke.wkeGlobalExec(self.webView);
    // The page receives copy->size bytes as an ArrayBuffer through crossProcessDataByCpp. The
    // answer 1 tells the sender the data was taken.
    self.CallPage("crossProcessDataByCpp",
                  {g_wke.jsArrayBuffer(es, static_cast<const char*>(copy->data), copy->size)});
    return 1;
}

// A modal window gives its parent back before it goes or hides.
void ReleaseParent(BaseBlkWinow& self) {
    // Re-enables the parent that CreateNative disabled for a modal window. OnSysCommand and
    // OnClose call it before the window hides or is destroyed.
    if (self.createAsModal != 0 && self.parent != nullptr)
        nativewin::EnableWindow(self.parent, true);
}

// SC_CLOSE follows the window's close options; other commands are the system's.
std::intptr_t OnSysCommand(BaseBlkWinow& self, std::uintptr_t wParam, std::intptr_t, bool& handled) {
    // The system uses the low four bits of the command value, so they are masked off before the
    // compare.
    if ((wParam & 0xFFF0) != wmsg::kScClose) {
        handled = false;
        return 0;
    }
    if (self.closeAsQuit != 0) {
        // With closeAsQuit, SC_CLOSE becomes a posted close message. Its OnClose destroys the
        // window, and then OnDestroy posts the quit with exitCode.
        fendrel::ui::Post(self.window, wmsg::kClose, 0, 0);
        return 0;
    }
    ReleaseParent(self);
    // closeAsHide only hides the window, keeping it and its web view alive; without it, the window
    // is destroyed.
    if (self.closeAsHide != 0)
        nativewin::ShowNativeWindow(self.window, 0);
    else
        self.DestroyNative();
    return 0;
}

std::intptr_t OnClose(BaseBlkWinow& self, std::uintptr_t, std::intptr_t, bool&) {
    // Every close message destroys the window regardless of closeAsHide; only SC_CLOSE consults
    // that option.
    ReleaseParent(self);
    self.DestroyNative();
    return 0;
}

// Removes the tray icon if shown, then destroys the web view and clears the pointer. After that,
// CallPage and Show see no view. With closeAsQuit, the UI loop is asked to quit with exitCode.
std::intptr_t OnDestroy(BaseBlkWinow& self, std::uintptr_t, std::intptr_t, bool&) {
    if (self.trayShown)
        nativewin::TrayIcon(2, self.window, L"", 0);
    if (self.webView != nullptr) {
        g_wke.wkeDestroyWebView(self.webView);
        self.webView = nullptr;
    }
    if (self.closeAsQuit != 0)
        fendrel::ui::PostQuit(self.exitCode);
    return 0;
}

// The last message of a window: the parent hears of it, and a window that
// owns itself is deleted. The system still handles the message.
std::intptr_t OnNcDestroy(BaseBlkWinow& self, std::uintptr_t, std::intptr_t, bool& handled) {
    // The parent learns the child's handle through kChildClosing, before window is cleared.
    if (self.parent != nullptr)
        fendrel::ui::Post(self.parent, hostmsg::kChildClosing, reinterpret_cast<std::uintptr_t>(self.window), 0);
    // Removed from the list before window is nulled, since UnregisterWindow matches by handle. The
    // destructor then finds window null and skips a second removal.
    UnregisterWindow(self.window);
    self.window = nullptr;
    // After the delete, no member may be touched. handled belongs to the caller, not to self, and
    // stays false so the system still does its own work.
    if (self.ownsSelf)
        delete &self;
    handled = false;
    return 0;
}

std::intptr_t OnChildClosing(BaseBlkWinow& self, std::uintptr_t wParam, std::intptr_t, bool&) {
    // Tells the page, through notifyWindowMSGByCpp, that the child with handle wParam closed; the
    // second argument is always 1.
    self.CallPage("notifyWindowMSGByCpp", {g_wke.jsInt(static_cast<int>(wParam)), g_wke.jsInt(1)});
    return 0;
}

std::intptr_t OnSetDragRect(BaseBlkWinow& self, std::uintptr_t wParam, std::intptr_t, bool&) {
    // wParam holds a WindowRect the sender created on the heap. The receiver copies it into
    // caption and frees it. A null pointer is ignored.
    const auto* rect = reinterpret_cast<const WindowRect*>(wParam);
    if (rect == nullptr)
        return 0;
    self.caption = *rect;
    delete rect;
    return 1;  // taken: the sender must not free it
}

std::intptr_t OnJsMessage(BaseBlkWinow& self, std::uintptr_t wParam, std::intptr_t lParam, bool&) {
    // wParam is a heap JsMessageRecord that the receiver frees. lParam is UTF-8 text that is read
    // but not freed. The page gets first, this window's handle as an int, second, then the text.
    const auto* record = reinterpret_cast<const JsMessageRecord*>(wParam);
    const char* text = reinterpret_cast<const char*>(lParam);
    jsExecState es = g_wke.wkeGlobalExec(self.webView);
    // With a null record, no page function is called and nothing is freed.
    if (record != nullptr) {
        self.CallPage("ReceiveJSMessageByCpp",
                      {g_wke.jsInt(record->first),
                       g_wke.jsInt(static_cast<int>(reinterpret_cast<std::intptr_t>(self.window))),
                       g_wke.jsInt(record->second), g_wke.jsString(es, text != nullptr ? text : "")});
        delete record;
    }
    return 0;
}

// The tray icon: a double click runs the page's function, a right click
// shows the page's menu and runs the chosen item's function.
std::intptr_t OnTray(BaseBlkWinow& self, std::uintptr_t, std::intptr_t lParam, bool&) {
    // lParam carries the mouse message of the tray notification. Any other mouse message is
    // ignored.
    if (static_cast<std::uint32_t>(lParam) == 0x0203) {  // WM_LBUTTONDBLCLK
        if (!self.trayDoubleClick.empty())
            self.CallPage(self.trayDoubleClick.c_str(), {});
    } else if (static_cast<std::uint32_t>(lParam) == 0x0205) {  // WM_RBUTTONUP
        nativewin::SetForeground(self.window);
        // The menu lists trayMenu in order, and PopupMenu returns the chosen id.
        std::vector<std::pair<int, std::string>> items;
        for (const TrayMenuItem& item : self.trayMenu)
            items.emplace_back(item.id, item.text);
        const int chosen = nativewin::PopupMenu(self.window, items);
        // A chosen id of 0 calls nothing. Every item with a matching id is called, so duplicate
        // ids run each of their functions.
        for (const TrayMenuItem& item : self.trayMenu) {
            if (chosen != 0 && item.id == chosen)
                self.CallPage(item.function.c_str(), {});
        }
    }
    return 0;
}

std::intptr_t OnShowRunning(BaseBlkWinow& self, std::uintptr_t, std::intptr_t, bool&) {
    Logger_InfoF(kSource, __LINE__, "another instance asked this one to show itself (0x469)");
    // Shows a message box built around the page title, then shows the window with command 4. The
    // answer is 1.
    nativewin::ShowMessage(self.window, L"已启动一个" + self.title + L",无法再启动第二个。", L"提示", 0);
    self.Show(4);
    return 1;
}

std::intptr_t OnProcessData(BaseBlkWinow& self, std::uintptr_t wParam, std::intptr_t lParam, bool&) {
    // wParam is a heap std::wstring that the receiver frees, and lParam is a tag passed to the
    // page as an int ahead of the UTF-8 text. A null string reaches the page as empty text.
    const auto* text = reinterpret_cast<const std::wstring*>(wParam);
    jsExecState es = g_wke.wkeGlobalExec(self.webView);
    self.CallPage("processDataMsgByCpp",
                  {g_wke.jsInt(static_cast<int>(lParam)),
                   g_wke.jsString(es, Utils::utf16ToUtf8(text != nullptr ? *text : L"").c_str())});
    delete text;
    return 1;  // taken: the sender must not free it
}

// One row of the dispatch table: a message number and the handler that runs for it.
struct MessageHandler {
    std::uint32_t message;
    std::intptr_t (*handle)(BaseBlkWinow& self, std::uintptr_t wParam, std::intptr_t lParam, bool& handled);
};

// Messages not listed here may be UI tasks (host/uitask.h); anything else is
// left to the system.
constexpr MessageHandler kHandlers[] = {
    {wmsg::kCopyData, OnCopyData},
    {wmsg::kSysCommand, OnSysCommand},
    {wmsg::kClose, OnClose},
    {wmsg::kDestroy, OnDestroy},
    {wmsg::kNcDestroy, OnNcDestroy},
    {hostmsg::kChildClosing, OnChildClosing},
    {hostmsg::kSetDragRect, OnSetDragRect},
    {hostmsg::kJsMessage, OnJsMessage},
    {hostmsg::kTray, OnTray},
    {hostmsg::kShowRunning, OnShowRunning},
    {hostmsg::kProcessData, OnProcessData},
};

}  // namespace

// The second argument is ignored. Every member not set here keeps its in-class default.
BaseWindow::BaseWindow(HWND parentWindow, std::intptr_t, const std::string& pageUrl, std::int32_t windowKind)
    : kind(windowKind), parent(parentWindow), url(pageUrl) {}

// Creates the taskbar object up front. The destructor releases it whether or not a native window
// was ever made.
BaseBlkWinow::BaseBlkWinow(HWND parentWindow, std::intptr_t unused, const std::string& pageUrl,
                           std::int32_t windowKind)
    : BaseWindow(parentWindow, unused, pageUrl, windowKind), taskbar(nativewin::CreateTaskbar()) {}

// Unregisters only when OnNcDestroy has not already done so; that path clears window.
BaseBlkWinow::~BaseBlkWinow() {
    if (window != nullptr)
        UnregisterWindow(window);
    nativewin::ReleaseTaskbar(taskbar);
}

// Passes this as the param of every hook, which Self casts back. It needs webView to exist
// already, as CreateWebViewWindow ensures.
void BaseBlkWinow::InstallHooks() {
    g_wke.wkeOnTitleChanged(webView, OnTitleChanged, this);
    g_wke.wkeOnNavigation(webView, OnNavigation, this);
    g_wke.wkeOnLoadUrlBegin(webView, OnLoadUrlBegin, this);
    g_wke.wkeOnWindowClosing(webView, OnWindowClosing, this);
    g_wke.wkeOnWindowDestroy(webView, OnWindowDestroy, this);
    g_wke.wkeOnDownload2(webView, OnDownload, this);
    g_wke.wkeOnLoadingFinish(webView, OnLoadingFinish, this);
}

bool BaseBlkWinow::CreateWebViewWindow(HINSTANCE instanceHandle, int showCommand) {
    instance = instanceHandle;
    // The view size is taken from outer before CreateNative scales it. Example: outer.left 100 and
    // outer.right 900 give viewWidth 800.
    viewWidth = outer.right - outer.left;
    viewHeight = outer.bottom - outer.top;
    if (!CreateNative(showCommand)) {
        Logger_ErrorF(kSource, __LINE__, "the native window could not be created");
        return false;
    }
    // Registered as soon as the native window exists, so FromHandle finds it while the web view is
    // being set up.
    RegisterWindow(this);

    // The view sits inset pixels in from the native window's edges, at the scaled size.
    webView = g_wke.wkeCreateWebWindow(WKE_WINDOW_TYPE_CONTROL, window, inset, inset, viewWidth, viewHeight);
    if (webView == nullptr) {
        Logger_ErrorF(kSource, __LINE__, "the web view could not be created");
        return false;
    }
    // The storage paths are passed only when set, and before any page loads.
    if (!localStoragePath.empty())
        g_wke.wkeSetLocalStorageFullPath(webView, localStoragePath.c_str());
    if (!cookieJarPath.empty())
        g_wke.wkeSetCookieJarFullPath(webView, cookieJarPath.c_str());

    // Host functions are bound before the URL loads, so the first page can call them.
    hostfunctions::BindAll(this);

    g_wke.wkeSetZoomFactor(webView, zoom);
    g_wke.wkeSetTransparent(webView, false);
    InstallHooks();

    // The inspector is looked for as front_end/inspector.html under File::Directory(L""). It is
    // enabled only when developer is non-zero and the file exists.
    const std::wstring inspector =
        File::Directory(L"") + fendrel::kPathSep + L"front_end" + fendrel::kPathSep + L"inspector.html";
    if (developer != 0 && File::Exist(inspector))
        g_wke.wkeSetDebugConfig(webView, "showDevTools", Utils::utf16ToUtf8(inspector).c_str());

    g_wke.wkeLoadURL(webView, url.c_str());
    Show(showCommand);
    // Runs last; it does nothing when the view has no child window of this one.
    AttachNativeView();
    return true;
}

// The native window is shown only when the view draws into it. The view itself is shown for any
// non-zero command and hidden for 0.
void BaseBlkWinow::Show(int showCommand) {
    if (ShowsNativeWindow()) {
        nativewin::ShowNativeWindow(window, showCommand);
    }
    if (webView != nullptr)
        g_wke.wkeShowWindow(webView, showCommand != 0);
}

// Looks the name up among the page's globals. A missing view or a global that is not a function
// ends the call quietly. The function's return value is dropped.
void BaseBlkWinow::CallPage(const char* function, std::vector<jsValue> arguments) {
    if (webView == nullptr)
        return;
    jsExecState es = g_wke.wkeGlobalExec(webView);
    const jsValue target = g_wke.jsGetGlobal(es, function);
    // A page that does not declare the function does not want the call.
    if (g_wke.jsTypeOf(target) != JSTYPE_FUNCTION)
        return;
    g_wke.jsCallGlobal(es, target, arguments.data(), static_cast<int>(arguments.size()));
}

// The argument builder runs only while a view exists, inside that view's global state.
void BaseBlkWinow::CallPage(const std::string& function, const PageArguments& arguments) {
    if (webView == nullptr)
        return;
    CallPage(function.c_str(), arguments(g_wke.wkeGlobalExec(webView)));
}

// Sets three page globals: handle, the window handle as an int; pid; and cmdline, the process
// command line in UTF-8.
void BaseBlkWinow::BaseContextHook(BaseBlkWinow& self) {
    jsExecState es = g_wke.wkeGlobalExec(self.webView);
    g_wke.jsSetGlobal(es, "handle", g_wke.jsInt(static_cast<int>(reinterpret_cast<std::intptr_t>(self.window))));
    g_wke.jsSetGlobal(es, "pid", g_wke.jsInt(HOST_PID()));
    g_wke.jsSetGlobal(es, "cmdline",
                      g_wke.jsString(es, Utils::utf16ToUtf8(nativewin::ProcessCommandLine()).c_str()));
}

// The first matching table row decides: handled is set true, and the handler may clear it. A
// message with no row is offered to uitask, whose answer becomes handled, and the result is then
// 0.
std::intptr_t BaseBlkWinow::BaseProcedure(BaseBlkWinow& self, std::uint32_t message, std::uintptr_t wParam,
                                          std::intptr_t lParam, bool& handled) {
    for (const MessageHandler& entry : kHandlers) {
        if (entry.message == message) {
            handled = true;
            return entry.handle(self, wParam, lParam, handled);
        }
    }
    handled = uitask::HandleTaskMessage(message, wParam, lParam);
    return 0;
}

// Linear search under the lock. Returns null for an unregistered handle, including one already
// past OnNcDestroy.
BaseBlkWinow* BaseBlkWinow::FromHandle(HWND handle) {
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    for (BaseBlkWinow* window : g_windows) {
        if (window->window == handle)
            return window;
    }
    return nullptr;
}

// Returns a copy of the handles taken under the lock; windows may come and go after it returns.
std::vector<HWND> BaseBlkWinow::AllWindows() {
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    std::vector<HWND> handles;
    for (BaseBlkWinow* window : g_windows)
        handles.push_back(window->window);
    return handles;
}

void RegisterWindow(BaseBlkWinow* window) {
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    // Appends without checking for an existing entry.
    g_windows.push_back(window);
}

void UnregisterWindow(HWND handle) {
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    // Removes every entry whose window equals handle. An unknown handle leaves the list unchanged.
    g_windows.erase(std::remove_if(g_windows.begin(), g_windows.end(),
                                   [&](BaseBlkWinow* window) { return window->window == handle; }),
                    g_windows.end());
}
