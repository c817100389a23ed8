// Windows: a real top-level window of the configured class. With the
// project's web view the page shows in a browser window of its own, so
// this window stays hidden; it still owns the class name that a second
// instance looks for and receives every private message.
#include "host/basewindow.h"

#include "fendrel/logger.h"
#include "fendrel/utils.h"

#include <algorithm>

#include <windows.h>
#include <commctrl.h>

namespace {

constexpr const char* kSource = "host/basewindow";

// Looks the function up once in dwmapi.dll and keeps it in a static. It reports false when the
// function is missing, when the query fails, or when composition is off.
bool CompositionEnabled() {
    using IsCompositionEnabled = HRESULT(WINAPI*)(BOOL*);
    static const auto query = reinterpret_cast<IsCompositionEnabled>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"dwmapi.dll"), "DwmIsCompositionEnabled")));
    BOOL enabled = FALSE;
    return query != nullptr && SUCCEEDED(query(&enabled)) && enabled;
}

// Uses the same one-time lookup; without the function it does nothing. The margin applies to all
// four sides.
void ExtendFrame(HWND window, int margin) {
    struct Margins {
        int left, right, top, bottom;
    };
    using Extend = HRESULT(WINAPI*)(HWND, const Margins*);
    static const auto extend = reinterpret_cast<Extend>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"dwmapi.dll"), "DwmExtendFrameIntoClientArea")));
    if (extend != nullptr) {
        const Margins margins{margin, margin, margin, margin};
        extend(window, &margins);
    }
}

// Inside a caption rectangle edge pair: strictly between, or the low edge
// is -1 (the whole width or height).
bool Within(std::int32_t value, std::int32_t low, std::int32_t high) {
    // Example with the default caption {-1, 0, -1, 60}: any x is inside, and y is inside from 1 to
    // 59, so 0 and 60 fall outside.
    return low == -1 || (value > low && value < high);
}

// The web view's own window, when it is a child of this one (an engine
// that draws into the native window); a view that shows its page in a
// browser window of its own has none.
HWND ViewChild(const BaseBlkWinow& self) {
    // The engine may lack wkeGetWindowHandle, and then there is no child.
    if (self.webView == nullptr || g_wke.wkeGetWindowHandle == nullptr)
        return nullptr;
    HWND child = g_wke.wkeGetWindowHandle(self.webView);
    return child != nullptr && GetParent(child) == self.window ? child : nullptr;
}

// Puts the edit on top at editHeight when it is visible and the view child below it, inset on
// every side. Example: an 800x600 client, inset 1 and a visible 30-high edit put the view at
// (1,31) with size 798x568.
void Layout(BaseBlkWinow& self) {
    RECT client{};
    GetClientRect(self.window, &client);
    const int editHeight = self.editVisible != 0 ? self.editHeight : 0;
    if (self.edit != nullptr) {
        MoveWindow(self.edit, 0, 0, client.right, editHeight, TRUE);
        ShowWindow(self.edit, self.editVisible != 0 ? SW_SHOW : SW_HIDE);
    }
    if (HWND child = ViewChild(self))
        MoveWindow(child, self.inset, self.inset + editHeight, client.right - 2 * self.inset,
                   client.bottom - editHeight - 2 * self.inset, TRUE);
}

