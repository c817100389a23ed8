// Socket headers first: on Windows, winsock2.h must come before windows.h.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "server.h"

#include "text.h"

#include "fendrel/logger.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

namespace wke {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
using PollFd = WSAPOLLFD;
constexpr int kSendFlags = 0;
constexpr int kShutWrite = SD_SEND;
constexpr int kShutBoth = SD_BOTH;
int CloseSocket(Socket s) { return closesocket(s); }
int PollSockets(PollFd* fds, std::size_t count, int ms) { return WSAPoll(fds, static_cast<ULONG>(count), ms); }
// An interrupted call counts as "try again", so ReadFrom does not close the connection over it.
bool WouldBlock() {
    int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}
// FIONBIO takes 1 for non-blocking, so blocking maps to 0.
bool SetBlocking(Socket s, bool blocking) {
    u_long mode = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &mode) == 0;
}
void SetSendTimeout(Socket s, std::chrono::milliseconds timeout) {
    DWORD ms = static_cast<DWORD>(timeout.count());
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}
// The server's sockets stay its own: a program the host starts (a browser,
// an uninstaller) would otherwise keep the port and closed connections open.
Socket NewSocket(int type, int protocol) {
    Socket s = socket(AF_INET, type, protocol);
    if (s != INVALID_SOCKET)
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
}
Socket AcceptSocket(Socket listener, sockaddr* address, socklen_t* length) {
    Socket s = accept(listener, address, length);
    if (s != INVALID_SOCKET)
        SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
}
#else
using Socket = int;
const Socket kNoSocket = -1;
using PollFd = pollfd;
// MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE, which
// would end the process. Windows has no such signal, so its flags are 0.
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kShutWrite = SHUT_WR;
constexpr int kShutBoth = SHUT_RDWR;
int CloseSocket(Socket s) { return close(s); }
int PollSockets(PollFd* fds, std::size_t count, int ms) { return poll(fds, count, ms); }
bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
bool SetBlocking(Socket s, bool blocking) {
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0)
        return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(s, F_SETFL, flags) == 0;
}
void SetSendTimeout(Socket s, std::chrono::milliseconds timeout) {
    timeval tv{};
    // Example: 1500 ms becomes 1 second and 500000 microseconds.
    tv.tv_sec = static_cast<long>(timeout.count() / 1000);
    tv.tv_usec = static_cast<long>(timeout.count() % 1000 * 1000);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}
// The server's sockets stay its own: a program the host starts (a browser,
// a file manager) would otherwise keep the port and closed connections open.
Socket NewSocket(int type, int protocol) { return socket(AF_INET, type | SOCK_CLOEXEC, protocol); }
// accept4 sets close-on-exec as part of the accept, so there is no moment in which a started
// program could inherit the descriptor.
Socket AcceptSocket(Socket listener, sockaddr* address, socklen_t* length) {
    return accept4(listener, address, length, SOCK_CLOEXEC);
}
#endif

// Sockets are stored as std::uintptr_t members so that the header needs no platform socket type;
// these two convert in each direction.
Socket AsSocket(std::uintptr_t value) { return static_cast<Socket>(value); }
std::uintptr_t FromSocket(Socket s) { return static_cast<std::uintptr_t>(s); }

using Clock = std::chrono::steady_clock;

// A page's event stream closed this long (and not reopened, as after a
// reload) means its window was closed.
constexpr auto kCloseGrace = std::chrono::milliseconds(3000);
// Idle streams get a comment this often, so that a closed window shows up
// as a failed write.
constexpr auto kHeartbeat = std::chrono::milliseconds(1000);
// A refused connection is read (and the bytes dropped) this long after the
// answer, so that closing it does not reset the answer away; then closed.
constexpr auto kLingerTime = std::chrono::milliseconds(1000);
// A lingering peer may send at most this many bytes before it is closed early, so a peer that
// keeps sending cannot hold the connection for all of kLingerTime.
constexpr std::size_t kLingerBytes = 64 * 1024;
// Size of the stack buffer that ReadFrom fills in each call.
constexpr std::size_t kReadChunk = 16 * 1024;
// After Stop, connections still being answered get this long before their sockets are shut down to
// free the workers.
constexpr auto kStopGrace = std::chrono::milliseconds(1000);

