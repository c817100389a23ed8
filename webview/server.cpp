#include "server.h"

#include "text.h"

#include "fendrel/logger.h"

#include <httplib.h>

#include <cstdlib>
#include <map>

namespace wke {
namespace {

// A page's event stream closed this long (and not reopened, as after a
// reload) means its window was closed.
constexpr auto kCloseGrace = std::chrono::seconds(3);
// Idle streams get a comment this often, so that a closed window shows up
// as a failed write.
constexpr auto kHeartbeat = std::chrono::seconds(1);

bool ParseJson(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors) && out.isObject();
}

std::string MimeOf(const std::string& path) {
    static const std::map<std::string, std::string> types = {
        {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"}, {"json", "application/json"},
        {"txt", "text/plain; charset=utf-8"}, {"svg", "image/svg+xml"},
        {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
        {"webp", "image/webp"}, {"ico", "image/x-icon"}, {"bmp", "image/bmp"},
        {"woff", "font/woff"}, {"woff2", "font/woff2"}, {"ttf", "font/ttf"}, {"otf", "font/otf"},
        {"wasm", "application/wasm"}, {"mp3", "audio/mpeg"}, {"mp4", "video/mp4"}, {"wav", "audio/wav"},
    };
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    auto it = types.find(Lower(path.substr(dot + 1)));
    return it == types.end() ? "application/octet-stream" : it->second;
}

bool LooksLikeHtml(const std::string& data) {
    std::size_t start = data.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (start == std::string::npos)
        return false;
    std::string head = Lower(data.substr(start, 15));
    return head.rfind("<!doctype html", 0) == 0 || head.rfind("<html", 0) == 0 || head.rfind("<head", 0) == 0;
}

RequestHead HeadOf(const httplib::Request& request) {
    RequestHead head;
    head.method = request.method;
    head.SetTarget(request.target);
    for (const auto& header : request.headers)
        head.headers.emplace_back(header.first, header.second);
    if (request.has_header("Content-Length")) {
        std::string length = request.get_header_value("Content-Length");
        head.bodyLength = length.size() > 12 ? ~std::uint64_t(0) : std::strtoull(length.c_str(), nullptr, 10);
    }
    return head;
}

}  // namespace

PageServer::PageServer(Session& session, Handler& handler) : m_session(session), m_handler(handler) {}

PageServer::~PageServer() = default;

bool PageServer::Start() {
    m_server = std::make_unique<httplib::Server>();
    // A browser keeps several connections open, and each event stream holds
    // a thread for as long as its page lives.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(32); };
    m_server->set_keep_alive_timeout(2);
    m_server->set_payload_max_length(kMaxBody);
    Route();
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        return false;
    m_session.SetPort(m_port);
    m_serverThread = std::thread([this] {
        m_server->listen_after_bind();
        m_serverEnded = true;
    });
    m_watcher = std::thread([this] {
        m_streams.Watch(std::chrono::duration_cast<std::chrono::milliseconds>(kCloseGrace),
                        [this] { m_handler.PagesClosed(); });
    });
    return true;
}

void PageServer::Stop() {
    // The server ignores a stop that comes before its thread has begun to
    // listen, and would then listen for ever: wait for that moment first.
    while (!m_server->is_running() && !m_serverEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_server->stop();
}

void PageServer::Join() {
    if (m_serverThread.joinable())
        m_serverThread.join();
    if (m_watcher.joinable())
        m_watcher.join();
}

void PageServer::Route() {
    m_server->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        const char* refusal = m_session.Admit(HeadOf(request));
        if (!refusal)
            return httplib::Server::HandlerResponse::Unhandled;
        Refuse(request, response, refusal);
        return httplib::Server::HandlerResponse::Handled;
    });
    m_server->set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("Referrer-Policy", "no-referrer");
        response.set_header("X-Frame-Options", "DENY");
    });
    m_server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/" && request.has_param("token"))
            ServeLaunch(request, response);
        else if (request.path == kRuntimePath)
            ServeRuntime(response);
        else if (request.path == kEventsPath)
            ServeEvents(request, response);
        else if (request.path.rfind(kRunPath, 0) == 0)
            ServeScript(request, response);
        else
            ServeResource(request, response);
    });
    m_server->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
        ServePost(request, response);
    });
}