LRESULT HitTest(BaseBlkWinow& self, LPARAM lParam) {
    // The cast through short keeps coordinates negative on monitors to the left of or above the
    // primary one.
    POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    RECT rect{};
    GetWindowRect(self.window, &rect);
    const int frameX = GetSystemMetrics(SM_CXFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
    const int frameY = GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
    // Resize edges, when enabled, win over the caption, and corners are tested before sides.
    if (self.borderlessResize != 0) {
        const bool left = point.x < rect.left + frameX, right = point.x >= rect.right - frameX;
        const bool top = point.y < rect.top + frameY, bottom = point.y >= rect.bottom - frameY;
        if (top && left) return HTTOPLEFT;
        if (top && right) return HTTOPRIGHT;
        if (bottom && left) return HTBOTTOMLEFT;
        if (bottom && right) return HTBOTTOMRIGHT;
        if (left) return HTLEFT;
        if (right) return HTRIGHT;
        if (top) return HTTOP;
        if (bottom) return HTBOTTOM;
    }
    // The caption rectangle is measured from the window's top-left corner, not from the client
    // area.
    const int x = point.x - rect.left, y = point.y - rect.top;
    if (Within(x, self.caption.left, self.caption.right) && Within(y, self.caption.top, self.caption.bottom))
        return HTCAPTION;
    return HTCLIENT;
}

// ---- the messages a native window needs that the portable procedure does
// not know. One handler per message: true when it handled the message, with
// its answer in `result`; false leaves it to DefWindowProcW.

bool OnNcHitTest(BaseBlkWinow& self, WPARAM, LPARAM lParam, LRESULT& result) {
    // Only a borderless window with dragging on does its own hit testing.
    if (self.borderless == 0 || self.borderlessDrag == 0)
        return false;
    result = HitTest(self, lParam);
    return true;
}

// A borderless window has no frame; maximised, it covers the work area only.
bool OnNcCalcSize(BaseBlkWinow& self, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // wParam 0 is left to the system. For the other form, answering 0 without changing the
    // rectangle makes the whole window client area.
    if (wParam == 0 || self.borderless == 0)
        return false;
    // When maximised, the client rectangle becomes the monitor's work area, so the window stops at
    // it.
    if (IsZoomed(self.window)) {
        auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (GetMonitorInfoW(MonitorFromWindow(self.window, MONITOR_DEFAULTTONEAREST), &info))
            params->rgrc[0] = info.rcWork;
    }
    result = 0;
    return true;
}

bool OnGetMinMaxInfo(BaseBlkWinow& self, WPARAM, LPARAM lParam, LRESULT& result) {
    // A minimum is set when either value is positive. Both are written, so a side left at 0 has no
    // minimum.
    if (self.minWidth <= 0 && self.minHeight <= 0)
        return false;
    reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = {self.minWidth, self.minHeight};
    result = 0;
    return true;
}

// Without composition the system would draw an inactive caption over the page.
bool OnNcActivate(BaseBlkWinow&, WPARAM, LPARAM, LRESULT& result) {
    if (CompositionEnabled())
        return false;
    // Answering 1 lets the activation change proceed without the system painting the frame.
    result = 1;
    return true;
}

bool OnEraseBackground(BaseBlkWinow& self, WPARAM wParam, LPARAM, LRESULT& result) {
    RECT client{};
    GetClientRect(self.window, &client);
    // Fills the whole client area grey on every erase; the brush is created and deleted each time.
    HBRUSH grey = CreateSolidBrush(RGB(0xAA, 0xAA, 0xAA));
    FillRect(reinterpret_cast<HDC>(wParam), &client, grey);
    DeleteObject(grey);
    result = 1;
    return true;
}

// The first size is the creation's; later ones are the user's and are kept.
bool OnSize(BaseBlkWinow& self, WPARAM, LPARAM, LRESULT& result) {
    Layout(self);
    // outer keeps screen coordinates of the whole window, the same fields CreateWithOptions fills
    // from options.
    if (self.sizedOnce) {
        RECT rect{};
        GetWindowRect(self.window, &rect);
        self.outer = {rect.left, rect.top, rect.right, rect.bottom};
    }
    self.sizedOnce = true;
    result = 0;
    return true;
}

bool OnDpiChanged(BaseBlkWinow& self, WPARAM, LPARAM lParam, LRESULT& result) {
    const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
    // lParam points at the system's suggested rectangle for the new DPI, which is applied as
    // given.
    SetWindowPos(self.window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    result = 0;
    return true;
}

// One row of the native table: a message and a handler that reports whether it answered.
struct NativeHandler {
    UINT message;
    bool (*handle)(BaseBlkWinow& self, WPARAM wParam, LPARAM lParam, LRESULT& result);
};

constexpr NativeHandler kNativeHandlers[] = {
    {WM_NCHITTEST, OnNcHitTest},
    {WM_NCCALCSIZE, OnNcCalcSize},
    {WM_GETMINMAXINFO, OnGetMinMaxInfo},
    {WM_NCACTIVATE, OnNcActivate},
    {WM_ERASEBKGND, OnEraseBackground},
    {WM_SIZE, OnSize},
    {WM_DPICHANGED, OnDpiChanged},
};

// The first row for the message decides; a message with no row returns false.
bool NativeMessage(BaseBlkWinow& self, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    for (const NativeHandler& entry : kNativeHandlers) {
        if (entry.message == message)
            return entry.handle(self, wParam, lParam, result);
    }
    return false;
}

// Chains four stages until one handles the message: the window's procedure, then BaseProcedure if
// it differs, then the native table, and finally DefWindowProcW.
LRESULT CALLBACK NativeProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        // The object comes from CreateWindowExW's last argument. window is set here because
        // messages arrive before CreateWindowExW returns.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        static_cast<BaseBlkWinow*>(create->lpCreateParams)->window = window;
    }
    auto* self = reinterpret_cast<BaseBlkWinow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages that arrive before WM_NCCREATE find no object and go straight to the system.
    if (self == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY)
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    bool handled = false;
    LRESULT result = self->procedure(*self, message, wParam, lParam, handled);
    if (!handled && self->procedure != BaseBlkWinow::BaseProcedure)
        result = BaseBlkWinow::BaseProcedure(*self, message, wParam, lParam, handled);
    // After WM_NCDESTROY the object may be gone: only the handle is used.
    if (!handled && message != WM_NCDESTROY)
        handled = NativeMessage(*self, message, wParam, lParam, result);
    return handled ? result : DefWindowProcW(window, message, wParam, lParam);
}