// Any status not listed, such as one returned by the handler, gets "Unknown" as its reason phrase.
const char* ReasonOf(int status) {
    switch (status) {
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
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
    // An extension counts only if the last '.' comes after the last '/'. "/a.b/file" has none and
    // gets "", so Route sniffs its body. "/x/App.JS" is matched as "js", and an unknown extension
    // gives application/octet-stream.
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    auto it = types.find(Lower(path.substr(dot + 1)));
    return it == types.end() ? "application/octet-stream" : it->second;
}

bool LooksLikeHtml(const std::string& data) {
    // Skips leading whitespace and the bytes of a UTF-8 byte order mark. These are taken as a set,
    // so they may come in any order.
    std::size_t start = data.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (start == std::string::npos)
        return false;
    // 15 characters cover "<!doctype html" (14) with room to spare. rfind(x, 0) == 0 is a
    // starts-with test.
    std::string head = Lower(data.substr(start, 15));
    return head.rfind("<!doctype html", 0) == 0 || head.rfind("<html", 0) == 0 || head.rfind("<head", 0) == 0;
}

// Used for methods and header names: letters, digits and the listed punctuation.
bool IsTokenChar(unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Parses a request head (up to and with its blank line) strictly: CRLF line
// ends, a known HTTP version, token header names with the colon right after
// them, no folded lines, no control characters. Null when good, else why.
const char* ParseHead(const std::string& text, std::size_t maxHeaders, RequestHead& head, std::string& version) {
    // Process has already checked that text ends with a blank line and has no bare CR or LF, so a
    // CRLF is always found here.
    std::size_t lineEnd = text.find("\r\n");
    std::string line = text.substr(0, lineEnd);
    std::size_t space1 = line.find(' ');
    std::size_t space2 = space1 == std::string::npos ? std::string::npos : line.find(' ', space1 + 1);
    // A request line needs exactly two spaces. One missing or one extra, as in "GET  /x HTTP/1.1",
    // is refused.
    if (space2 == std::string::npos || line.find(' ', space2 + 1) != std::string::npos)
        return "malformed request line";
    head.method = line.substr(0, space1);
    std::string target = line.substr(space1 + 1, space2 - space1 - 1);
    version = line.substr(space2 + 1);
    if (head.method.empty() || head.method.size() > 16)
        return "malformed method";
    for (unsigned char c : head.method) {
        if (!IsTokenChar(c))
            return "malformed method";
    }
    // Only targets that start with '/' are taken. Absolute URLs and "*" are refused.
    if (target.empty() || target[0] != '/')
        return "target is not a path";
    // Spaces, control bytes, DEL and bytes from 0x80 up are checked before decoding. Percent
    // escapes can still yield such bytes in path.
    for (unsigned char c : target) {
        if (c <= 0x20 || c >= 0x7F)
            return "control or non-ASCII byte in the target";
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return "unknown HTTP version";
    head.SetTarget(target);
    std::size_t at = lineEnd + 2;
    // Each pass consumes one line up to its CRLF. The empty line ends the loop.
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            return "unterminated header line";
        if (end == at)
            break;  // the blank line
        line = text.substr(at, end - at);
        at = end + 2;
        // Checked before the line is added, so at most maxHeaders lines are kept and the next one
        // fails.
        if (head.headers.size() >= maxHeaders)
            return "too many header lines";
        // Leading whitespace would be an obsolete folded continuation, which is refused.
        if (line[0] == ' ' || line[0] == '\t')
            return "folded header line";
        std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            return "header line without a name";
        for (std::size_t i = 0; i < colon; ++i) {
            if (!IsTokenChar(static_cast<unsigned char>(line[i])))
                return "bad character in a header name";
        }
        std::string value = line.substr(colon + 1);
        for (unsigned char c : value) {
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                return "control character in a header value";
        }
        // Spaces and tabs around a value are trimmed, and a value of only spaces becomes empty.
        // The name keeps its case as sent.
        std::size_t first = value.find_first_not_of(" \t");
        std::size_t last = value.find_last_not_of(" \t");
        value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
        head.headers.emplace_back(line.substr(0, colon), value);
    }
    return nullptr;
}

// How a request's body is framed: only Content-Length, digits only, one
// value; no Transfer-Encoding; no body on GET or HEAD; a POST says its
// length. Null when good, else why (and the status to answer).
const char* CheckFraming(RequestHead& head, int& status) {
    // The status for every refusal below except those that set their own.
    status = 400;
    // Any Transfer-Encoding, even alongside Content-Length, gets 501, so a body is framed only by
    // its length.
    if (head.HasHeader("Transfer-Encoding")) {
        status = 501;
        return "Transfer-Encoding (only Content-Length is accepted)";
    }
    if (head.HeaderValues("Host").size() > 1)
        return "more than one Host";
    std::vector<std::string> lengths = head.HeaderValues("Content-Length");
    if (lengths.size() > 1)
        return "more than one Content-Length";
    head.bodyLength = 0;
    if (lengths.size() == 1) {
        const std::string& length = lengths[0];
        // At most 12 digits keeps stoull far inside 64 bits (999999999999 is the largest). Leading
        // zeros pass, so "007" gives 7. Signs and spaces fail the digit test.
        if (length.empty() || length.size() > 12 ||
            !std::all_of(length.begin(), length.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
            return "Content-Length is not a number";
        head.bodyLength = std::stoull(length);
    }
    // HEAD is grouped with GET. A Content-Length of 0 on either one passes.
    const bool get = head.method == "GET" || head.method == "HEAD";
    if (get && head.bodyLength > 0)
        return "a body on GET or HEAD";
    // Other methods, such as PUT, may leave out Content-Length and then have a body length of 0.
    if (head.method == "POST" && lengths.empty()) {
        status = 411;
        return "POST without Content-Length";
    }
    return nullptr;
}

// Bounds a JSON text before it is parsed: its nesting and its number of
// values (commas and openers outside strings, an upper bound). Null when
// good, else why.
const char* CheckJsonShape(const std::string& text, std::size_t maxDepth, std::size_t maxValues) {
    std::size_t depth = 0;
    // Starts at 1 for the top-level value, and each opener or comma outside a string adds one.
    // Example: {"a":[1]} counts 3, and [1,2] counts 3.
    std::size_t values = 1;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            // A backslash skips the next character, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > maxDepth)
                return "nested too deeply";
            ++values;
            break;
        case ']':
        case '}':
            // Closers never take depth below zero. Unbalanced text is left for the parser to
            // refuse.
            if (depth > 0)
                --depth;
            break;
        case ',': ++values; break;
        default: break;
        }
        // Checked after every character, so the scan stops as soon as the bound is passed.
        if (values > maxValues)
            return "too many values";
    }
    return nullptr;
}

bool ParseJson(const std::string& text, std::size_t maxDepth, Json::Value& out, std::string& error) {
    Json::CharReaderBuilder builder;
    // The reader's own nesting limit sits 8 above maxDepth, as a second bound behind
    // CheckJsonShape.
    builder["stackLimit"] = static_cast<Json::UInt>(maxDepth + 8);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // The reader may throw as well as return false. Both end as false, with the text in error.
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &out, &error))
            return false;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    // Only an object is accepted at the top level; an array or a scalar is refused.
    if (!out.isObject()) {
        error = "not a JSON object";
        return false;
    }
    return true;
}

