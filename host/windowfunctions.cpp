// The page's window functions: child windows, showing, sizing and finding
// windows, the messages the page may send, the tray icon.
#include "host/hostfunctions_tables.h"

#include "host/basewindow.h"
#include "host/nativewindow.h"

#include "fendrel/logger.h"
#include "fendrel/uiqueue.h"

#include <algorithm>
#include <iterator>

namespace hostfunctions {
namespace {

// A child window of the page: it owns itself and goes with its native window.
jsValue Create(jsExecState es, BaseBlkWinow* child) {
    // Set before creation so that, once a native window exists, destroying it frees the child;
    // both failure paths below depend on this.
    child->ownsSelf = true;
    // On failure the child must be freed exactly once: through DestroyNative when a native window
    // was made, and by delete otherwise.
    if (!child->CreateWebViewWindow(nativewin::ProgramInstance(), 5)) {
        if (child->window != nullptr)
            child->DestroyNative();  // deletes the child
        else
            delete child;
        // 0 tells the page no window came of it; success returns the native handle as an int.
        return g_wke.jsInt(0);
    }
    return g_wke.jsInt(static_cast<int>(reinterpret_cast<std::intptr_t>(child->window)));
}

jsValue WKE_CALL CreateWindowFunction(jsExecState es, void* param) {
    HWND parent = ArgWindow(es, 0);
    // Cut to 1024 bytes, so a 1500-byte address keeps only its first 1024.
    std::string url = ArgText(es, 4);
    if (url.size() > 1024)
        url.resize(1024);
    auto* child = new BaseBlkWinow(parent, 0, url, ArgInt(es, 5));
    child->host = Window(param)->host;
    // Arguments 1 and 2 become right and bottom with the corner at 0,0, so they act as width and
    // height.
    child->outer = {0, 0, ArgInt(es, 1), ArgInt(es, 2)};
    child->caption = {-1, 0, -1, 30};
    child->borderless = 1;
    child->borderlessShadow = 1;
    child->centerWindow = 1;
    child->editVisible = 0;
    // Modal only with a parent: a true argument 3 without a parent still gives a non-modal window.
    child->createAsModal = parent != nullptr && ArgBool(es, 3) ? 1 : 0;
    return Create(es, child);
}

jsValue WKE_CALL CreateWindow2(jsExecState es, void* param) {
    // Arguments 0 to 4 are objects read field by field: target, rect, drag area, border and
    // behaviour.
    const jsValue target = g_wke.jsArg(es, 0), rect = g_wke.jsArg(es, 1), drag = g_wke.jsArg(es, 2),
                  border = g_wke.jsArg(es, 3), behaviour = g_wke.jsArg(es, 4);
    auto integer = [&](jsValue object, const char* key) { return g_wke.jsToInt(es, g_wke.jsGet(es, object, key)); };
    // Each flag is stored as 1 or 0, never as the page's raw value.
    auto flag = [&](jsValue object, const char* key) {
        return g_wke.jsToBoolean(es, g_wke.jsGet(es, object, key)) ? 1 : 0;
    };
    // The boxes are shown unless the page says false.
    auto box = [&](const char* key) {
        const jsValue value = g_wke.jsGet(es, behaviour, key);
        // Only an explicit false hides a box. A missing key, or the string "no", is not a boolean
        // and gives 1.
        return static_cast<std::uint8_t>(!g_wke.jsIsBoolean(value) || g_wke.jsToBoolean(es, value));
    };
    const char* url = g_wke.jsToTempString(es, g_wke.jsGet(es, target, "url"));
    // The parent comes from the page number target.hParent, widened back to a handle.
    auto* child = new BaseBlkWinow(reinterpret_cast<HWND>(static_cast<std::intptr_t>(integer(target, "hParent"))), 0,
                                   url != nullptr ? url : "", 0);
    child->host = Window(param)->host;
    child->createAsModal = flag(target, "createAsModal");
    // Unlike createWindow, all four edges come from the page, with no corner forced to 0,0.
    child->outer = {integer(rect, "left"), integer(rect, "top"), integer(rect, "right"), integer(rect, "bottom")};
    child->caption = {integer(drag, "left"), integer(drag, "top"), integer(drag, "right"), integer(drag, "bottom")};
    child->borderless = flag(border, "borderless");
    child->borderlessShadow = flag(border, "borderlessShadow");
    child->borderlessDrag = flag(border, "borderlessDrag");
    child->borderlessResize = flag(border, "borderlessResize");
    child->closeAsHide = flag(behaviour, "closeAsHide");
    child->centerWindow = flag(behaviour, "centerWindow");
    child->closeAsQuit = flag(behaviour, "closeAsQuit");
    child->editVisible = flag(behaviour, "editVisible");
    child->editHeight = integer(behaviour, "editHeight");
    child->dwExStyle = integer(behaviour, "dwExStyle");
    child->showMinbox = box("showMinbox");
    child->showMaxbox = box("showMaxbox");
    return Create(es, child);
}

jsValue WKE_CALL ShowWindowFunction(jsExecState es, void*) {
    // Only the program's own windows can be shown; an unknown handle gives false without touching
    // anything.
    BaseBlkWinow* target = BaseBlkWinow::FromHandle(ArgWindow(es, 0));
    if (target == nullptr)
        return g_wke.jsFalse();
    const int command = ArgInt(es, 1);
    // A page in a browser window of its own cannot be hidden from here; only
    // a native window the view draws into can (SW_HIDE is 0).
    if (command == 0 && !target->ShowsNativeWindow()) {
        Logger_WarnF(kLogSource, __LINE__, "showWindow: the page's browser window cannot be hidden; not hidden");
        return g_wke.jsFalse();
    }
    target->Show(command);
    return g_wke.jsTrue();
}

jsValue WKE_CALL ShowWindow2(jsExecState es, void*) {
    BaseBlkWinow* target = BaseBlkWinow::FromHandle(ArgWindow(es, 0));
    // Without a web view there is nothing to load into, so the call fails before the stored
    // address changes.
    if (target == nullptr || target->webView == nullptr)
        return g_wke.jsFalse();
    // Stored in the window before loading, so the window keeps the address it shows.
    target->url = ArgText(es, 1);
    g_wke.wkeLoadURL(target->webView, target->url.c_str());
    target->Show(5);
    return g_wke.jsTrue();
}

jsValue WKE_CALL CloseWindowFunction(jsExecState es, void*) {
    // closeWindow only minimizes; the window and its page stay alive.
    return g_wke.jsBoolean(nativewin::Minimize(ArgWindow(es, 0)));
}

jsValue WKE_CALL ResizeWindow(jsExecState es, void*) {
    return g_wke.jsInt(nativewin::Resize(ArgWindow(es, 0), ArgInt(es, 1), ArgInt(es, 2)));
}

jsValue WKE_CALL EnableWindowFunction(jsExecState es, void*) {
    return g_wke.jsBoolean(nativewin::EnableWindow(ArgWindow(es, 0), ArgBool(es, 1)));
}

jsValue WKE_CALL SetForegroundWindowFunction(jsExecState es, void*) {
    return g_wke.jsBoolean(nativewin::SetForeground(ArgWindow(es, 0)));
}

jsValue WKE_CALL EnumDisplayMonitors(jsExecState es, void*) {
    // Empty when no monitor is listed; otherwise one object per rectangle, in the order
    // MonitorRects gives them.
    jsValue list = g_wke.jsEmptyArray(es);
    const char* names[] = {"left", "top", "right", "bottom"};
    int index = 0;
    for (const auto& rect : nativewin::MonitorRects()) {
        const jsValue values[] = {g_wke.jsInt(rect[0]), g_wke.jsInt(rect[1]), g_wke.jsInt(rect[2]),
                                  g_wke.jsInt(rect[3])};
        g_wke.jsSetAt(es, list, index++, g_wke.jsObject(es, names, values, 4));
    }
    return list;
}

jsValue WKE_CALL ShellNotifyIcon(jsExecState es, void* param) {
    BaseBlkWinow* self = Window(param);
    const jsValue actions = g_wke.jsArg(es, 4);
    // The menu is rebuilt before the tray call, so it is replaced even if that call fails.
    self->trayMenu.clear();
    // actions.LBTN_DBCLK.function names what a double click runs; a missing one stores an empty
    // name.
    const char* doubleClick =
        g_wke.jsToTempString(es, g_wke.jsGet(es, g_wke.jsGet(es, actions, "LBTN_DBCLK"), "function"));
    self->trayDoubleClick = doubleClick != nullptr ? doubleClick : "";
    const jsValue menu = g_wke.jsGet(es, actions, "RBTN_CLK");
    // Each element of actions.RBTN_CLK becomes a menu row of text, id and function name, kept in
    // array order.
    for (int i = 0, count = g_wke.jsGetLength(es, menu); i < count; ++i) {
        const jsValue item = g_wke.jsGetAt(es, menu, i);
        const char* text = g_wke.jsToTempString(es, g_wke.jsGet(es, item, "menu"));
        const char* function = g_wke.jsToTempString(es, g_wke.jsGet(es, item, "function"));
        self->trayMenu.push_back({text != nullptr ? text : "", g_wke.jsToInt(es, g_wke.jsGet(es, item, "id")),
                                  function != nullptr ? function : ""});
    }
    const int action = ArgInt(es, 0);
    const bool done = nativewin::TrayIcon(action, ArgWindow(es, 1), ArgWide(es, 2), ArgInt(es, 3));
    // trayShown changes only on success: action 2 clears it, and any other action sets it.
    if (done)
        self->trayShown = action != 2;
    return g_wke.jsBoolean(done);
}

jsValue WKE_CALL SetDragRect(jsExecState es, void*) {
    // A refused target gets false, and nothing is allocated.
    if (!MayTakeAddress(ArgWindow(es, 1), "setDragRect"))
        return g_wke.jsFalse();
    // Arguments 2 and 3 give the corner, and 4 and 5 are added to them: 10, 20, 100, 50 make left
    // 10, top 20, right 110, bottom 70.
    auto* rect = new WindowRect{ArgInt(es, 2), ArgInt(es, 3), ArgInt(es, 2) + ArgInt(es, 4),
                                ArgInt(es, 3) + ArgInt(es, 5)};
    // A non-zero answer means the receiver took the rectangle and frees it itself.
    if (fendrel::ui::Send(ArgWindow(es, 1), hostmsg::kSetDragRect, reinterpret_cast<std::uintptr_t>(rect), 0) == 0)
        delete rect;  // nobody took it
    return g_wke.jsUndefined();
}

jsValue WKE_CALL GetParentFunction(jsExecState es, void*) {
    BaseBlkWinow* target = BaseBlkWinow::FromHandle(ArgWindow(es, 0));
    // Returns the parent recorded at creation rather than asking the system; an unknown handle
    // gives 0.
    return g_wke.jsInt(target != nullptr ? static_cast<int>(reinterpret_cast<std::intptr_t>(target->parent)) : 0);
}

jsValue WKE_CALL GetWindowRectFunction(jsExecState es, void*) {
    WindowRect rect;
    std::int32_t native[4];
    // The system's rectangle wins; the recorded outer rectangle is used only when none is
    // available for the handle.
    if (nativewin::NativeRect(ArgWindow(es, 0), native))
        rect = {native[0], native[1], native[2], native[3]};
    else if (BaseBlkWinow* target = BaseBlkWinow::FromHandle(ArgWindow(es, 0)))
        rect = target->outer;  // Linux: the place the page's window was given
    const char* names[] = {"left", "top", "right", "bottom"};
    const jsValue values[] = {g_wke.jsInt(rect.left), g_wke.jsInt(rect.top), g_wke.jsInt(rect.right),
                              g_wke.jsInt(rect.bottom)};
    return g_wke.jsObject(es, names, values, 4);
}

jsValue WKE_CALL FindWindowFunction(jsExecState es, void*) {
    const std::wstring className = ArgWide(es, 0);
    const std::wstring title = ArgWide(es, 1);
    // Native windows are searched first, so a native match beats a host window with the same class
    // and title.
    if (HWND native = nativewin::FindNative(className, title))
        return g_wke.jsInt(static_cast<int>(reinterpret_cast<std::intptr_t>(native)));
    // Falls back to the host windows. An empty class or title matches any, so when both are empty
    // the first window AllWindows lists is returned.
    for (HWND handle : BaseBlkWinow::AllWindows()) {
        BaseBlkWinow* window = BaseBlkWinow::FromHandle(handle);
        if (window != nullptr && (className.empty() || window->className == className) &&
            (title.empty() || window->title == title))
            return g_wke.jsInt(static_cast<int>(reinterpret_cast<std::intptr_t>(handle)));
    }
    // 0 means no window matched.
    return g_wke.jsInt(0);
}

// What the page may send: plain-number messages that the program's windows
// understand, to the program's own host windows only. Anything else (the
// program's private messages, WM_COPYDATA, standard messages that carry a
// pointer, the web view's and the UI tasks' message windows) would have the
// receiver take a number the page chose for an address. sendCopyData builds
// a real WM_COPYDATA.
bool PageMaySend(HWND target, std::uint32_t message) {
    // Message numbers off this list are refused whatever the target.
    static constexpr std::uint32_t kPlain[] = {
        0x0000,                // WM_NULL
        wmsg::kClose,          // WM_CLOSE
        0x0018,                // WM_SHOWWINDOW: shown flag, reason
        0x0100, 0x0101,        // WM_KEYDOWN, WM_KEYUP: key code, key data
        0x0102,                // WM_CHAR
        wmsg::kSysCommand,     // WM_SYSCOMMAND: command, screen point
        0x0200, 0x0201,        // WM_MOUSEMOVE, WM_LBUTTONDOWN: keys, client point
        0x0202,                // WM_LBUTTONUP
        hostmsg::kShowRunning  // a second instance asks to be shown
    };
    if (std::find(std::begin(kPlain), std::end(kPlain), message) == std::end(kPlain))
        return false;
    // A listed message still goes only to a window BaseBlkWinow knows, so the UI queue's message
    // windows fail here.
    return BaseBlkWinow::FromHandle(target) != nullptr;
}

jsValue WKE_CALL SendMessageFunction(jsExecState es, void*) {
    HWND target = ArgWindow(es, 0);
    const auto message = static_cast<std::uint32_t>(ArgInt(es, 1));
    // A refusal is logged and answered with 0, which the page cannot tell apart from a receiver
    // that answered 0.
    if (!PageMaySend(target, message)) {
        Logger_WarnF(kLogSource, __LINE__,
                     "sendMessage: refused message 0x%X to %p: only plain-number messages to the program's windows",
                     message, static_cast<void*>(target));
        return g_wke.jsInt(0);
    }
    // Arguments 2 and 3 go out as the message's two parameters.
    return g_wke.jsInt(static_cast<int>(fendrel::ui::Send(target, message,
                                                          static_cast<std::uintptr_t>(ArgInt(es, 2)), ArgInt(es, 3))));
}

jsValue WKE_CALL SendCopyData(jsExecState es, void*) {
    // When argument 1 is not an ArrayBuffer, a zero-length copy with no data is still sent.
    wkeMemBuf* buffer = g_wke.jsGetArrayBuffer(es, g_wke.jsArg(es, 1));
    // The copy's id is always 0; length and data point straight at the page's buffer without
    // copying it.
    nativewin::CopyData copy{0, buffer != nullptr ? static_cast<std::uint32_t>(buffer->length) : 0u,
                             buffer != nullptr ? buffer->data : nullptr};
    return g_wke.jsInt(static_cast<int>(
        fendrel::ui::Send(ArgWindow(es, 0), wmsg::kCopyData, 0, reinterpret_cast<std::intptr_t>(&copy))));
}

}  // namespace

FunctionTable WindowFunctions() {
    // Static, so the table outlives each call; each row binds the name the page calls to its
    // handler.
    static const HostFunction kRows[] = {
        {"createWindow", CreateWindowFunction, 5},
        {"createWindow2", CreateWindow2, 5},
        {"showWindow", ShowWindowFunction, 2},
        {"showWindow2", ShowWindow2, 2},
        {"closeWindow", CloseWindowFunction, 1},
        {"setDragRect", SetDragRect, 5},
        {"resizeWindow", ResizeWindow, 3},
        {"enableWindow", EnableWindowFunction, 2},
        {"setForegroundWindow", SetForegroundWindowFunction, 1},
        {"getParent", GetParentFunction, 1},
        {"getWindowRect", GetWindowRectFunction, 1},
        {"enumDisplayMonitors", EnumDisplayMonitors, 0},
        {"findWindow", FindWindowFunction, 2},
        {"sendMessage", SendMessageFunction, 3},
        {"sendCopyData", SendCopyData, 2},
        {"shellNotifyIcon", ShellNotifyIcon, 4},
    };
    return TableOf(kRows);
}

}  // namespace hostfunctions
