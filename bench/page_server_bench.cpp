// The page server under attack, timed: how fast the page's own calls are
// answered, and how much the program grows, while slow, idle and flooding
// connections run against the same server. Each scenario runs for a few
// seconds on a fresh view; the page's call goes on a new connection each
// time (the worst case: an open keep-alive connection is never evicted).
//
//   page_server_bench [SECONDS]      (scripts/bench runs it: BENCH_ONLY=server)
//
// It uses only the library's public API, so the same file times another
// build of the library (the old cpp-httplib server, for one).
#include "fendrel/uiqueue.h"
#include "uithread.h"
#include "unit/webview/rawclient.h"
#include "wke.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace webviewtest;
using Clock = std::chrono::steady_clock;

namespace {

jsValue WKE_CALL Answer(jsExecState, void*) {
    return jsInt(1);
}

bool WKE_CALL Serve(wkeWebView, void*, const char* url, wkeNetJob job) {
    static const char page[] = "<!DOCTYPE html><html><head></head><body>page</body></html>";
    if (std::string(url).find("/index.html") != std::string::npos)
        wkeNetSetData(job, const_cast<char*>(page), sizeof page - 1);
    return false;
}

struct View {
    testutil::UiThread ui;
    wkeWebView view = nullptr;
    int port = 0;
    std::string cookie;
    std::string key;  // the call key, sent as X-Wke-Request