std::string PeerOf(const sockaddr_storage& address) {
    // Starts as "?", so an address of any other family is logged as "?". INET6_ADDRSTRLEN fits
    // both address forms.
    char text[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
    return text;
}

// Blocking send of all of data; false when the peer is gone or stalled
// past the send timeout.
bool SendAll(Socket s, const char* data, std::size_t size) {
    while (size > 0) {
        // At most 1 MiB goes to each call, so the size fits the int that send takes. A short send
        // continues from where it stopped.
        int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
        int sent = static_cast<int>(send(s, data, chunk, kSendFlags));
        // Zero, or an error such as the SO_SNDTIMEO timeout set in Serve, ends the send as failed.
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

// One client connection, owned by m_connections. Only the loop thread touches it, except while it
// is Busy: then a worker owns it until it comes back through m_returned. Its state moves Head,
// Body, Busy, then back to Head for keep-alive. It goes to Lingering after a refusal and to Closed
// at the end, after which the loop erases it.
struct PageServer::Connection {
    enum class State { Head, Body, Busy, Lingering, Closed };
    Socket socket = kNoSocket;
    // Grows with each accept, so the lowest id is the oldest connection; Accept's eviction relies
    // on this.
    std::uint64_t id = 0;
    std::string peer;
    State state = State::Head;
    std::string input;  // read, not yet used
    // When the current state expires: the head, body or linger deadline. The loop closes a
    // connection that passes it.
    Clock::time_point deadline;
    // Bytes read and dropped while Lingering.
    std::size_t lingered = 0;
    // Accept never evicts a trusted connection to make room.
    bool trusted = false;  // has made a request with the session's cookie
    // The request being read or served.
    RequestHead head;
    // Set for each request from the version and the Connection header. Serve keeps the connection
    // open only when this holds.
    bool keepAlive = true;
    std::string body;
};

// What Route or ServePost fills and Serve turns into a response; close ends the connection after
// the answer.
struct PageServer::Answer {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool close = false;
};

// Each socket member starts as the invalid value, so the destructor closes only what Start opened.
PageServer::PageServer(Session& session, Handler& handler, const ServerLimits& limits)
    : m_session(session), m_handler(handler), m_limits(limits), m_listener(FromSocket(kNoSocket)),
      m_wakeReader(FromSocket(kNoSocket)), m_wakeWriter(FromSocket(kNoSocket)) {}

PageServer::~PageServer() {
    // The wake-up's writer is its reader: closed once, or a descriptor
    // another thread has just opened under the same number would go.
    for (std::uintptr_t s : {m_listener, m_wakeReader}) {
        // The loop sets m_listener back to the invalid value when it closes it on stop, so it is
        // not closed twice.
        if (AsSocket(s) != kNoSocket)
            CloseSocket(AsSocket(s));
    }
#ifdef _WIN32
    if (m_socketsStarted)
        WSACleanup();
#endif
}

// Binds a listener on a port the system picks, then starts the loop and the watcher threads. On a
// failure it returns false before any thread starts, and the sockets opened so far are left for
// the destructor to close.
bool PageServer::Start() {
#ifdef _WIN32
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return false;
    m_socketsStarted = true;
#else
    m_socketsStarted = true;
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Loopback only, with port 0 so that the system picks a free port; getsockname then reads the
    // port back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    Socket listener = NewSocket(SOCK_STREAM, IPPROTO_TCP);
    if (listener == kNoSocket)
        return false;
    m_listener = FromSocket(listener);
#ifdef _WIN32
    // No other program may bind the same port over ours.
    BOOL exclusive = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
#endif
    socklen_t length = sizeof address;
    // The listener is non-blocking, so Accept can loop until nothing is pending.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 || !SetBlocking(listener, false))
        return false;
    m_port = ntohs(address.sin_port);

    // The loop's wake-up: a UDP socket connected to itself, so that it takes
    // datagrams from nowhere else.
    Socket wake = NewSocket(SOCK_DGRAM, IPPROTO_UDP);
    if (wake == kNoSocket)
        return false;
    m_wakeReader = FromSocket(wake);
    sockaddr_in wakeAddress{};
    wakeAddress.sin_family = AF_INET;
    wakeAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof wakeAddress;
    // Bound to port 0 and then connected to its own address. Wake sends it one datagram and the
    // loop drains it. It is non-blocking so that the drain stops once the socket is empty.
    if (bind(wake, reinterpret_cast<sockaddr*>(&wakeAddress), sizeof wakeAddress) != 0 ||
        getsockname(wake, reinterpret_cast<sockaddr*>(&wakeAddress), &length) != 0 ||
        connect(wake, reinterpret_cast<sockaddr*>(&wakeAddress), sizeof wakeAddress) != 0 ||
        !SetBlocking(wake, false))
        return false;
    // A single socket both sends and receives, since it is connected to itself.
    m_wakeWriter = m_wakeReader;

    m_session.SetPort(m_port);
    m_loop = std::thread([this] { Loop(); });
    m_watcher = std::thread([this] { m_streams.Watch(kCloseGrace, [this] { m_handler.PagesClosed(); }); });
    return true;
}

// Only sets the flag and wakes the loop. The loop does the closing, and Join waits for it.
void PageServer::Stop() {
    m_stopping = true;
    Wake();
}

// The order matters. The loop ends first, so no task can be queued after m_workersEnd is set. Idle
// workers are then woken to see the flag and return, and a worker still serving finishes its
// request first.
void PageServer::Join() {
    if (m_loop.joinable())
        m_loop.join();
    if (m_watcher.joinable())
        m_watcher.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_workersEnd = true;
    }
    m_work.notify_all();
    for (auto& worker : m_workers) {
        if (worker.joinable())
            worker.join();
    }
}

// The byte's value is unused; the loop only needs the socket to become readable.
void PageServer::Wake() {
    char byte = 1;
    send(AsSocket(m_wakeWriter), &byte, 1, 0);
}

// The loop thread: every connection that is not being answered is read
// here, without blocking, each under its deadline.
void PageServer::Loop() {
    std::vector<PollFd> fds;
    std::vector<Connection*> polled;
    bool listening = true;
    Clock::time_point stoppedAt;
    for (;;) {
        // Connections the workers have finished come back here. The swap under the lock leaves
        // m_returned empty for them to fill again.
        std::vector<std::pair<Connection*, bool>> returned;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            returned.swap(m_returned);
        }
        for (auto& item : returned) {
            Connection& connection = *item.first;
            // A false from the worker, or a stop, closes the connection instead of keeping it for
            // another request.
            if (!item.second || m_stopping) {
                Close(connection);
                continue;
            }
            // Back to non-blocking after Serve made it blocking, with a fresh head deadline and an
            // empty request.
            SetBlocking(connection.socket, false);
            connection.state = Connection::State::Head;
            connection.deadline = Clock::now() + m_limits.headDeadline;
            connection.head = RequestHead();
            connection.body.clear();
            Process(connection);  // a request that came along already
        }

        std::size_t busy = 0;
        if (m_stopping) {
            if (listening) {
                CloseSocket(AsSocket(m_listener));
                m_listener = FromSocket(kNoSocket);
                listening = false;
            }
            // A default time_point means the stop has not been seen yet, so the time is taken
            // once.
            if (stoppedAt == Clock::time_point())
                stoppedAt = Clock::now();
            // Answers under way (the streams' last event) get a moment to
            // go out; then a worker stalled on a send is woken.
            const bool late = Clock::now() - stoppedAt > kStopGrace;
            for (auto& connection : m_connections) {
                if (connection->state == Connection::State::Busy) {
                    // shutdown rather than close: the worker still holds the socket, and its
                    // blocked send then fails so that it returns the connection.
                    if (late)
                        shutdown(connection->socket, kShutBoth);
                    ++busy;
                } else {
                    Close(*connection);
                }
            }
        }
        // Closed connections are erased only here, after every step that could close them, so the
        // raw pointers gathered within a pass stay valid.
        m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                           [](const std::unique_ptr<Connection>& c) {
                                               return c->state == Connection::State::Closed;
                                           }),
                            m_connections.end());
        // The loop ends only once no worker holds a connection.
        if (m_stopping && busy == 0)
            break;

        fds.clear();
        polled.clear();
        auto now = Clock::now();
        // Polls at least every 250 ms, so kStopGrace is noticed while workers are still busy.
        auto next = now + std::chrono::milliseconds(250);
        // The wake socket is fds[0] and the open listener is fds[1]. Connections follow in
        // polled's order, and the reading loop below relies on that order.
        fds.push_back(PollFd{AsSocket(m_wakeReader), POLLIN, 0});
        if (listening)
            fds.push_back(PollFd{AsSocket(m_listener), POLLIN, 0});
        for (auto& connection : m_connections) {
            // A Busy socket belongs to a worker and is not polled.
            if (connection->state == Connection::State::Busy)
                continue;
            fds.push_back(PollFd{connection->socket, POLLIN, 0});
            polled.push_back(connection.get());
            next = std::min(next, connection->deadline);
        }
        int timeout = static_cast<int>(
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1));
        int ready = PollSockets(fds.data(), fds.size(), timeout);
        // On a poll error, waits 10 ms and retries instead of spinning.
        if (ready < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (fds[0].revents) {
            char drain[64];
            // Drains every datagram so the socket does not stay readable; several Wakes cost a
            // single pass.
            while (recv(AsSocket(m_wakeReader), drain, sizeof drain, 0) > 0) {
            }
        }
        if (listening && fds[1].revents)
            Accept();
        // Where the connection entries start in fds.
        std::size_t first = listening ? 2 : 1;
        for (std::size_t i = 0; i < polled.size(); ++i) {
            // Making room in Accept may have read this one since the poll and
            // handed its request to a worker, which owns it until returned.
            const auto state = polled[i]->state;
            if (fds[first + i].revents && state != Connection::State::Closed && state != Connection::State::Busy)
                ReadFrom(*polled[i]);
        }
        now = Clock::now();
        for (auto& connection : m_connections) {
            if (connection->state == Connection::State::Busy || connection->state == Connection::State::Closed ||
                connection->deadline > now)
                continue;
            // Only a peer that sent part of a head is logged. An idle keep-alive connection that
            // times out is closed quietly.
            if (connection->state == Connection::State::Head && !connection->input.empty())
                LOG_WARN("webview: a request head from %s took too long; connection closed",
                         connection->peer.c_str());
            Close(*connection);
        }
    }
    for (auto& connection : m_connections)
        Close(*connection);
    m_connections.clear();
}

