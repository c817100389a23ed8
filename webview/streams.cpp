/*
 * Keeps a queue of host-to-page event texts for each open page stream, with one mutex and one
 * condition variable shared by every method. Open, Close, Send and Stop change the stream list or
 * the queues and then wake the waiters. Next is what a server thread calls to drain one stream's
 * queue into event-stream text, and Watch runs on a thread of its own to notice when the last
 * stream has stayed closed for a grace time. Open clears the once-per-closure flag that Watch
 * sets, so each new closure is reported again.
 */
#include "streams.h"

#include <algorithm>

namespace wke {

std::shared_ptr<EventStreams::Stream> EventStreams::Open(const std::string& pageId, std::size_t max) {
    auto stream = std::make_shared<Stream>();
    stream->pageId = pageId;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A reload opens the new page's stream before the old one is seen to
    // close: the oldest makes way rather than the newest being refused.
    while (max > 0 && m_streams.size() >= max) {
        m_streams.front()->ended = true;
        m_streams.erase(m_streams.begin());
        m_wake.notify_all();
    }
    m_streams.push_back(stream);
    m_everConnected = true;
    m_closePosted = false;
    return stream;
}

void EventStreams::Close(const std::shared_ptr<Stream>& stream) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A stream that Open already evicted is no longer in the list, so removing it again changes
    // nothing.
    m_streams.erase(std::remove(m_streams.begin(), m_streams.end(), stream), m_streams.end());
    if (m_streams.empty())
        m_lastClosed = std::chrono::steady_clock::now();
    m_wake.notify_all();
}

bool EventStreams::Send(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_streams.empty())
        return false;
    for (auto& stream : m_streams)
        stream->events.push_back(text);
    m_wake.notify_all();
    return true;
}

bool EventStreams::Connected() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_streams.empty();
}

std::size_t EventStreams::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_streams.size();
}

bool EventStreams::Stopping() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopping;
}

void EventStreams::Stop(const std::string& lastEvent) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        for (auto& stream : m_streams)
            stream->events.push_back(lastEvent);
    }
    m_wake.notify_all();
}

bool EventStreams::Next(Stream& stream, std::chrono::milliseconds wait, std::string& out) {
    bool end;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers spurious wakeups and events queued before the wait began. When the
        // time runs out with nothing queued, the lines below still run.
        m_wake.wait_for(lock, wait, [&] { return !stream.events.empty() || m_stopping || stream.ended; });
        for (const auto& event : stream.events)
            out += "data: " + event + "\n\n";
        stream.events.clear();
        // Events queued before the end are still handed out in this same call, so the page
        // receives Stop's last event before its stream ends.
        end = m_stopping || stream.ended;
    }
    if (out.empty())
        out = ":\n\n";
    return end;
}

void EventStreams::Watch(std::chrono::milliseconds grace, const std::function<void()>& onClosed) {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        // This wakes on any notify, or at the latest after 250 ms, so the grace period is checked
        // about four times a second even when nothing happens.
        m_wake.wait_for(lock, std::chrono::milliseconds(250));
        if (m_stopping)
            break;
        if (m_everConnected && m_streams.empty() && !m_closePosted &&
            std::chrono::steady_clock::now() - m_lastClosed >= grace) {
            m_closePosted = true;
            // onClosed runs while m_mutex is held, so it must not call back into this object.
            onClosed();
        }
    }
}

}  // namespace wke
