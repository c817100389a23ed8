/*
 * Drives a real web view for the bridge tests and plays the page's side of it over HTTP. LiveView
 * creates the view on its UI thread, feeds pages from its pages map through the load hook, and
 * turns each hook callback into a string in events under hooks.mutex. BridgeClient takes the port
 * from the launch address. Login must come before any call, report or event stream, since it
 * fetches the session cookie and request key that PageHeaders sends. EventStream reads the
 * server-sent event stream on a thread of its own and hands out the parsed data blocks.
 */
#include "liveview.h"

namespace webviewtest {

// A failed parse is recorded as a test failure showing the text, and a null value is returned
// instead of stopping.
Json::Value ParseJson(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

// Compact output with UTF-8 kept as is, so request bodies and failure messages stay on one line
// and can match byte strings.
std::string WriteJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

// All library calls happen on the UI thread; the hooks get this, so the LiveView must outlive the
// view, which the destructor's DestroyView keeps.
LiveView::LiveView() {
    m_ui.Run([this] {
        wkeSettings settings{nullptr, 1};
        wkeInitializeEx(&settings);
        m_view = wkeCreateWebWindow(WKE_WINDOW_TYPE_CONTROL, nullptr, 0, 0, 800, 600);
        if (!m_view)
            return;
        wkeOnLoadUrlBegin(m_view, OnLoadUrlBegin, this);
        wkeOnTitleChanged(m_view, OnTitle, this);
        wkeOnURLChanged(m_view, OnUrl, this);
        wkeOnLoadingFinish(m_view, OnLoaded, this);
        wkeOnWindowClosing(m_view, OnClosing, this);
        wkeOnWindowDestroy(m_view, OnDestroy, this);
        wkeLoadURL(m_view, "http://clean.local/index.html");
        wkeShowWindow(m_view, true);
        // The port comes from the launch address, so Client can reach the server only after this.
        SetLaunch(wkeGetLaunchAddress(m_view));
    });
    // Without a view the pages map stays empty and the failure is recorded instead of aborting the
    // constructor.
    if (!m_view) {
        ADD_FAILURE() << "no view";
        return;
    }
    pages["index.html"] = "<!DOCTYPE html>\n<html><head><title>Clean</title></head><body>page</body></html>";
    pages["style.css"] = "body { color: black }";
}

LiveView::~LiveView() {
    DestroyView();
}

// Safe to call more than once: the pointer is cleared, so the destructor's call does nothing after
// a test's own DestroyView.
void LiveView::DestroyView() {
    m_ui.Run([this] {
        if (m_view)
            wkeDestroyWebView(m_view);
        m_view = nullptr;
    });
}

void BridgeClient::SetLaunch(const std::string& launchAddress) {
    m_launch = launchAddress;
    std::size_t colon = m_launch.find(':', 7);
    m_port = colon == std::string::npos ? 0 : std::atoi(m_launch.c_str() + colon + 1);
}

std::unique_ptr<httplib::Client> BridgeClient::Client() const {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", m_port);
    // Paths go out exactly as given, so escapes in a test's URL reach the server unchanged; the
    // 30-second read timeout lets the event stream wait long between events.
    client->set_url_encode(false);
    client->set_read_timeout(30, 0);
    return client;
}

void BridgeClient::Login() {
    // The request target is the launch address from its /? onward.
    std::string query = m_launch.substr(m_launch.find("/?"));
    auto response = Client()->Get(query.c_str());
    ASSERT_TRUE(response);
    ASSERT_EQ(response->status, 200);
    std::string setCookie = response->get_header_value("Set-Cookie");
    // Only name=value is kept; the cookie attributes after ; are dropped.
    m_cookie = setCookie.substr(0, setCookie.find(';'));
    m_key = LaunchKey(response->body);
    ASSERT_EQ(m_key.size(), 32u) << response->body;
}

// Headers a same-origin fetch from the page would carry, with the key from Login.
httplib::Headers BridgeClient::PageHeaders() const {
    return {{"Cookie", m_cookie}, {"X-Wke-Request", m_key}, {"Sec-Fetch-Site", "same-origin"},
            {"Origin", "http://127.0.0.1:" + std::to_string(m_port)}};
}

httplib::Result BridgeClient::PagePost(const char* path, const Json::Value& body) const {
    // As the page's runtime does: a connection that ended before any answer
    // carried a request the server never began, which goes again (twice).
    const std::string text = WriteJson(body);
    // Attempts 0, 1 and 2: at most three posts, stopping at the first that gets any answer; the
    // third failure is returned as it is.
    for (int attempt = 0;; ++attempt) {
        auto response = Client()->Post(path, PageHeaders(), text, "application/json");
        if (response || attempt == 2)
            return response;
    }
}

// Returns -1 when no answer came, else the HTTP status; reply is filled only on 200 and otherwise
// keeps what it held.
int BridgeClient::Call(const Json::Value& body, Json::Value& reply) {
    auto response = PagePost("/__wke/call", body);
    if (!response)
        return -1;
    if (response->status == 200)
        reply = ParseJson(response->body);
    return response->status;
}

// Like Call, but the reply may be null and is then skipped.
int BridgeClient::Report(const Json::Value& body, Json::Value* reply) {
    auto response = PagePost("/__wke/report", body);
    if (!response)
        return -1;
    if (reply && response->status == 200)
        *reply = ParseJson(response->body);
    return response->status;
}

// Events are appended under hooks.mutex, the mutex the tests take to read them, and waiters are
// woken after it is released.
void LiveView::Record(const std::string& event) {
    {
        std::lock_guard<std::mutex> lock(hooks.mutex);
        events.push_back(event);
    }
    hooks.Notify();
}

// Answers like the host: only URLs under its prefix, the rest after the
// prefix and one separator, cut at "?" or "#".
bool WKE_CALL LiveView::OnLoadUrlBegin(wkeWebView, void* param, const char* url, wkeNetJob job) {
    // Every URL is recorded first, also those outside the prefix.
    auto* self = static_cast<LiveView*>(param);
    std::string text = url;
    {
        std::lock_guard<std::mutex> lock(self->hooks.mutex);
        self->requestedUrls.push_back(text);
    }
    if (text.rfind(kPrefix, 0) != 0)
        return false;
    // sizeof(kPrefix) counts the terminating zero, so one character past the prefix, the
    // separator, is skipped too; decoding happens before the cut, so an escaped ? also ends the
    // path.
    std::string path = wkeUtilDecodeURLEscape(text.c_str() + sizeof(kPrefix));
    path = path.substr(0, path.find_first_of("?#"));
    auto it = self->pages.find(path);
    if (it != self->pages.end())
        wkeNetSetData(job, const_cast<char*>(it->second.data()), static_cast<int>(it->second.size()));
    // Returning false in both cases lets the load go on; a path not in the map simply gets no
    // data.
    return false;
}

void WKE_CALL LiveView::OnTitle(wkeWebView, void* param, const wkeString title) {
    static_cast<LiveView*>(param)->Record(std::string("title:") + wkeGetString(title));
}

void WKE_CALL LiveView::OnUrl(wkeWebView, void* param, const wkeString url) {
    static_cast<LiveView*>(param)->Record(std::string("url:") + wkeGetString(url));
}

void WKE_CALL LiveView::OnLoaded(wkeWebView view, void* param, const wkeString url, wkeLoadingResult,
                                 const wkeString) {
    auto* self = static_cast<LiveView*>(param);
    // onLoaded runs before the loaded event is recorded, so a test waiting for that event sees its
    // globals already set.
    if (self->onLoaded)
        self->onLoaded(view);
    self->Record(std::string("loaded:") + wkeGetString(url));
}

bool WKE_CALL LiveView::OnClosing(wkeWebView, void* param) {
    auto* self = static_cast<LiveView*>(param);
    self->Record("closing");
    // The return value decides whether the view closes: false keeps it, and in the tests no
    // destroy event follows.
    return self->allowClose;
}

void WKE_CALL LiveView::OnDestroy(wkeWebView, void* param) {
    static_cast<LiveView*>(param)->Record("destroy");
}

EventStream::EventStream(BridgeClient& live, const std::string& pageId) {
    auto client = live.Client();
    httplib::Headers headers = {
        {"Cookie", live.cookie()}, {"X-Wke-Request", live.key()}, {"Sec-Fetch-Site", "same-origin"}};
    std::string path = "/__wke/events?page=" + pageId;
    // The client is moved into the thread, which owns it for the whole GET.
    m_thread = std::thread([this, client = std::move(client), headers, path] {
        // Chunks are appended as they arrive; returning false stops the read, but m_abort is only
        // looked at when a chunk comes, so Abort takes effect at the next data or when the
        // connection ends.
        client->Get(path.c_str(), headers, [this](const char* data, std::size_t size) {
            std::lock_guard<std::mutex> lock(m_signal.mutex);
            m_text.append(data, size);
            m_signal.Notify();
            return !m_abort;
        });
        std::lock_guard<std::mutex> lock(m_signal.mutex);
        // Set once the GET has returned for any reason, and waiters are woken.
        m_ended = true;
        m_signal.Notify();
    });
}

EventStream::~EventStream() {
    Abort();
    // join waits for the reader thread, which stops only as described in the constructor.
    m_thread.join();
}

void EventStream::Abort() {
    std::lock_guard<std::mutex> lock(m_signal.mutex);
    m_abort = true;
}

bool EventStream::WaitOpen() {
    // True only if some text arrived; a stream that ended empty, or a wait that gave up, gives
    // false.
    return m_signal.WaitFor([this] { return !m_text.empty() || m_ended; }) && !m_text.empty();
}

bool EventStream::WaitEnded() {
    return m_signal.WaitFor([this] { return m_ended; });
}

// Reparses the whole text each time and returns every complete data: block from the start; a last
// block without its blank line is left for later, and blocks of other kinds are skipped.
std::vector<Json::Value> EventStream::EventsLocked() {
    std::vector<Json::Value> events;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = m_text.find("\n\n", start);
        if (end == std::string::npos)
            break;
        std::string block = m_text.substr(start, end - start);
        if (block.rfind("data: ", 0) == 0)
            events.push_back(ParseJson(block.substr(6)));
        start = end + 2;
    }
    return events;
}

// Returns at least n events, or fewer if the stream ended or the wait gave up; all events since
// the start are included, not only new ones.
std::vector<Json::Value> EventStream::WaitEvents(std::size_t n) {
    std::vector<Json::Value> events;
    m_signal.WaitFor([&] {
        events = EventsLocked();
        return events.size() >= n || m_ended;
    });
    return events;
}

}  // namespace webviewtest