void PageServer::Accept() {
    // Accepts until the non-blocking listener has nothing pending or accept fails.
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        Socket s = AcceptSocket(AsSocket(m_listener), reinterpret_cast<sockaddr*>(&address), &length);
        if (s == kNoSocket)
            return;
        auto connection = std::make_unique<Connection>();
        connection->socket = s;
        connection->id = ++m_nextId;
        connection->peer = PeerOf(address);
        connection->deadline = Clock::now() + m_limits.headDeadline;
        // The socket is made non-blocking itself rather than relying on what it inherits from the
        // listener.
        SetBlocking(s, false);
        int one = 1;
        // TCP_NODELAY sends small answers and event chunks without Nagle's delay.
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);

        // Over a limit, the oldest connection that has never shown the
        // session and is not being answered makes room; a newcomer sends
        // its head at once, a slow one is the oldest.
        std::size_t open = 0;
        std::size_t fromPeer = 0;
        // Counts open connections overall and from this peer. It runs again after ReadPending,
        // which can close some.
        auto count = [&] {
            open = fromPeer = 0;
            for (auto& other : m_connections) {
                if (other->state == Connection::State::Closed)
                    continue;
                ++open;
                if (other->peer == connection->peer)
                    ++fromPeer;
            }
        };
        count();
        // Closes the lowest-id connection that is not trusted, not Busy and not Closed, limited to
        // this peer when samePeer is set, and reports whether one went.
        auto evict = [&](bool samePeer) {
            Connection* oldest = nullptr;
            for (auto& other : m_connections) {
                if (other->trusted || other->state == Connection::State::Busy ||
                    other->state == Connection::State::Closed || (samePeer && other->peer != connection->peer))
                    continue;
                if (!oldest || other->id < oldest->id)
                    oldest = other.get();
            }
            if (oldest)
                Close(*oldest);
            return oldest != nullptr;
        };
        bool room = true;
        if (fromPeer >= m_limits.maxConnectionsPerPeer || open >= m_limits.maxConnections) {
            // Before anyone is evicted, whatever has come in is read: a page's
            // connection has sent its whole head by now and is then being
            // answered, so it is never the one to go.
            ReadPending();
            count();
        }
        // The per-peer limit is checked first. When both limits are hit, only a connection from
        // the same peer can go, so the newcomer is refused if that peer has none to spare.
        if (fromPeer >= m_limits.maxConnectionsPerPeer)
            room = evict(true);
        else if (open >= m_limits.maxConnections)
            room = evict(false);
        if (!room) {
            LOG_WARN("webview: connection from %s refused: too many open", connection->peer.c_str());
            // The newcomer is closed at once, with no answer.
            CloseSocket(s);
            continue;
        }
        // Added only now, so the newcomer is never a candidate for its own eviction.
        m_connections.push_back(std::move(connection));
    }
}