void PageServer::Refuse(const httplib::Request& request, httplib::Response& response, const char* reason) {
    LOG_WARN("webview: refused %s %s: %s", Printable(request.method).c_str(), Printable(request.path).c_str(),
             reason);
    response.status = 403;
    response.set_header("Connection", "close");
    response.set_content("forbidden\n", "text/plain");
}

void PageServer::ServeLaunch(const httplib::Request& request, httplib::Response& response) {
    std::string target = m_handler.LaunchTarget();
    if (!m_session.Redeem(request.get_param_value("token"))) {
        Refuse(request, response, "wrong or used launch token");
        return;
    }
    // The answer's script hands the page its call key and opens the page;
    // a redirect could not (a redirect from the launch file's page would
    // stay "cross-site" and carry no SameSite cookie).
    std::string policy;
    std::string page = m_session.LaunchAnswer(target, policy);
    if (page.empty()) {
        response.status = 500;
        return;
    }
    response.set_header("Set-Cookie", m_session.CookieHeader());
    response.set_header("Content-Security-Policy", policy);
    response.set_content(page, "text/html; charset=utf-8");
}

void PageServer::ServeScript(const httplib::Request& request, httplib::Response& response) {
    std::string script;
    if (!m_session.TakeScript(request.path, script)) {
        response.status = 404;
        response.set_content("not found\n", "text/plain");
        return;
    }
    response.set_content(script, "text/javascript; charset=utf-8");
}

void PageServer::ServeRuntime(httplib::Response& response) {
    response.set_content(m_session.Runtime(m_handler.RuntimeConfig()), "text/javascript; charset=utf-8");
}

void PageServer::ServeEvents(const httplib::Request& request, httplib::Response& response) {
    std::string pageId = request.get_param_value("page");
    if (pageId.empty() || pageId.size() > 64) {
        response.status = 400;
        return;
    }
    std::shared_ptr<EventStreams::Stream> stream = m_streams.Open(pageId);
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](std::size_t offset, httplib::DataSink& sink) {
            // Something at once, so that the page (and a test) sees the
            // stream open before any event is due.
            if (offset == 0) {
                static const char greeting[] = "retry: 1000\n\n";
                return sink.write(greeting, sizeof greeting - 1);
            }
            std::string out;
            bool end = m_streams.Next(*stream, std::chrono::duration_cast<std::chrono::milliseconds>(kHeartbeat), out);
            if (!sink.write(out.data(), out.size()))
                return false;
            if (end)
                sink.done();
            return true;
        },
        [this, stream](bool) { m_streams.Close(stream); });
}

void PageServer::ServeResource(const httplib::Request& request, httplib::Response& response) {
    int status = 500;
    std::string body;
    if (!m_handler.Resource(request.target, status, body)) {
        response.status = 503;
        return;
    }
    if (status != 200) {
        response.status = status;
        response.set_content("not found\n", "text/plain");
        return;
    }
    std::string mime = MimeOf(request.path);
    if (mime.empty())
        mime = LooksLikeHtml(body) ? "text/html; charset=utf-8" : "application/octet-stream";
    if (mime.rfind("text/html", 0) == 0)
        response.set_header("Content-Security-Policy", m_session.PreparePage(body));
    response.set_content(body, mime.c_str());
}

void PageServer::ServePost(const httplib::Request& request, httplib::Response& response) {
    Json::Value message;
    if (!ParseJson(request.body, message)) {
        LOG_WARN("webview: %s with a body that is no JSON object", request.path.c_str());
        response.status = 400;
        return;
    }
    int status = 500;
    std::string body;
    if (!m_handler.Message(request.path, message, status, body)) {
        response.status = 503;
        return;
    }
    response.status = status;
    response.set_content(body.empty() ? "{}" : body, "application/json");
}

}  // namespace wke