    View() {
        ui.Run([this] {
            wkeSettings settings{nullptr, 1};
            wkeInitializeEx(&settings);
            wkeJsBindFunction("benchProbe", Answer, nullptr, 0);
            view = wkeCreateWebWindow(WKE_WINDOW_TYPE_CONTROL, nullptr, 0, 0, 800, 600);
            wkeOnLoadUrlBegin(view, Serve, nullptr);
            wkeLoadURL(view, "http://bench.local/index.html");
            std::string launch = wkeGetLaunchAddress(view);
            port = std::atoi(launch.c_str() + launch.find(':', 7) + 1);
            std::string query = launch.substr(launch.find("/?"));
            RawConnection connection(port);
            connection.Send("GET " + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
            std::string answer;
            connection.ReadStatus(5000, &answer);
            // The key is in the answer's body, which may come after its head.
            bool closed = false;
            for (int wait = 0; LaunchKey(answer).empty() && !closed && wait < 10; ++wait)
                answer += connection.Read(500, &closed);
            std::size_t at = answer.find("wke_session=");
            cookie = at == std::string::npos ? "" : answer.substr(at, answer.find(';', at) - at);
            key = LaunchKey(answer);
        });
    }
    ~View() {
        ui.Run([this] { wkeDestroyWebView(view); });
    }

    std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

    // The page's call on a new connection: its time in ms, or -1 when it
    // failed.
    double Call() const {
        const std::string body = R"({"page":"p","name":"benchProbe","args":[]})";
        auto start = Clock::now();
        RawConnection connection(port);
        connection.Send("POST /__wke/call HTTP/1.1\r\n" + Host() + "Cookie: " + cookie + "\r\nX-Wke-Request: " + key +
                        "\r\nSec-Fetch-Site: same-origin\r\nContent-Type: application/json\r\n"
                        "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        int status = connection.ReadStatus(10000);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        return status == 200 ? ms : -1;
    }
};

// Attackers run on threads of their own until stopped.
struct Attack {
    const char* name;
    std::vector<std::function<void(const View&, std::atomic<bool>&)>> threads;
};

void Slow(const View& view, std::atomic<bool>& stop, int count, bool sendBytes) {
    std::vector<std::unique_ptr<RawConnection>> slow;
    auto open = [&] {
        auto connection = std::make_unique<RawConnection>(view.port);
        if (sendBytes)
            connection->Send("GET /index.html HTTP/1.1\r\n", 10);
        return connection;
    };
    while (!stop) {
        while (static_cast<int>(slow.size()) < count)
            slow.push_back(open());
        for (auto& connection : slow) {
            // One byte a second each; one that was cut is replaced.
            if (sendBytes ? connection->Send("X", 10) == 0 : connection->ClosedWithin(0))
                connection = open();
        }
        for (int i = 0; i < 10 && !stop; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void HeaderFlood(const View& view, std::atomic<bool>& stop) {
    const std::string line = "X-Pad: " + std::string(8185, 'a') + "\r\n";
    while (!stop) {
        RawConnection connection(view.port);
        connection.Send("GET /index.html HTTP/1.1\r\n" + view.Host(), 100);
        for (int i = 0; i < 8192 && !stop; ++i) {  // 64 MiB a connection at most
            if (connection.Send(line, 100) < line.size())
                break;
        }
    }
}

void ChunkedFlood(const View& view, std::atomic<bool>& stop) {
    const std::string chunk = "1000\r\n" + std::string(4096, 'x') + "\r\n";
    while (!stop) {
        RawConnection connection(view.port);
        connection.Send("POST /__wke/call HTTP/1.1\r\n" + view.Host() + "Cookie: " + view.cookie + "\r\nX-Wke-Request: " + view.key +
                            "\r\nTransfer-Encoding: chunked\r\n\r\n",
                        100);
        for (int i = 0; i < 12288 && !stop; ++i) {  // 48 MiB a connection at most
            if (connection.Send(chunk, 100) < chunk.size())
                break;
        }
    }
}

void ManyArguments(const View& view, std::atomic<bool>& stop) {
    std::string body = R"({"page":"p","name":"benchProbe","args":[)";
    for (int i = 0; i < 1500000; ++i)
        body += i ? ",1" : "1";
    body += "]}";
    while (!stop) {
        RawConnection connection(view.port);
        connection.Send("POST /__wke/call HTTP/1.1\r\n" + view.Host() + "Cookie: " + view.cookie + "\r\nX-Wke-Request: " + view.key +
                        "\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);
        connection.ReadStatus(10000);
    }
}

bool Run(const Attack& attack, int seconds) {
    View view;
    if (view.cookie.empty() || view.key.empty()) {
        std::printf("%-28s no session\n", attack.name);
        return false;
    }
    for (int i = 0; i < 5; ++i) {
        if (view.Call() < 0) {  // warm; a quiet server must answer
            std::printf("%-28s the page's call fails without an attack\n", attack.name);
            return false;
        }
    }
    const std::uint64_t before = ProcessMemory();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (const auto& body : attack.threads)
        threads.emplace_back([&, body] { body(view, stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // under way
    std::vector<double> times;
    int failed = 0;
    std::uint64_t peak = before;
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        double ms = view.Call();
        if (ms < 0)
            ++failed;
        else
            times.push_back(ms);
        peak = std::max(peak, ProcessMemory());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    for (auto& thread : threads)
        thread.join();
    std::sort(times.begin(), times.end());
    auto at = [&](double q) { return times.empty() ? -1.0 : times[static_cast<std::size_t>(q * (times.size() - 1))]; };
    std::printf("%-28s %6zu %6d %9.2f %9.2f %9.2f %10.0f\n", attack.name, times.size(), failed, at(0.5), at(0.95),
                times.empty() ? -1.0 : times.back(), (peak > before ? peak - before : 0) / 1024.0);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    auto slow = [](const View& view, std::atomic<bool>& stop) { Slow(view, stop, 50, true); };
    auto idle = [](const View& view, std::atomic<bool>& stop) { Slow(view, stop, 50, false); };
    const std::vector<Attack> attacks = {
        {"none", {}},
        {"50 idle connections", {idle}},
        {"50 slow connections", {slow}},
        {"header flood", {HeaderFlood}},
        {"50 slow + header flood", {slow, HeaderFlood}},
        {"chunked body flood", {ChunkedFlood}},
        {"1.5M-argument calls", {ManyArguments}},
    };
    std::printf("page's call on a new connection, %d s per scenario; %u cores\n", seconds,
                std::thread::hardware_concurrency());
    std::printf("%-28s %6s %6s %9s %9s %9s %10s\n", "attack", "calls", "failed", "p50 ms", "p95 ms", "max ms",
                "growth KiB");
    bool ran = true;
    for (const auto& attack : attacks)
        ran = Run(attack, seconds) && ran;
    return ran ? 0 : 1;
}