// Polls head and body readers with a zero timeout. This lets Accept turn requests already sent
// into Busy connections before it picks one to evict.
void PageServer::ReadPending() {
    std::vector<PollFd> fds;
    std::vector<Connection*> polled;
    for (auto& connection : m_connections) {
        if (connection->state != Connection::State::Head && connection->state != Connection::State::Body)
            continue;
        fds.push_back(PollFd{connection->socket, POLLIN, 0});
        polled.push_back(connection.get());
    }
    if (fds.empty() || PollSockets(fds.data(), fds.size(), 0) <= 0)
        return;
    for (std::size_t i = 0; i < polled.size(); ++i) {
        if (fds[i].revents && polled[i]->state != Connection::State::Closed)
            ReadFrom(*polled[i]);
    }
}

void PageServer::ReadFrom(Connection& connection) {
    char buffer[kReadChunk];
    std::size_t want = sizeof buffer;
    // In Body state only the remaining body bytes are read, so a following pipelined request stays
    // in the kernel. Example: bodyLength 100 with 40 buffered reads at most 60.
    if (connection.state == Connection::State::Body) {
        std::size_t need = static_cast<std::size_t>(connection.head.bodyLength);
        want = need > connection.input.size() ? std::min(want, need - connection.input.size()) : 0;
        if (want == 0)
            return;
    }
    int got = static_cast<int>(recv(connection.socket, buffer, static_cast<int>(want), 0));
    // Zero means the peer closed, and any real error closes too; would-block just waits for the
    // next poll.
    if (got == 0 || (got < 0 && !WouldBlock())) {
        Close(connection);
        return;
    }
    if (got < 0)
        return;
    // Input on a lingering connection is counted and dropped, never parsed.
    if (connection.state == Connection::State::Lingering) {
        connection.lingered += static_cast<std::size_t>(got);
        if (connection.lingered > kLingerBytes)
            Close(connection);
        return;
    }
    connection.input.append(buffer, static_cast<std::size_t>(got));
    Process(connection);
}

