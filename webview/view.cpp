// The view's lifecycle: creation and destruction, the message window that
// runs the server threads' jobs on the UI thread, the browser's launch, and
// what the host sets (page, zoom, drag, script to run).
#include "view.h"

#include "system.h"
#include "text.h"

#include "fendrel/logger.h"
#include "fendrel/uiqueue.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace ui = fendrel::ui;

namespace wke {
namespace {

// These message numbers sit above ui::kApp so that they do not collide with the framework's own
// messages.
constexpr std::uint32_t kMsgJob = ui::kApp + 0x201;
constexpr std::uint32_t kMsgRelease = ui::kApp + 0x202;
constexpr std::uint32_t kMsgStreamClosed = ui::kApp + 0x203;

// Adapts a lambda to UiJob so that a server thread can hand any piece of work to Proc.
struct FunctionJob : UiJob {
    explicit FunctionJob(std::function<void(wkeViewImpl&)> work) : work(std::move(work)) {}
    void Run(wkeViewImpl& view) override { work(view); }
    std::function<void(wkeViewImpl&)> work;
};

// The mutex and the set are allocated and never freed, so they stay usable even while statics are
// being destroyed at exit.
std::mutex& LiveMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::set<wkeViewImpl*>& LiveViews() {
    static auto* views = new std::set<wkeViewImpl*>;
    return *views;
}

}  // namespace
}  // namespace wke

using namespace wke;

wkeViewImpl* wkeViewImpl::Create(wkeWindowType type, HWND parent, int x, int y, int width, int height) {
    auto* view = new wkeViewImpl;
    view->m_uiThread = std::this_thread::get_id();
    view->m_globalExec.view = view;
    view->m_globalExec.store = std::make_unique<Store>();
    // The steps run in order: secrets, message window, then server, each needing the ones before
    // it. Each failure undoes only what was already made, and the view joins the live set only
    // once every step has succeeded.
    if (!view->m_session.Init()) {
        LOG_ERROR("webview: no random bytes for the view's secrets");
        delete view;
        return nullptr;
    }
    view->m_window = ui::CreateMessageWindow(Proc, view);
    if (!view->m_window) {
        LOG_ERROR("webview: cannot create the view's message window");
        delete view;
        return nullptr;
    }
    view->m_server = std::make_unique<PageServer>(view->m_session, *view);
    if (!view->m_server->Start()) {
        LOG_ERROR("webview: cannot start the page server on 127.0.0.1");
        ui::DestroyMessageWindow(view->m_window);
        delete view;
        return nullptr;
    }
    view->m_launchAddress = view->m_session.LaunchAddress();
    {
        std::lock_guard<std::mutex> lock(LiveMutex());
        LiveViews().insert(view);
    }
    LOG_INFO("webview: view of type %d (parent %p, %d,%d %dx%d) serves on 127.0.0.1:%d", static_cast<int>(type),
             static_cast<void*>(parent), x, y, width, height, view->m_server->port());
    return view;
}

// Looks the pointer up in the live set before dereferencing it, so a destroyed view's address is
// rejected without being touched.
wkeViewImpl* wkeViewImpl::Live(wkeWebView view, const char* function) {
    {
        std::lock_guard<std::mutex> lock(LiveMutex());
        if (!view || !LiveViews().count(view)) {
            if (view)
                LOG_WARN("webview: %s on a destroyed view; ignored", function);
            else
                LOG_DEBUG("webview: %s without a view; ignored", function);
            return nullptr;
        }
    }
    // The view's state is changed without locks by UI-thread code, so calls from other threads are
    // refused.
    if (view->m_uiThread != std::this_thread::get_id()) {
        LOG_ERROR("webview: %s called off the view's UI thread; ignored", function);
        return nullptr;
    }
    return view;
}

wkeViewImpl::~wkeViewImpl() = default;

std::string wkeViewImpl::LaunchTarget() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Before any LoadUrl, the launch goes to the root path.
    return m_pagePath.empty() ? "/" : m_pagePath;
}

Json::Value wkeViewImpl::RuntimeConfig() {
    Json::Value config(Json::objectValue);
    Json::Value& bound = config["bound"] = Json::Value(Json::arrayValue);
    for (const std::string& name : BoundNames())
        bound.append(name);
    std::lock_guard<std::mutex> lock(m_mutex);
    config["zoom"] = m_zoom;
    config["drag"] = m_drag;
    config["drop"] = m_dragDrop;
    return config;
}

