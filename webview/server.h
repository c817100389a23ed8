// The page server: a small, strict HTTP/1.1 server of its own on
// 127.0.0.1. One thread reads every connection's request head and body
// (non-blocking, each under a deadline and a size limit) and has each head
// admitted by the view's Session (session.h) before any body is read; only
// admitted requests reach the worker threads, which serve the launch, the
// runtime and the event streams themselves and hand resources and native
// calls to the view through Handler. What it promises and how each promise
// is tested: docs/page-server.md.
#pragma once

#include "request.h"
#include "session.h"
#include "streams.h"

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wke {

// The server's limits (docs/page-server.md says why each is what it is).
struct ServerLimits {
    std::size_t maxHeadBytes = 16 * 1024;        // request line and headers together
    std::size_t maxHeaderCount = 64;
    std::chrono::milliseconds headDeadline{5000};  // from ready (accepted or previous answer) to a whole head
    std::chrono::milliseconds bodyDeadline{30000};  // from the head to the whole body
    std::size_t maxConnectionsPerPeer = 32;
    std::size_t maxConnections = 128;
    std::size_t maxWorkers = 32;
    std::size_t maxStreams = 4;  // event streams of the session
    std::size_t maxJsonDepth = 160;
    std::size_t maxJsonValues = 1u << 17;
    std::size_t maxCallArguments = 256;
    std::chrono::milliseconds sendTimeout{10000};
};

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

    PageServer(Session& session, Handler& handler, const ServerLimits& limits = ServerLimits());
    ~PageServer();

    // Binds 127.0.0.1 on a free port and starts serving; false when it
    // cannot.
    bool Start();
    int port() const { return m_port; }
    EventStreams& streams() { return m_streams; }
    // Stops serving (the streams are stopped first by the caller); answers
    // under way finish or fail on their own.
    void Stop();
    // Waits for the server's threads.
    void Join();

    struct Connection;
    struct Answer;

private:
    void Loop();
    void Accept();
    void ReadPending();
    void ReadFrom(Connection& connection);
    void Process(Connection& connection);
    void Fail(Connection& connection, int status, const char* why);
    void Linger(Connection& connection);
    void Close(Connection& connection);
    void Dispatch(Connection& connection);
    void Wake();
    void Work();
    bool Serve(Connection& connection);
    void Route(Connection& connection, Answer& answer);
    void ServePost(Connection& connection, Answer& answer);
    bool ServeEvents(Connection& connection);

    Session& m_session;
    Handler& m_handler;
    const ServerLimits m_limits;
    EventStreams m_streams;
    int m_port = 0;
    std::uintptr_t m_listener;
    std::uintptr_t m_wakeReader;
    std::uintptr_t m_wakeWriter;
    bool m_socketsStarted = false;
    std::atomic<bool> m_stopping{false};
    std::thread m_loop;
    std::thread m_watcher;

    // The loop thread's.
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::uint64_t m_nextId = 0;

    // Shared by the loop and the workers.
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::deque<Connection*> m_tasks;
    std::vector<std::pair<Connection*, bool>> m_returned;  // keep alive?
    std::vector<std::thread> m_workers;
    std::size_t m_idleWorkers = 0;
    bool m_workersEnd = false;
};

}  // namespace wke