// Takes whatever is complete in the connection's input: a head (checked,
// then admitted), then its body; a whole request goes to a worker.
void PageServer::Process(Connection& connection) {
    // Runs after each read and again when a connection is returned, since its input may already
    // hold the next request.
    if (connection.state == Connection::State::Head) {
        std::size_t end = connection.input.find("\r\n\r\n");
        if (end == std::string::npos) {
            // Without a complete head, more than maxHeadBytes buffered is refused; less than that
            // waits for more input.
            if (connection.input.size() > m_limits.maxHeadBytes)
                Fail(connection, 431, "request head too large");
            return;
        }
        // A complete head found in a larger buffer is still measured on its own, blank line
        // included.
        if (end + 4 > m_limits.maxHeadBytes) {
            Fail(connection, 431, "request head too large");
            return;
        }
        std::string text = connection.input.substr(0, end + 4);
        // The head is removed from input; whatever follows it, body or next request, stays.
        connection.input.erase(0, end + 4);
        // Never a bare LF or CR: only CRLF ends a line.
        for (std::size_t i = 0; i < text.size(); ++i) {
            // An LF must follow a CR, and a CR must be followed by an LF, so ParseHead's split on
            // CRLF sees every line end.
            if ((text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ||
                (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
                Fail(connection, 400, "bare CR or LF in the request head");
                return;
            }
        }
        RequestHead head;
        std::string version;
        if (const char* why = ParseHead(text, m_limits.maxHeaderCount, head, version)) {
            // Only the header count maps to 431. This relies on ParseHead returning exactly that
            // text.
            Fail(connection, why == std::string("too many header lines") ? 431 : 400, why);
            return;
        }
        int status = 400;
        if (const char* why = CheckFraming(head, status)) {
            Fail(connection, status, why);
            return;
        }
        // The session decides after framing is checked. A refusal is logged here, and Fail gets no
        // reason, so it logs nothing more.
        if (const char* refusal = m_session.Admit(head)) {
            LOG_WARN("webview: refused %s %s: %s", Printable(head.method).c_str(), Printable(head.path).c_str(),
                     refusal);
            connection.head = std::move(head);
            Fail(connection, 403, nullptr);
            return;
        }
        // A launch request (the root with a token) does not mark the connection trusted: its token
        // is checked only later, in Route on a worker.
        const bool launch = head.path == "/" && head.HasParam("token");
        if (!launch)
            connection.trusted = true;  // admitted: it showed the session
        std::string connectionHeader = Lower(head.Header("Connection"));
        // Keep-alive only on HTTP/1.1, and only when the lowered Connection header has no "close"
        // anywhere in it; HTTP/1.0 always closes.
        connection.keepAlive = version == "HTTP/1.1" && connectionHeader.find("close") == std::string::npos;
        connection.head = std::move(head);
        connection.body.clear();
        connection.state = Connection::State::Body;
        // The body deadline starts now. A request with no body falls straight into the next block
        // and is dispatched in this same call.
        connection.deadline = Clock::now() + m_limits.bodyDeadline;
    }
    if (connection.state == Connection::State::Body) {
        std::size_t need = static_cast<std::size_t>(connection.head.bodyLength);
        if (connection.input.size() < need)
            return;
        // Exactly bodyLength bytes are taken. Extra bytes that arrived with the head stay in input
        // for the next request.
        connection.body = connection.input.substr(0, need);
        connection.input.erase(0, need);
        Dispatch(connection);
    }
}

// Answers with status and closes for real: the rest of what the peer sent
// is never parsed as a request.
void PageServer::Fail(Connection& connection, int status, const char* why) {
    if (why)
        LOG_WARN("webview: bad request from %s: %s", connection.peer.c_str(), why);
    // Only 403 says "forbidden"; every other status, 431 and 501 included, says "bad request".
    std::string body = status == 403 ? "forbidden\n" : "bad request\n";
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + ReasonOf(status) +
                      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n\r\n" +
                      body;
    // The socket is fresh for this answer: it fits its send buffer.
    send(connection.socket, out.data(), static_cast<int>(out.size()), kSendFlags);
    Linger(connection);
}

void PageServer::Linger(Connection& connection) {
    // Only the write side is shut, which ends the answer for the peer while reads go on until the
    // linger deadline or byte limit.
    shutdown(connection.socket, kShutWrite);
    connection.state = Connection::State::Lingering;
    connection.input.clear();
    // Frees the buffer, which may have held up to maxHeadBytes.
    connection.input.shrink_to_fit();
    connection.lingered = 0;
    connection.deadline = Clock::now() + kLingerTime;
}

void PageServer::Close(Connection& connection) {
    // Returns at once for a connection already closed, since the loop, Accept's eviction and
    // ReadFrom may each reach the same connection.
    if (connection.state == Connection::State::Closed)
        return;
    CloseSocket(connection.socket);
    connection.socket = kNoSocket;
    connection.state = Connection::State::Closed;
    connection.input.clear();
    connection.input.shrink_to_fit();
}

void PageServer::Dispatch(Connection& connection) {
    // Busy is set before queueing, so the loop stops polling and reading this socket.
    connection.state = Connection::State::Busy;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.push_back(&connection);
    // A worker woken for an earlier task counts as idle until it has taken
    // it: each queued task needs an idle worker of its own.
    if (m_tasks.size() > m_idleWorkers && m_workers.size() < m_limits.maxWorkers)
        m_workers.emplace_back([this] { Work(); });
    m_work.notify_one();
}

void PageServer::Work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Counted under m_mutex while waiting; Dispatch reads it to decide whether to start a
        // thread.
        ++m_idleWorkers;
        m_work.wait(lock, [this] { return !m_tasks.empty() || m_workersEnd; });
        --m_idleWorkers;
        if (m_tasks.empty())
            return;
        Connection* connection = m_tasks.front();
        m_tasks.pop_front();
        // The lock is dropped while serving, so the loop and other workers carry on.
        lock.unlock();
        bool keep = false;
        try {
            // An exception leaves keep false, so the loop closes the connection when it comes
            // back.
            keep = Serve(*connection);
        } catch (const std::exception& e) {
            LOG_ERROR("webview: serving %s failed: %s", Printable(connection->head.path).c_str(), e.what());
        } catch (...) {
            LOG_ERROR("webview: serving %s failed", Printable(connection->head.path).c_str());
        }
        lock.lock();
        // Queued under the lock, then Wake outside it, so the loop takes the connection on its
        // next pass.
        m_returned.emplace_back(connection, keep);
        lock.unlock();
        Wake();
        lock.lock();
    }
}

