// One web view: its loopback server, the page's event streams, the hooks
// and the state the host set. The server threads only carry messages: every
// request that needs the host becomes a job that runs on the UI thread
// through the view's message window (fendrel/uiqueue.h), and the server
// thread waits for it.
//
// The view's files: view.cpp (lifecycle), bridge.cpp (native calls, reports
// and resources, on the UI thread), server.cpp and streams.cpp (the HTTP
// server and the event streams), session.cpp (admission and the session's
// secrets), request.cpp (a request's head, apart from the HTTP library).
#pragma once

#include "server.h"
#include "session.h"
#include "values.h"
#include "wke.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct wkeStringImpl {
    std::string utf8;
    std::wstring wide;
};

struct wkeNetJobImpl {
    std::string data;
    bool answered = false;
};

struct wkeExecStateImpl {
    wkeViewImpl* view = nullptr;
    std::unique_ptr<wke::Store> store;
    std::vector<jsValue> args;
};

namespace wke {

// Process-wide settings of wkeInitializeEx.
struct Settings {
    std::string browserPath;
    bool noBrowser = false;
};
Settings& GlobalSettings();

struct Binding {
    wkeJsNativeFunction function = nullptr;
    void* param = nullptr;
    unsigned argCount = 0;
};
void BindFunction(const std::string& name, const Binding& binding);
bool FindBinding(const std::string& name, Binding& binding);
// The names of the bound functions, in order.
std::vector<std::string> BoundNames();

// Work handed from a server thread to the UI thread.
struct UiJob {
    virtual ~UiJob() = default;
    virtual void Run(wkeViewImpl& view) = 0;
    bool ran = false;
};

template <typename Callback>
struct Hook {
    Callback callback = nullptr;
    void* param = nullptr;
};

}  // namespace wke

struct wkeViewImpl : wke::NativeRegistry, wke::PageServer::Handler {
    // Null when the server cannot start.
    static wkeViewImpl* Create(wkeWindowType type, HWND parent, int x, int y, int width, int height);
    // The live view behind a host's handle on its UI thread; null (logged)
    // for a destroyed view or a call from another thread.
    static wkeViewImpl* Live(wkeWebView view, const char* function);
    void Destroy();

    void LoadUrl(const std::string& url);
    void Show(bool show);
    void RunScript(const std::string& script);
    void SetZoom(float factor);
    void SetDrag(bool drag, bool drop);
    bool DragEnabled() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_drag;
    }
    bool DragDropEnabled() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_dragDrop;
    }
    // Host-to-page traffic, in order, to every connected page.
    void SendToPage(const Json::Value& event);

    bool PageHasGlobal(const std::string& name) const { return m_pageGlobals.count(name) != 0; }
    wkeExecStateImpl* GlobalExec() { return &m_globalExec; }
    // Marks a value made in the global execution state: it goes when the
    // UI thread is back in its message loop.
    void NoteGlobalValue();
    const std::string& LaunchAddress() const { return m_launchAddress; }
    const std::string& LaunchFile() {
        m_launchFile = m_session.LaunchFile();
        return m_launchFile;
    }
    HWND Window() const { return m_window; }

    int RegisterNative(wkeJsNativeFunction function, void* param) override;
    bool FindNative(int id, wkeJsNativeFunction& function, void*& param) override;

    wke::Hook<wkeTitleChangedCallback> onTitle;
    wke::Hook<wkeURLChangedCallback> onUrl;
    wke::Hook<wkeNavigationCallback> onNavigation;
    wke::Hook<wkeLoadUrlBeginCallback> onLoadUrlBegin;
    wke::Hook<wkeWindowDestroyCallback> onDestroy;
    wke::Hook<wkeWindowClosingCallback> onClosing;
    wke::Hook<wkeDownload2Callback> onDownload;
    wke::Hook<wkeLoadingFinishCallback> onLoadingFinish;

    // Kept as the host set them (no browser meaning; see wke.h).
    bool transparent = false;
    std::wstring localStoragePath;
    std::wstring cookieJarPath;
    std::map<std::string, std::string> debugConfig;

    // Jobs of the server threads, on the UI thread.
    void HandleCall(const Json::Value& request, int& status, std::string& body);
    void HandleReport(const Json::Value& request, int& status, std::string& body);
    void HandleResource(const std::string& target, int& status, std::string& body);
    void HandleStreamClosed();
    void ReleaseGlobalValues();

private:
    wkeViewImpl() = default;
    ~wkeViewImpl() override;
    static std::intptr_t Proc(HWND window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                              void* userData);
    void Launch();
    void JoinThreads();
    // Runs a job on the UI thread and waits; false when the view is gone.
    bool RunOnUi(wke::UiJob& job);

    // PageServer::Handler, on the server's threads.
    std::string LaunchTarget() override;
    Json::Value RuntimeConfig() override;
    bool Resource(const std::string& target, int& status, std::string& body) override;
    bool Message(const std::string& path, const Json::Value& message, int& status, std::string& body) override;
    void PagesClosed() override;

    std::string ToVirtual(const std::string& pathAndQuery) const;
    std::string FromPageUrl(const std::string& url) const;

    std::thread::id m_uiThread;
    HWND m_window = nullptr;
    int m_busy = 0;               // jobs and hooks running on the UI thread
    bool m_reapWhenIdle = false;  // destroyed while busy: free after the job

    wke::Session m_session;
    std::unique_ptr<wke::PageServer> m_server;
    std::string m_launchAddress;
    std::string m_launchFile;  // what wkeGetLaunchFile last handed out

    std::string m_virtualOrigin;  // "http://clean.local"
    std::string m_pagePath;       // "/index.html?x=1"
    bool m_shown = false;
    bool m_launched = false;
    float m_zoom = 1.0f;
    bool m_drag = true;
    bool m_dragDrop = true;

    // Guards what the server threads read of the host's settings.
    mutable std::mutex m_mutex;

    // UI thread only.
    std::string m_currentPage;
    std::set<std::string> m_pageGlobals;
    std::vector<wke::Binding> m_natives;
    wkeExecStateImpl m_globalExec;
    bool m_releasePosted = false;
};
