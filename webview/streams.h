// The pages' event streams: host-to-page events queued per stream, and the
// watch that tells when the last page's stream has stayed closed (its
// window was closed). No network here: the server (server.h) writes what
// Next hands out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wke {

class EventStreams {
public:
    struct Stream {
        std::string pageId;
        std::deque<std::string> events;
        bool ended = false;  // made way for a newer stream
    };

    // A new stream; when max are open already, the oldest ends.
    std::shared_ptr<Stream> Open(const std::string& pageId, std::size_t max = 4);
    void Close(const std::shared_ptr<Stream>& stream);
    // Queues one event for every stream; false when none is open.
    bool Send(const std::string& text);
    bool Connected() const;
    std::size_t Count() const;
    bool Stopping() const;
    // The last event for every stream; then the streams end.
    void Stop(const std::string& lastEvent);

    // Waits up to wait for events of stream; out gets them as event-stream
    // text (a comment when there were none). True when the stream is to end
    // after out.
    bool Next(Stream& stream, std::chrono::milliseconds wait, std::string& out);

    // Runs until Stop: calls onClosed (on this thread) once each time the
    // streams, after one was open, have all stayed closed for grace.
    void Watch(std::chrono::milliseconds grace, const std::function<void()>& onClosed);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::shared_ptr<Stream>> m_streams;
    bool m_stopping = false;
    bool m_everConnected = false;
    bool m_closePosted = false;
    std::chrono::steady_clock::time_point m_lastClosed;
};

}  // namespace wke