// On a worker: answers the connection's request; whether the connection
// stays open for another.
bool PageServer::Serve(Connection& connection) {
    // Blocking sends with a send timeout: a stalled peer fails the send after sendTimeout instead
    // of holding the worker forever.
    SetBlocking(connection.socket, true);
    SetSendTimeout(connection.socket, m_limits.sendTimeout);
    // The event stream is answered on its own and never keeps the connection.
    if (connection.head.method == "GET" && connection.head.path == kEventsPath)
        return ServeEvents(connection);
    Answer answer;
    Route(connection, answer);
    const bool head = connection.head.method == "HEAD";
    // A stop in progress closes the connection after this answer, even with keep-alive.
    const bool keep = connection.keepAlive && !answer.close && !m_stopping;
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + ReasonOf(answer.status) + "\r\n";
    if (!answer.contentType.empty())
        out += "Content-Type: " + answer.contentType + "\r\n";
    // Content-Length is the body's size even for HEAD, where the body itself is left out.
    out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    for (const auto& header : answer.headers)
        out += header.first + ": " + header.second + "\r\n";
    out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
           "X-Frame-Options: DENY\r\n";
    out += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!head)
        out += answer.body;
    if (!SendAll(connection.socket, out.data(), out.size()))
        return false;
    return keep;
}