// Centres on the owner's rectangle when there is an owner, otherwise on the work area, then clamps
// to the work area. Example: a 400x300 window in a 1920x1040 work area gets left 760 and top 370.
void Center(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
    RECT area = info.rcWork;
    HWND owner = GetWindow(window, GW_OWNER);
    if (owner != nullptr)
        GetWindowRect(owner, &area);
    int left = area.left + (area.right - area.left - width) / 2;
    int top = area.top + (area.bottom - area.top - height) / 2;
    // Kept inside the monitor.
    left = std::max<int>(info.rcWork.left, std::min<int>(left, info.rcWork.right - width));
    top = std::max<int>(info.rcWork.top, std::min<int>(top, info.rcWork.bottom - height));
    SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void ApplyBorderStyle(BaseBlkWinow& self, bool show) {
    const bool composition = CompositionEnabled();
    // Replaces the whole style with one of three base values, chosen by borderless and
    // composition, then clears one bit each when showMinbox or showMaxbox is 0.
    LONG style = self.borderless == 0 ? 0x00CF0000 : (composition ? 0x80CF0000 : 0x800F0000);
    if (self.showMinbox == 0)
        style &= ~0x20000;
    if (self.showMaxbox == 0)
        style &= ~0x10000;
    SetWindowLongW(self.window, GWL_STYLE, style);
    // With composition, the frame is extended by 1 only for a borderless window with shadow on;
    // otherwise it is reset to 0.
    if (composition)
        ExtendFrame(self.window, self.borderless != 0 && self.borderlessShadow != 0 ? 1 : 0);
    // SWP_FRAMECHANGED makes the system recompute the frame for the new style, which sends
    // WM_NCCALCSIZE.
    SetWindowPos(self.window, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE |
                     (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

// Backs the page's popup global set by the address bar's inject command. It shows a fixed message
// box and returns undefined.
jsValue WKE_CALL AddressBarPopup(jsExecState es, void*) {
    MessageBoxW(nullptr, L"popup", L"Clean", MB_OK);
    return g_wke.jsUndefined();
}

// The address bar: Enter runs what was typed (a developer's tool).
LRESULT CALLBACK AddressBarProcedure(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                     DWORD_PTR data) {
    // data is the window passed to SetWindowSubclass in CreateNative.
    auto* self = reinterpret_cast<BaseBlkWinow*>(data);
    // Only Enter is intercepted, and only while a web view exists. Every other message goes to the
    // edit control.
    if (message != WM_CHAR || wParam != VK_RETURN || self->webView == nullptr)
        return DefSubclassProc(edit, message, wParam, lParam);
    // The buffer holds 1024 characters plus the terminator, so longer text is cut.
    wchar_t text[1025] = {};
    GetWindowTextW(edit, text, 1024);
    const std::wstring typed = text;
    jsExecState es = g_wke.wkeGlobalExec(self->webView);
    // The prefixes checked are inject, javascript: and call. For javascript:, 11 is that prefix's
    // length and the rest is run. Anything else is loaded as a URL.
    if (typed.rfind(L"inject", 0) == 0) {
        g_wke.jsSetGlobal(es, "test", g_wke.jsEmptyObject(es));
        g_wke.jsSetGlobal(es, "popup", g_wke.jsFunction(es, AddressBarPopup, self));
    } else if (typed.rfind(L"javascript:", 0) == 0) {
        g_wke.wkeRunJSW(self->webView, typed.substr(11).c_str());
    } else if (typed.rfind(L"call", 0) == 0) {
        // A page of this web view cannot be read back synchronously; its
        // address and title are what the host knows.
        const std::wstring shown = L"URL: " + Utils::utf8ToUtf16(self->url) + L"\ntitle: " + self->title;
        MessageBoxW(self->window, shown.c_str(), L"document", MB_OK);
    } else {
        g_wke.wkeLoadURLW(self->webView, typed.c_str());
    }
    // After any command, focus goes back to the view child.
    if (HWND child = ViewChild(*self))
        SetFocus(child);
    return 0;
}

// Dragging by the caption area of the web view's child window; true when the
// message was the drag's.
bool Drag(BaseBlkWinow& self, HWND child, UINT message, LPARAM lParam) {
    // The drag state is static and shared by every window, so only one drag can be in progress at
    // a time.
    static POINT dragStart{};
    static bool dragging = false;
    switch (message) {
    case WM_LBUTTONDOWN: {
        const int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
        // x and y are the child's client coordinates, tested against caption the same way HitTest
        // does.
        if (self.borderlessDrag == 0 || !Within(x, self.caption.left, self.caption.right) ||
            !Within(y, self.caption.top, self.caption.bottom))
            return false;
        dragging = true;
        // Records the screen position and captures the mouse, so moves outside the child still
        // arrive.
        GetCursorPos(&dragStart);
        SetCapture(child);
        return true;
    }
    case WM_MOUSEMOVE: {
        if (!dragging)
            return false;
        POINT now{};
        GetCursorPos(&now);
        RECT rect{};
        GetWindowRect(self.window, &rect);
        // The window moves by the cursor's change since the previous message, and dragStart then
        // advances. Example: the cursor moving from 500 to 512 shifts left by 12.
        SetWindowPos(self.window, nullptr, rect.left + now.x - dragStart.x, rect.top + now.y - dragStart.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER);
        dragStart = now;
        return true;
    }
    case WM_LBUTTONUP:
        if (!dragging)
            return false;
        dragging = false;
        ReleaseCapture();
        return true;
    default:
        return false;
    }
}

// F6-F11 switch the window's options; true when the key was one of them.
bool HotKey(BaseBlkWinow& self, WPARAM key) {
    // Each key flips its option between 0 and 1, and the ! turns any non-zero value into 0. F8
    // lays out again, and F9 and F11 restyle and show the window.
    switch (key) {
    case VK_F6:
        self.borderlessResize = !self.borderlessResize;
        return true;
    case VK_F7:
        self.borderlessDrag = !self.borderlessDrag;
        return true;
    case VK_F8:
        self.editVisible = !self.editVisible;
        Layout(self);
        return true;
    case VK_F9:
        self.borderless = !self.borderless;
        ApplyBorderStyle(self, true);
        return true;
    case VK_F11:
        self.borderlessShadow = !self.borderlessShadow;
        ApplyBorderStyle(self, true);
        return true;
    default:
        return false;
    }
}

// The web view's own child window, when the engine has one: the caption
// area drags the window, and with hot keys on F6-F11 switch the options.
LRESULT CALLBACK ViewChildProcedure(HWND child, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                    DWORD_PTR data) {
    // Dragging takes precedence over hot keys, which also need enableHotkey.
    auto* self = reinterpret_cast<BaseBlkWinow*>(data);
    if (Drag(*self, child, message, lParam))
        return 0;
    if (message == WM_KEYDOWN && self->enableHotkey != 0 && HotKey(*self, wParam))
        return 0;
    return DefSubclassProc(child, message, wParam, lParam);
}

}  // namespace

bool BaseBlkWinow::CreateNative(int) {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.style = CS_HREDRAW | CS_VREDRAW;
    cls.lpfnWndProc = NativeProcedure;
    cls.hInstance = instance;
    cls.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    cls.hIconSm = cls.hIcon;
    cls.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    cls.hbrBackground = GetSysColorBrush(17);
    cls.lpszMenuName = MAKEINTRESOURCEW(110);
    cls.lpszClassName = className.c_str();
    // A class that already exists is accepted, so later windows of the same class reuse the first
    // registration.
    if (RegisterClassExW(&cls) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        Logger_ErrorF(kSource, __LINE__, "RegisterClassExW failed with %lu", GetLastError());
        return false;
    }
    cursor = cls.hCursor;
    // Created with zero size at outer's top-left. this is the creation parameter that
    // NativeProcedure stores on WM_NCCREATE.
    HWND created = CreateWindowExW(static_cast<DWORD>(dwExStyle), className.c_str(), title.c_str(), 0x80CF0000u,
                                   outer.left, outer.top, 0, 0, parent, nullptr, instance, this);
    if (created == nullptr) {
        Logger_ErrorF(kSource, __LINE__, "CreateWindowExW failed with %lu", GetLastError());
        return false;
    }
    window = created;
    DpiAPI dpi;
    // The view size is scaled for the window's DPI, then the window is sized to hold the view plus
    // inset on each side. Example: a scaled 800x600 view with inset 1 gives 802x602.
    const DPISize scaled = dpi.getDPIResize(window, viewWidth, viewHeight, 1);
    viewWidth = scaled.width;
    viewHeight = scaled.height;
    SetWindowPos(window, nullptr, 0, 0, viewWidth + 2 * inset, viewHeight + 2 * inset,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // A modal window disables its parent until ReleaseParent enables it again.
    if (createAsModal != 0 && parent != nullptr)
        EnableWindow(parent, FALSE);
    // The window stays hidden until a web view draws into it (Show).
    ApplyBorderStyle(*this, false);
    // Centring comes after the style is applied and the size is set, so it uses the final window
    // size.
    if (centerWindow != 0)
        Center(window);
    // The address bar is a hidden EDIT child; Layout shows it when editVisible is set.
    edit = CreateWindowExW(0, L"EDIT", L"", 0x50800040u & ~WS_VISIBLE, 0, 0, 0, 0, window, nullptr, instance,
                           nullptr);
    if (edit != nullptr)
        SetWindowSubclass(edit, AddressBarProcedure, 1, reinterpret_cast<DWORD_PTR>(this));
    return true;
}

bool BaseBlkWinow::ShowsNativeWindow() const {
    return ViewChild(*this) != nullptr;
}

// Subclasses the view child for dragging and hot keys, lays it out and gives the edit focus.
// Without a child it does nothing.
void BaseBlkWinow::AttachNativeView() {
    if (HWND child = ViewChild(*this)) {
        SetWindowSubclass(child, ViewChildProcedure, 2, reinterpret_cast<DWORD_PTR>(this));
        Layout(*this);
        if (edit != nullptr)
            SetFocus(edit);
    }
}

void BaseBlkWinow::DestroyNative() {
    // DestroyWindow sends WM_DESTROY and WM_NCDESTROY, so a self-owned object may be deleted by
    // the time it returns.
    if (window != nullptr)
        DestroyWindow(window);
}

std::intptr_t BaseBlkWinow::DefaultHandling(HWND window, std::uint32_t message, std::uintptr_t wParam,
                                            std::intptr_t lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

int RunMessageLoop(HINSTANCE instance, int acceleratorId) {
    HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(acceleratorId));
    MSG message;
    // GetMessageW returns 0 on WM_QUIT and -1 on error, and both end the loop. A message the
    // accelerator table consumes is not dispatched again.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (accelerators == nullptr || !TranslateAcceleratorW(message.hwnd, accelerators, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    // After WM_QUIT, wParam holds the code given to the quit request.
    return static_cast<int>(message.wParam);
}