bool wkeViewImpl::Resource(const std::string& target, int& status, std::string& body) {
    // The captures by reference stay valid because RunOnUi does not return until Proc has run the
    // job, or until it is clear that the job will not run.
    FunctionJob job([&](wkeViewImpl& view) { view.HandleResource(target, status, body); });
    return RunOnUi(job);
}

bool wkeViewImpl::Message(const std::string& path, const Json::Value& message, int& status, std::string& body) {
    // Requests to kCallPath are calls; every other path is handled as a report.
    const bool call = path == kCallPath;
    FunctionJob job([&](wkeViewImpl& view) {
        if (call)
            view.HandleCall(message, status, body);
        else
            view.HandleReport(message, status, body);
    });
    return RunOnUi(job);
}

void wkeViewImpl::PagesClosed() {
    // Posted rather than sent, so the caller does not wait for the UI thread. A reload can
    // reconnect before the message is handled, which is why HandleStreamClosed checks again.
    ui::Post(m_window, kMsgStreamClosed, 0, 0);
}

bool wkeViewImpl::RunOnUi(UiJob& job) {
    ui::Send(m_window, kMsgJob, 0, reinterpret_cast<std::intptr_t>(&job));
    // ran stays false when Proc never ran the job, for example after the message window is gone,
    // so the caller can answer with an error.
    return job.ran;
}

std::intptr_t wkeViewImpl::Proc(HWND window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                                void* userData) {
    auto* view = static_cast<wkeViewImpl*>(userData);
    switch (message) {
    case kMsgJob:
    case kMsgStreamClosed: {
        // A hook may destroy the view (the host closes its window); then it
        // is freed only once this job is over, on a thread of its own, since
        // the server thread that waits for this job must finish first.
        ++view->m_busy;
        if (message == kMsgJob) {
            auto* job = reinterpret_cast<UiJob*>(lParam);
            job->Run(*view);
            job->ran = true;
        } else {
            view->HandleStreamClosed();
        }
        // When Destroy ran inside a hook, m_busy was above zero, so it only set m_reapWhenIdle.
        // The outermost job to finish starts the reaping thread, and nothing touches view after
        // that.
        if (--view->m_busy == 0 && view->m_reapWhenIdle) {
            std::thread([view] {
                view->JoinThreads();
                delete view;
            }).detach();
        }
        return 1;
    }
    case kMsgRelease:
        // This clears the flag that NoteGlobalValue sets, so the next noted value posts a new
        // release.
        view->ReleaseGlobalValues();
        return 0;
    default:
        return ui::DefaultProc(window, message, wParam, lParam);
    }
}

void wkeViewImpl::Destroy() {
    {
        std::lock_guard<std::mutex> lock(LiveMutex());
        // This comes first so that host calls arriving during the teardown are ignored by Live.
        LiveViews().erase(this);
    }
    Json::Value close(Json::objectValue);
    close["t"] = "close";
    // Every page receives a {"t":"close"} event, and its stream then ends.
    m_server->streams().Stop(ToJson(close));
    // From here on, requests waiting for the UI thread get 503.
    ui::DestroyMessageWindow(m_window);
    m_server->Stop();
    m_session.RemoveLaunchFile();
    LOG_INFO("webview: view on port %d destroyed", m_server->port());
    if (m_busy > 0) {
        m_reapWhenIdle = true;
        return;
    }
    // The server threads may be blocked sending jobs to this thread; answering those sends while
    // joining lets them finish instead of deadlocking.
    ui::RunWhileAnsweringSends([this] { JoinThreads(); });
    delete this;
}

void wkeViewImpl::JoinThreads() {
    m_server->Join();
}

void wkeViewImpl::HandleStreamClosed() {
    // Checked again because the post may have been overtaken by a reconnect or by Destroy.
    if (m_server->streams().Connected() || m_server->streams().Stopping())
        return;  // reconnected meanwhile (a reload), or going anyway
    bool close = true;
    if (onClosing.callback)
        close = onClosing.callback(this, onClosing.param);
    if (!close) {
        LOG_INFO("webview: the page's window was closed; the host keeps the view");
        return;
    }
    LOG_INFO("webview: the page's window was closed");
    // The onClosing hook may have destroyed the view. Because m_busy keeps the object alive, only
    // the live set can tell, and onDestroy is then skipped.
    bool live;
    {
        std::lock_guard<std::mutex> lock(LiveMutex());
        live = LiveViews().count(this) != 0;
    }
    if (live && onDestroy.callback)
        onDestroy.callback(this, onDestroy.param);
}

