// A plain TCP client for the attacks on the page server: it sends exactly
// the bytes a test gives it (no HTTP library to tidy them), reads what comes
// back, and tells whether the server closed the connection. Also the
// process's memory, for the limits that bound it.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#ifndef PSAPI_VERSION
#define PSAPI_VERSION 2
#endif
#include <windows.h>
#include <psapi.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace webviewtest {

#ifdef _WIN32
using RawSocket = SOCKET;
inline const RawSocket kNoRawSocket = INVALID_SOCKET;
inline int RawClose(RawSocket s) { return closesocket(s); }
inline int RawPoll(RawSocket s, short events, int ms) {
    WSAPOLLFD fd{s, events, 0};
    return WSAPoll(&fd, 1, ms) > 0 ? fd.revents : 0;
}
constexpr int kRawSendFlags = 0;
#else
using RawSocket = int;
inline const RawSocket kNoRawSocket = -1;
inline int RawClose(RawSocket s) { return close(s); }
inline int RawPoll(RawSocket s, short events, int ms) {
    pollfd fd{s, events, 0};
    return poll(&fd, 1, ms) > 0 ? fd.revents : 0;
}
constexpr int kRawSendFlags = MSG_NOSIGNAL;
#endif

// The process's resident (Windows: private) memory in bytes.
inline std::uint64_t ProcessMemory() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS_EX counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
    return counters.WorkingSetSize;
#else
    long pages = 0, resident = 0;
    if (FILE* file = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(file);
    }
    return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
#endif
}

class RawConnection {
public:
    explicit RawConnection(int port) {
#ifdef _WIN32
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#endif
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (m_socket == kNoRawSocket)
            return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<unsigned short>(port));
        if (connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            RawClose(m_socket);
            m_socket = kNoRawSocket;
            return;
        }
        int one = 1;
        setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    }
    ~RawConnection() {
        if (m_socket != kNoRawSocket)
            RawClose(m_socket);
#ifdef _WIN32
        WSACleanup();
#endif
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return m_socket != kNoRawSocket; }

    // Ends what this side sends (the server reads an end of stream).
    void ShutdownWrite() {
#ifdef _WIN32
        shutdown(m_socket, SD_SEND);
#else
        shutdown(m_socket, SHUT_WR);
#endif
    }

    // Sends all of data unless the server stops taking it (closed, or no
    // room for ms): what was sent.
    std::size_t Send(const std::string& data, int ms = 2000) {
        std::size_t sent = 0;
        while (m_socket != kNoRawSocket && sent < data.size()) {
            if (!(RawPoll(m_socket, POLLOUT, ms) & POLLOUT))
                break;
            int chunk = static_cast<int>(std::min<std::size_t>(data.size() - sent, 64 * 1024));
            int n = static_cast<int>(send(m_socket, data.data() + sent, chunk, kRawSendFlags));
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        return sent;
    }

    // Reads for up to ms: whatever came, and whether the server closed the
    // connection (an end of stream or a reset) by then.
    std::string Read(int ms, bool* closed = nullptr) {
        std::string out;
        bool ended = false;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (m_socket != kNoRawSocket) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0)
                break;
            if (!RawPoll(m_socket, POLLIN, static_cast<int>(left)))
                break;
            char buffer[16384];
            int n = static_cast<int>(recv(m_socket, buffer, sizeof buffer, 0));
            if (n <= 0) {
                ended = true;
                break;
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
        if (closed)
            *closed = ended;
        return out;
    }

    // Reads one answer's head (and as much as came within ms); its status,
    // or 0 when none came.
    int ReadStatus(int ms, std::string* text = nullptr) {
        std::string got;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
            bool closed = false;
            got += Read(50, &closed);
            if (closed)
                break;
        }
        if (text)
            *text = got;
        if (got.rfind("HTTP/1.1 ", 0) != 0 || got.size() < 12)
            return 0;
        return std::atoi(got.c_str() + 9);
    }

    // Whether the server closes the connection within ms (what it sends
    // meanwhile is dropped).
    bool ClosedWithin(int ms) {
        bool closed = false;
        Read(ms, &closed);
        return closed;
    }

private:
    RawSocket m_socket = kNoRawSocket;
};

// The call key in a launch answer ("key":"..." in its script); empty if none.
inline std::string LaunchKey(const std::string& launchAnswer) {
    const std::string marker = "\"key\":\"";
    std::size_t at = launchAnswer.find(marker);
    if (at == std::string::npos)
        return {};
    at += marker.size();
    return launchAnswer.substr(at, launchAnswer.find('"', at) - at);
}

}  // namespace webviewtest
