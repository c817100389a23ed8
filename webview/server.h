// The page server: listens on 127.0.0.1, reads requests, has each admitted
// by the view's Session (session.h), serves the launch, the runtime and the
// event streams itself and hands resources and native calls to the view
// through Handler. The server's threads only carry messages; the view
// decides how a resource or a call is answered.
#pragma once

#include "session.h"
#include "streams.h"

#include <json/json.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace wke {

class PageServer {
public:
    // What the server asks of the view, from its own threads.
    struct Handler {
        virtual ~Handler() = default;
        // Where the launch sends the browser ("/index.html").
        virtual std::string LaunchTarget() = 0;
        // The runtime's configuration (bound names, zoom, drag).
        virtual Json::Value RuntimeConfig() = 0;
        // A page resource; false when the view is gone (503).
        virtual bool Resource(const std::string& target, int& status, std::string& body) = 0;
        // A native call (kCallPath) or a page report (kReportPath); false
        // when the view is gone (503).
        virtual bool Message(const std::string& path, const Json::Value& message, int& status,
                             std::string& body) = 0;
        // No page's event stream has been open for the grace period.
        virtual void PagesClosed() = 0;
    };

    PageServer(Session& session, Handler& handler);
    ~PageServer();

    // Binds 127.0.0.1 on a free port and starts serving; false when it
    // cannot.
    bool Start();
    int port() const { return m_port; }
    EventStreams& streams() { return m_streams; }
    // Stops listening (the streams are stopped first by the caller).
    void Stop();
    // Waits for the server's threads.
    void Join();

private:
    void Route();
    void Refuse(const httplib::Request& request, httplib::Response& response, const char* reason);
    void ServeLaunch(const httplib::Request& request, httplib::Response& response);
    void ServeRuntime(httplib::Response& response);
    void ServeScript(const httplib::Request& request, httplib::Response& response);
    void ServeEvents(const httplib::Request& request, httplib::Response& response);
    void ServeResource(const httplib::Request& request, httplib::Response& response);
    void ServePost(const httplib::Request& request, httplib::Response& response);

    Session& m_session;
    Handler& m_handler;
    EventStreams m_streams;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_serverThread;
    std::atomic<bool> m_serverEnded{false};  // listen returned (or never began)
    std::thread m_watcher;
    int m_port = 0;
};

}  // namespace wke