void wkeViewImpl::LoadUrl(const std::string& url) {
    std::string origin = m_virtualOrigin;
    std::string path;
    std::size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        std::size_t end = url.find_first_of("/?#", scheme + 3);
        origin = url.substr(0, end);
        path = end == std::string::npos ? "/" : url.substr(end);
    } else {
        path = url;
    }
    if (path.empty() || path[0] != '/')
        path = "/" + path;
    m_virtualOrigin = origin;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pagePath = path;
    }
    // Connected pages are told to navigate. Pages that connect later read the path through
    // LaunchTarget.
    if (m_server->streams().Connected()) {
        Json::Value event(Json::objectValue);
        event["t"] = "nav";
        event["u"] = path;
        SendToPage(event);
    }
    // The browser is started only once, when the view is both shown and loaded, whichever of Show
    // and LoadUrl comes second.
    if (m_shown && !m_launched)
        Launch();
}

void wkeViewImpl::Show(bool show) {
    if (!show) {
        LOG_INFO("webview: a browser window cannot be hidden; ignored");
        return;
    }
    m_shown = true;
    bool loaded;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        loaded = !m_pagePath.empty();
    }
    if (loaded && !m_launched)
        Launch();
}

void wkeViewImpl::Launch() {
    // Set before anything else, so a failed launch is not tried again by a later LoadUrl or Show.
    m_launched = true;
    // The browser gets the launch file, never the address: a command line
    // is readable by every local user.
    const std::string file = m_session.WriteLaunchFile();
    if (file.empty()) {
        LOG_ERROR("webview: no launch file could be written; the page cannot be opened");
        return;
    }
    const std::string url = sys::FileUrl(file);
    const char* env = std::getenv("CLEAN_NO_BROWSER");
    // CLEAN_NO_BROWSER set to any non-empty value other than "0", as "1" or "yes", suppresses the
    // browser. So does having no display.
    bool noBrowser = GlobalSettings().noBrowser || (env && *env && std::string(env) != "0") || !sys::HasDisplay();
    if (!noBrowser && sys::OpenBrowser(url, GlobalSettings().browserPath))
        return;
    LOG_INFO("webview: no browser opened; the launch file of port %d is on standard output", m_server->port());
    // The URL is printed and flushed so that whoever reads standard output can open the page.
    std::printf("webview: %s\n", url.c_str());
    std::fflush(stdout);
}

void wkeViewImpl::SendToPage(const Json::Value& event) {
    if (!m_server->streams().Send(ToJson(event)))
        LOG_DEBUG("webview: no page connected; \"%s\" dropped", Str(event["t"]).c_str());
}

// The page's policy allows no eval: the text is served as a script file,
// once to each page connected now.
void wkeViewImpl::RunScript(const std::string& script) {
    // Counted before the id is made, so the script is kept for exactly the pages connected now.
    const std::size_t pages = m_server->streams().Count();
    if (pages == 0) {
        LOG_DEBUG("webview: no page connected; script dropped");
        return;
    }
    Json::Value event(Json::objectValue);
    event["t"] = "run";
    event["id"] = m_session.KeepScript(script, pages);
    if (event["id"].asString().empty()) {
        LOG_ERROR("webview: no random bytes for a script's id; script dropped");
        return;
    }
    SendToPage(event);
}

// Stored under m_mutex so that RuntimeConfig gives the value to pages that connect later; the
// event updates the pages already open.
void wkeViewImpl::SetZoom(float factor) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_zoom = factor;
    }
    Json::Value event(Json::objectValue);
    event["t"] = "zoom";
    event["f"] = factor;
    SendToPage(event);
}

void wkeViewImpl::SetDrag(bool drag, bool drop) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_drag = drag;
        m_dragDrop = drop;
    }
    Json::Value event(Json::objectValue);
    event["t"] = "drag";
    event["drag"] = drag;
    event["drop"] = drop;
    SendToPage(event);
}

void wkeViewImpl::NoteGlobalValue() {
    // At most one release message is outstanding at a time. If Post fails, the flag stays false
    // and the next call tries again.
    if (!m_releasePosted)
        m_releasePosted = ui::Post(m_window, kMsgRelease, 0, 0);
}

void wkeViewImpl::ReleaseGlobalValues() {
    // Replacing the store drops every global value at once.
    m_globalExec.store = std::make_unique<Store>();
    m_releasePosted = false;
}