void PageServer::Route(Connection& connection, Answer& answer) {
    const RequestHead& request = connection.head;
    // Every POST goes to ServePost, whatever its path.
    if (request.method == "POST") {
        ServePost(connection, answer);
        return;
    }
    if (request.path == "/" && request.HasParam("token")) {
        std::string target = m_handler.LaunchTarget();
        // A wrong or used token gets 403 and closes the connection.
        if (!m_session.Redeem(request.Param("token"))) {
            LOG_WARN("webview: refused %s %s: wrong or used launch token", Printable(request.method).c_str(),
                     Printable(request.path).c_str());
            answer.status = 403;
            answer.contentType = "text/plain";
            answer.body = "forbidden\n";
            answer.close = true;
            return;
        }
        // The answer's script hands the page its call key and opens the page;
        // a redirect could not (a redirect from the launch file's page would
        // stay "cross-site" and carry no SameSite cookie).
        std::string policy;
        std::string page = m_session.LaunchAnswer(target, policy);
        // An empty page from the session gives 500 with no body.
        if (page.empty()) {
            answer.status = 500;
            return;
        }
        answer.headers.emplace_back("Set-Cookie", m_session.CookieHeader());
        answer.headers.emplace_back("Content-Security-Policy", policy);
        answer.contentType = "text/html; charset=utf-8";
        answer.body = std::move(page);
        return;
    }
    // Paths that begin with kRunPath ask the session for a script; when TakeScript returns false
    // the answer is 404.
    if (request.path.rfind(kRunPath, 0) == 0) {
        std::string script;
        if (!m_session.TakeScript(request.path, script)) {
            answer.status = 404;
            answer.contentType = "text/plain";
            answer.body = "not found\n";
            return;
        }
        answer.contentType = "text/javascript; charset=utf-8";
        answer.body = std::move(script);
        return;
    }
    if (request.path == kRuntimePath) {
        answer.contentType = "text/javascript; charset=utf-8";
        answer.body = m_session.Runtime(m_handler.RuntimeConfig());
        return;
    }
    int status = 500;
    std::string body;
    // Resource gets the raw target, query included. A false is sent as 503, and any status other
    // than 200 is sent with a "not found" body.
    if (!m_handler.Resource(request.target, status, body)) {
        answer.status = 503;
        return;
    }
    if (status != 200) {
        answer.status = status;
        answer.contentType = "text/plain";
        answer.body = "not found\n";
        return;
    }
    std::string mime = MimeOf(request.path);
    // A known extension sets the type through MimeOf. A path with no extension is sniffed instead,
    // and an HTML-looking body becomes text/html.
    if (mime.empty())
        mime = LooksLikeHtml(body) ? "text/html; charset=utf-8" : "application/octet-stream";
    // Every HTML answer, whether typed by extension or sniffed, carries the
    // Content-Security-Policy that the session returns for its body.
    if (mime.rfind("text/html", 0) == 0)
        answer.headers.emplace_back("Content-Security-Policy", m_session.PreparePage(body));
    answer.contentType = mime;
    answer.body = std::move(body);
}

void PageServer::ServePost(Connection& connection, Answer& answer) {
    const RequestHead& request = connection.head;
    Json::Value message;
    std::string error;
    // The shape check runs first and the parser only when it passes, so deep or huge bodies never
    // reach the parser.
    const char* shape = CheckJsonShape(connection.body, m_limits.maxJsonDepth, m_limits.maxJsonValues);
    bool good = !shape && ParseJson(connection.body, m_limits.maxJsonDepth, message, error);
    // For calls, an args array longer than maxCallArguments is refused before the handler sees it.
    if (good && request.path == kCallPath && message["args"].isArray() &&
        message["args"].size() > m_limits.maxCallArguments) {
        good = false;
        error = "too many arguments (" + std::to_string(message["args"].size()) + ")";
    }
    // The raw body is freed before the handler runs; only the parsed message is used from here on.
    connection.body.clear();
    connection.body.shrink_to_fit();
    if (!good) {
        // The detail goes to the log only: nothing of the parser's text
        // reaches the answer.
        LOG_WARN("webview: %s with a bad body: %s", Printable(request.path).c_str(),
                 Printable(shape ? shape : error).c_str());
        answer.status = 400;
        answer.contentType = "text/plain";
        answer.body = "bad request\n";
        return;
    }
    int status = 500;
    std::string body;
    if (!m_handler.Message(request.path, message, status, body)) {
        answer.status = 503;
        return;
    }
    answer.status = status;
    answer.contentType = "application/json";
    // An empty body from the handler is sent as "{}".
    answer.body = body.empty() ? "{}" : body;
}

// The page's event stream: holds its worker for as long as the page lives.
bool PageServer::ServeEvents(Connection& connection) {
    std::string pageId = connection.head.Param("page");
    // A page id that is missing or longer than 64 characters gets 400, and the connection closes.
    if (pageId.empty() || pageId.size() > 64) {
        static const char bad[] =
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
        SendAll(connection.socket, bad, sizeof bad - 1);
        return false;
    }
    static const char head[] =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
        "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
        "X-Frame-Options: DENY\r\nConnection: close\r\n\r\n";
    auto chunk = [&](const std::string& text) {
        // The chunk's size in hex (no %zx: older C runtimes of Windows
        // lack it).
        std::string out;
        // Hex digits are prepended from the lowest, and the out.empty() test makes a size of 0
        // give "0". Example: 300 bytes gives "12c".
        for (std::size_t size = text.size(); size > 0 || out.empty(); size >>= 4)
            out.insert(out.begin(), "0123456789abcdef"[size & 15]);
        out += "\r\n" + text + "\r\n";
        return SendAll(connection.socket, out.data(), out.size());
    };
    std::shared_ptr<EventStreams::Stream> stream = m_streams.Open(pageId, m_limits.maxStreams);
    // Something at once, so that the page (and a test) sees the stream open
    // before any event is due.
    bool alive = SendAll(connection.socket, head, sizeof head - 1) && chunk("retry: 1000\n\n");
    while (alive) {
        std::string out;
        // Next waits up to kHeartbeat. Whatever it returns in out goes as one chunk, and a failed
        // write ends the loop.
        bool end = m_streams.Next(*stream, kHeartbeat, out);
        alive = chunk(out);
        if (end) {
            if (alive)
                SendAll(connection.socket, "0\r\n\r\n", 5);
            break;
        }
    }
    // The stream is closed on every exit from the loop, and returning false closes the connection.
    m_streams.Close(stream);
    return false;
}

}  // namespace wke
