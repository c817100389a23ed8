// The checks every request passes: they are what keeps another user or a
// web site from driving the host's functions.
#include "liveview.h"
#include "rawclient.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>

namespace webviewtest {
namespace {

jsValue WKE_CALL Answer(jsExecState, void*) {
    return jsInt(1);
}

// The canary: a bound function with a side effect (it writes a file) that
// every attack below carries a call of. None of them may reach it.
std::atomic<int> g_canaryCalls{0};

std::filesystem::path CanaryFile() {
    return std::filesystem::temp_directory_path() / "clean-webview-security-canary";
}

jsValue WKE_CALL Canary(jsExecState, void*) {
    ++g_canaryCalls;
    if (FILE* file = std::fopen(CanaryFile().string().c_str(), "w")) {
        std::fputs("called\n", file);
        std::fclose(file);
    }
    return jsInt(1);
}

class WebViewSecurity : public ::testing::Test {
protected:
    void SetUp() override {
        wkeJsBindFunction("securityProbe", Answer, nullptr, 0);
        wkeJsBindFunction("securityCanary", Canary, nullptr, 0);
        std::error_code ignored;
        std::filesystem::remove(CanaryFile(), ignored);
        g_canaryCalls = 0;
        live.pages["secret.txt"] = "secret";
        live.Login();
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove(CanaryFile(), ignored);
    }

public:
    // The canary was never called and its file never written.
    void ExpectCanaryUntouched() const {
        EXPECT_EQ(g_canaryCalls.load(), 0);
        EXPECT_FALSE(std::filesystem::exists(CanaryFile()));
    }
    // The page's own call is answered, within limit; how long it took.
    std::chrono::milliseconds ExpectAnswered(std::chrono::milliseconds limit = std::chrono::seconds(1)) {
        auto start = std::chrono::steady_clock::now();
        Json::Value reply;
        int status = live.Call(ParseJson(R"({"page":"p","name":"securityProbe","args":[]})"), reply);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(status, 200);
        EXPECT_EQ(reply["value"], 1);
        EXPECT_LT(took.count(), limit.count()) << "the page's call took " << took.count() << " ms";
        return took;
    }
    std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(live.port()) + "\r\n"; }
    // The headers of the page's own call, without Content-Length.
    std::string CallHeaders() const {
        return Host() + "Cookie: " + live.cookie() + "\r\nX-Wke-Request: " + live.key() + "\r\nSec-Fetch-Site: same-origin\r\n" +
               "Origin: http://127.0.0.1:" + std::to_string(live.port()) + "\r\nContent-Type: application/json\r\n";
    }
    // A whole, valid request that calls the canary: what an attacker hides
    // in a refused request's body, hoping it is read as the next request.
    std::string CanaryCall() const {
        std::string body = R"({"page":"p","name":"securityCanary","args":[]})";
        return "POST /__wke/call HTTP/1.1\r\n" + CallHeaders() + "Content-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    }
    LiveView live;
};

TEST_F(WebViewSecurity, TheLaunchTokenBuysOneSessionCookie) {
    // SetUp has used the token once already.
    std::string query = live.launchAddress().substr(live.launchAddress().find("/?"));
    auto again = live.Client()->Get(query.c_str());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 403);
    EXPECT_FALSE(again->has_header("Set-Cookie"));

    auto wrong = live.Client()->Get("/?token=00000000000000000000000000000000");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 403);

    // The cookie carries a secret of its own, never the token, and the
    // attributes that keep scripts and other sites away from it.
    std::string token = query.substr(query.find('=') + 1);
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(live.cookie().find(token), std::string::npos);
    EXPECT_EQ(live.cookie().size(), std::string("wke_session=").size() + 32);
}

TEST_F(WebViewSecurity, TheLaunchSetsAStrictHttpOnlyCookieAndOpensThePage) {
    LiveView fresh;
    std::string query = fresh.launchAddress().substr(fresh.launchAddress().find("/?"));
    auto response = fresh.Client()->Get(query.c_str());
    ASSERT_TRUE(response);
    // An answer whose script hands the page its call key, then opens it.
    EXPECT_EQ(response->status, 200);
    EXPECT_NE(response->body.find("/index.html"), std::string::npos) << response->body;
    std::string cookie = response->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
}

struct Case {
    const char* name;
    const char* method;
    const char* path;
    bool cookie;
    httplib::Headers headers;  // on top of (or replacing) the page's own
    std::string body;
    int status;
};

TEST_F(WebViewSecurity, EachCheckRefusesWhatItGuardsAndPassesTheRest) {
    const std::string port = std::to_string(live.port());
    const std::string self = "http://127.0.0.1:" + port;
    const std::string call = R"({"page":"p","name":"securityProbe","args":[]})";
    const std::vector<Case> cases = {
        {"page resource", "GET", "/index.html", true, {}, "", 200},
        {"resource without cookie", "GET", "/index.html", false, {}, "", 403},
        {"resource with a wrong cookie", "GET", "/index.html", false,
         {{"Cookie", "wke_session=0123456789abcdef0123456789abcdef"}}, "", 403},
        {"call", "POST", "/__wke/call", true, {}, call, 200},
        {"call without cookie", "POST", "/__wke/call", false, {}, call, 403},
        {"call without the custom header", "POST", "/__wke/call", true, {{"X-Wke-Request", "0"}}, call, 403},
        {"call by GET", "GET", "/__wke/call", true, {}, "", 403},
        {"report by GET", "GET", "/__wke/report", true, {}, "", 403},
        {"POST to a resource", "POST", "/index.html", true, {}, call, 403},
        {"PUT", "PUT", "/__wke/call", true, {}, call, 403},
        {"Host of another name", "POST", "/__wke/call", true, {{"Host", "evil.example:" + port}}, call, 403},
        {"Host of another port", "POST", "/__wke/call", true,
         {{"Host", "127.0.0.1:" + std::to_string(live.port() + 1)}}, call, 403},
        {"Host localhost", "POST", "/__wke/call", true, {{"Host", "localhost:" + port}}, call, 200},
        {"foreign Origin", "POST", "/__wke/call", true, {{"Origin", "http://evil.example"}}, call, 403},
        {"opaque Origin", "POST", "/__wke/call", true, {{"Origin", "null"}}, call, 403},
        {"Origin of another loopback port", "POST", "/__wke/call", true,
         {{"Origin", "http://127.0.0.1:" + std::to_string(live.port() + 1)}}, call, 403},
        {"cross-site fetch", "GET", "/index.html", true, {{"Sec-Fetch-Site", "cross-site"}}, "", 403},
        {"same-site fetch (another port)", "GET", "/index.html", true, {{"Sec-Fetch-Site", "same-site"}}, "", 403},
        {"direct navigation", "GET", "/index.html", true, {{"Sec-Fetch-Site", "none"}}, "", 200},
        {"declared body over the limit", "POST", "/__wke/call", true, {{"Content-Length", "67108864"}}, call, 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        httplib::Headers headers = {{"X-Wke-Request", live.key()}, {"Origin", self}, {"Sec-Fetch-Site", "same-origin"}};
        if (c.cookie)
            headers.emplace("Cookie", live.cookie());
        for (const auto& header : c.headers) {
            headers.erase(header.first);
            headers.insert(header);
        }
        if (std::string(c.method) == "GET")
            headers.erase("Origin");  // browsers send none on same-origin GETs
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        request.headers = headers;
        request.body = c.body;
        if (!c.body.empty() && !request.has_header("Content-Type"))
            request.set_header("Content-Type", "application/json");
        auto response = live.Client()->send(request);
        ASSERT_TRUE(response) << httplib::to_string(response.error());
        EXPECT_EQ(response->status, c.status) << response->body;
    }
}

TEST_F(WebViewSecurity, ResourcePathsCannotLeaveThePageMap) {
    const char* paths[] = {
        "/../secret.txt",         "/a/../secret.txt",   "/%2e%2e/secret.txt", "/a/%2E%2E/secret.txt",
        "/a/..%2fsecret.txt",     "/a%2F..%2Fsecret.txt", "/a%5c..%5csecret.txt", "/./secret.txt",
        "//secret.txt",           "/a//../secret.txt",  "/secret.txt%00.png",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        auto response = live.Client()->Get(path, {{"Cookie", live.cookie()}});
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 403);
    }
    // The host was never asked for any of them.
    std::lock_guard<std::mutex> lock(live.hooks.mutex);
    EXPECT_TRUE(live.requestedUrls.empty()) << live.requestedUrls.front();
}


// The positive control of the canary: sent as a request of its own, the
// smuggled call does reach it; so a canary left untouched below means the
// server never read the hidden call.
TEST_F(WebViewSecurity, TheCanaryCallWorksWhenSentOnItsOwn) {
    RawConnection connection(live.port());
    ASSERT_TRUE(connection.connected());
    connection.Send(CanaryCall());
    EXPECT_EQ(connection.ReadStatus(5000), 200);
    EXPECT_EQ(g_canaryCalls.load(), 1);
    EXPECT_TRUE(std::filesystem::exists(CanaryFile()));
}

struct RawAttack {
    const char* name;
    std::function<std::string(const WebViewSecurity&)> bytes;  // sent as they are
    int status;                                                // the answer
};

// Desync (request smuggling) and framing: each request is refused, the
// connection is closed for real, and the call hidden after it is never
// read as a request.
TEST_F(WebViewSecurity, RefusedRequestsCloseTheirConnectionAndNothingAfterThemIsRead) {
    using S = const WebViewSecurity&;
    auto post = [](S t, const std::string& extra) {
        return "POST /__wke/call HTTP/1.1\r\n" + t.CallHeaders() + extra;
    };
    const std::vector<RawAttack> attacks = {
        {"refused cross-site POST with a call in its body",
         [&](S t) {
             std::string hidden = t.CanaryCall();
             return "POST /__wke/call HTTP/1.1\r\n" + t.Host() + "Cookie: " + t.live.cookie() +
                    "\r\nX-Wke-Request: " + t.live.key() + "\r\nSec-Fetch-Site: cross-site\r\nContent-Length: " +
                    std::to_string(hidden.size()) + "\r\n\r\n" + hidden;
         },
         403},
        {"POST without the custom header, a call in its body",
         [&](S t) {
             std::string hidden = t.CanaryCall();
             return "POST /__wke/call HTTP/1.1\r\n" + t.Host() + "Cookie: " + t.live.cookie() +
                    "\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n\r\n" + hidden;
         },
         403},
        {"POST over the size limit", [&](S t) { return post(t, "Content-Length: 67108864\r\n\r\n") + t.CanaryCall(); },
         403},
        {"GET with a body",
         [&](S t) {
             std::string hidden = t.CanaryCall();
             return "GET /index.html HTTP/1.1\r\n" + t.Host() + "Cookie: " + t.live.cookie() +
                    "\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n\r\n" + hidden;
         },
         400},
        {"HEAD with a body",
         [&](S t) {
             std::string hidden = t.CanaryCall();
             return "HEAD /index.html HTTP/1.1\r\n" + t.Host() + "Cookie: " + t.live.cookie() +
                    "\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n\r\n" + hidden;
         },
         400},
        {"Content-Length: abc", [&](S t) { return post(t, "Content-Length: abc\r\n\r\n") + t.CanaryCall(); }, 400},
        {"Content-Length with a sign", [&](S t) { return post(t, "Content-Length: +0\r\n\r\n") + t.CanaryCall(); }, 400},
        {"Content-Length in hex", [&](S t) { return post(t, "Content-Length: 0x0\r\n\r\n") + t.CanaryCall(); }, 400},
        {"Content-Length list", [&](S t) { return post(t, "Content-Length: 0, 0\r\n\r\n") + t.CanaryCall(); }, 400},
        {"two Content-Lengths",
         [&](S t) { return post(t, "Content-Length: 0\r\nContent-Length: 0\r\n\r\n") + t.CanaryCall(); }, 400},
        {"Content-Length of 13 digits",
         [&](S t) { return post(t, "Content-Length: 0000000000000\r\n\r\n") + t.CanaryCall(); }, 400},
        {"chunked body hiding a call",
         [&](S t) {
             std::string hidden = t.CanaryCall();
             char size[16];
             std::snprintf(size, sizeof size, "%zx", hidden.size());
             return post(t, "Transfer-Encoding: chunked\r\n\r\n") + size + "\r\n" + hidden + "\r\n0\r\n\r\n";
         },
         501},
        {"Transfer-Encoding and Content-Length",
         [&](S t) { return post(t, "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n") + t.CanaryCall(); },
         501},
        {"Transfer-Encoding on GET",
         [&](S t) {
             return "GET /index.html HTTP/1.1\r\n" + t.Host() + "Cookie: " + t.live.cookie() +
                    "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + t.CanaryCall();
         },
         501},
        {"space before a header's colon",
         [&](S t) { return post(t, "Content-Length : 0\r\n\r\n") + t.CanaryCall(); }, 400},
        {"folded header line",
         [&](S t) { return post(t, "Content-Length: 0\r\nX-Folded: a\r\n b\r\n\r\n") + t.CanaryCall(); }, 400},
        {"bare LF line ends",
         [&](S t) {
             return "POST /__wke/call HTTP/1.1\nHost: 127.0.0.1:" + std::to_string(t.live.port()) +
                    "\r\nContent-Length: 0\r\n\r\n" + t.CanaryCall();
         },
         400},
        {"NUL in a header value",
         [&](S t) {
             static const char nul[] = "X-A: a\0b\r\nContent-Length: 0\r\n\r\n";
             return post(t, std::string(nul, sizeof nul - 1)) + t.CanaryCall();
         },
         400},
        {"POST without a length", [&](S t) { return post(t, "\r\n") + t.CanaryCall(); }, 411},
        {"unknown HTTP version",
         [&](S t) { return "GET /index.html HTTP/1.2\r\n" + t.Host() + "\r\n" + t.CanaryCall(); }, 400},
        {"absolute-form target",
         [&](S t) {
             return "GET http://127.0.0.1:" + std::to_string(t.live.port()) + "/index.html HTTP/1.1\r\n" + t.Host() +
                    "\r\n" + t.CanaryCall();
         },
         400},
        {"two Hosts",
         [&](S t) {
             return "GET /index.html HTTP/1.1\r\n" + t.Host() + "Host: evil.example\r\nCookie: " + t.live.cookie() +
                    "\r\n\r\n" + t.CanaryCall();
         },
         400},
        {"wrong Host, then a pipelined call",
         [&](S t) { return "GET /index.html HTTP/1.1\r\nHost: evil.example\r\n\r\n" + t.CanaryCall(); }, 403},
        {"wrong launch token, then a pipelined call",
         [&](S t) {
             return "GET /?token=00000000000000000000000000000000 HTTP/1.1\r\n" + t.Host() + "\r\n" + t.CanaryCall();
         },
         403},
        {"no session, then a pipelined call",
         [&](S t) { return "GET /index.html HTTP/1.1\r\n" + t.Host() + "\r\n" + t.CanaryCall(); }, 403},
    };
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.name);
        RawConnection connection(live.port());
        ASSERT_TRUE(connection.connected());
        connection.Send(attack.bytes(*this));
        std::string answer;
        EXPECT_EQ(connection.ReadStatus(5000, &answer), attack.status) << answer;
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
        // Closed for real: nothing more is read, and the socket ends.
        EXPECT_TRUE(connection.ClosedWithin(5000));
        ExpectCanaryUntouched();
        ExpectAnswered();
    }
}

// An answer to a bad body says only "bad request": no parser's text in a
// header or the body.
void ExpectPlainBadRequest(const httplib::Result& response) {
    ASSERT_TRUE(response) << httplib::to_string(response.error());
    EXPECT_EQ(response->status, 400);
    EXPECT_EQ(response->body, "bad request\n");
    for (const auto& header : response->headers) {
        const std::string allowed[] = {"Content-Type", "Content-Length", "Cache-Control", "X-Content-Type-Options",
                                       "Referrer-Policy", "X-Frame-Options", "Connection", "Keep-Alive"};
        EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), header.first), std::end(allowed))
            << header.first << ": " << header.second;
    }
}

// Memory without a session (and bounded with one): every way of making the
// server hold data is cut off at a fixed size.
TEST_F(WebViewSecurity, NoRequestMakesTheServerHoldMoreThanItsLimits) {
    const std::uint64_t before = ProcessMemory();
    const std::string line = "X-Pad: " + std::string(8185, 'a') + "\r\n";  // 8 KiB
    struct Flood {
        const char* name;
        std::string head;
        const std::string& repeat;
        int status;
    };
    const std::string tinyHeader = "A: b\r\n";
    const std::string chunk = "1000\r\n" + std::string(4096, 'x') + "\r\n";
    const std::vector<Flood> floods = {
        {"endless 8 KiB header lines", "GET /index.html HTTP/1.1\r\n" + Host(), line, 431},
        {"endless tiny header lines", "GET /index.html HTTP/1.1\r\n" + Host(), tinyHeader, 431},
        {"endless chunked body", "POST /__wke/call HTTP/1.1\r\n" + CallHeaders() + "Transfer-Encoding: chunked\r\n\r\n",
         chunk, 501},
        {"64 MiB body declared, without a session",
         "POST /__wke/call HTTP/1.1\r\n" + Host() + "X-Wke-Request: 1\r\nContent-Length: 67108864\r\n\r\n", chunk,
         403},
    };
    for (const auto& flood : floods) {
        SCOPED_TRACE(flood.name);
        RawConnection connection(live.port());
        ASSERT_TRUE(connection.connected());
        connection.Send(flood.head);
        // Up to 64 MiB; the server stops taking them long before.
        std::size_t sent = 0;
        while (sent < (64u << 20)) {
            std::size_t n = connection.Send(flood.repeat, 1000);
            sent += n;
            if (n < flood.repeat.size())
                break;
        }
        EXPECT_LT(sent, 32u << 20) << "the server took " << sent << " bytes";
        ExpectCanaryUntouched();
        ExpectAnswered();
    }
    // Bodies a session may send: bounded in values, nesting and arguments,
    // refused with a plain "bad request", and never calling.
    auto client = live.Client();
    std::string manyArguments = R"({"page":"p","name":"securityCanary","args":[)";
    for (int i = 0; i < 1500000; ++i)
        manyArguments += i ? ",1" : "1";
    manyArguments += "]}";
    ExpectPlainBadRequest(client->Post("/__wke/call", live.PageHeaders(), manyArguments, "application/json"));
    manyArguments.clear();
    manyArguments.shrink_to_fit();
    std::string someArguments = R"({"page":"p","name":"securityCanary","args":[)";
    for (int i = 0; i < 300; ++i)
        someArguments += i ? ",1" : "1";
    someArguments += "]}";
    ExpectPlainBadRequest(client->Post("/__wke/call", live.PageHeaders(), someArguments, "application/json"));
    std::string deep = R"({"page":"p","name":"securityCanary","args":[)" + std::string(100000, '[') +
                       std::string(100000, ']') + "]}";
    ExpectPlainBadRequest(client->Post("/__wke/call", live.PageHeaders(), deep, "application/json"));
    std::string deepInString = R"({"page":"p","name":"securityCanary","args":[)" + std::string(300, '[') + "\"" +
                               std::string(300, ']') + "\"]}";
    ExpectPlainBadRequest(client->Post("/__wke/call", live.PageHeaders(), deepInString, "application/json"));
    ExpectPlainBadRequest(client->Post("/__wke/call", live.PageHeaders(), "{\"a\":", "application/json"));
    ExpectCanaryUntouched();
    // What a page does send still goes through: a few arguments, some
    // nesting, a large string.
    std::string nested = R"({"$":"a","v":[1]})";
    for (int i = 0; i < 20; ++i)
        nested = R"({"$":"a","v":[)" + nested + "]}";
    std::string fair = R"({"page":"p","name":"securityProbe","args":[1,2,3,")" + std::string(4u << 20, 'x') +
                       "\"," + nested + "]}";
    auto fairResponse = client->Post("/__wke/call", live.PageHeaders(), fair, "application/json");
    ASSERT_TRUE(fairResponse);
    EXPECT_EQ(fairResponse->status, 200) << fairResponse->body;
    fair.clear();
    fair.shrink_to_fit();
    const std::uint64_t after = ProcessMemory();
    EXPECT_LT(after, before + (64u << 20)) << "grew by " << (after - before) / 1024 << " KiB";
    ExpectAnswered();
}

// Slowloris: slow, idle and surplus connections cost the page nothing.
TEST_F(WebViewSecurity, SlowConnectionsAreCutAtTheHeadDeadline) {
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 50; ++i) {
        slow.push_back(std::make_unique<RawConnection>(live.port()));
        ASSERT_TRUE(slow.back()->connected());
        slow.back()->Send("GET /index.html HTTP/1.1\r\n");
    }
    // One byte a connection every 200 ms; the page's calls go on meanwhile.
    auto start = std::chrono::steady_clock::now();
    int round = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(7)) {
        for (auto& connection : slow)
            connection->Send("X", 10);
        if (++round % 5 == 0)
            ExpectAnswered();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The whole head had 5 s: every slow connection is closed by now.
    int closed = 0;
    for (auto& connection : slow)
        closed += connection->ClosedWithin(1000) ? 1 : 0;
    EXPECT_EQ(closed, 50);
    ExpectCanaryUntouched();
}

TEST_F(WebViewSecurity, ConnectionsPerPeerAreLimitedAndTheOldestIdleMakeWay) {
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 80; ++i) {
        idle.push_back(std::make_unique<RawConnection>(live.port()));
        ASSERT_TRUE(idle.back()->connected());
    }
    // A call answered on a connection made after them means the server has
    // taken all 80 in (it takes connections in order), and closed those it
    // let go. No more than the limit (32) stay open, and those are the
    // newest (counted well before the head deadline closes them all).
    ExpectAnswered();
    EXPECT_FALSE(idle.back()->ClosedWithin(10));
    int open = 0;
    for (auto& connection : idle)
        open += connection->ClosedWithin(10) ? 0 : 1;
    EXPECT_LE(open, 32);
    EXPECT_GE(open, 16);

    // With the limit reached, a request whose head and end of stream come
    // together with a newcomer is read while room is made: it is still
    // answered once, by its worker, not cut off under it.
    const std::string launch = "GET /?token=00000000000000000000000000000000 HTTP/1.1\r\n" + Host() + "\r\n";
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        RawConnection request(live.port());
        ASSERT_TRUE(request.connected());
        request.Send(launch);
        request.ShutdownWrite();
        idle.push_back(std::make_unique<RawConnection>(live.port()));
        std::string answer;
        ASSERT_EQ(request.ReadStatus(5000, &answer), 403) << answer;
    }
    ExpectAnswered();
}

#ifndef _WIN32
// A program the host starts (a browser, a file manager) must not inherit the
// server's sockets: it would keep the port and the connections the server
// closed open for as long as it runs.
TEST_F(WebViewSecurity, ProgramsTheHostStartsInheritNoServerSocket) {
    RawConnection connection(live.port());
    ASSERT_TRUE(connection.connected());
    connection.Send("GET /index.html HTTP/1.1\r\n");  // held open in its head
    ExpectAnswered();
    int listening = 0, accepted = 0, wake = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in local{}, peer{};
        socklen_t size = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET)
            continue;
        int type = 0;
        size = sizeof type;
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size);
        size = sizeof peer;
        const bool connected = getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
        int* kind = nullptr;
        if (type == SOCK_STREAM && ntohs(local.sin_port) == live.port())
            kind = connected ? &accepted : &listening;
        else if (type == SOCK_DGRAM && connected && peer.sin_port == local.sin_port &&
                 peer.sin_addr.s_addr == local.sin_addr.s_addr)
            kind = &wake;  // the loop's wake-up, connected to itself
        if (!kind)
            continue;
        ++*kind;
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "socket " << fd << " is inherited";
    }
    EXPECT_EQ(listening, 1);
    EXPECT_GE(accepted, 1);
    EXPECT_GE(wake, 1);
}
#endif

TEST_F(WebViewSecurity, EventStreamsPerSessionAreLimited) {
    std::vector<std::unique_ptr<EventStream>> streams;
    for (int i = 0; i < 8; ++i) {
        streams.push_back(std::make_unique<EventStream>(live, "page" + std::to_string(i)));
        ASSERT_TRUE(streams.back()->WaitOpen());
    }
    // The four oldest made way; the four newest still carry events.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(streams[i]->WaitEnded()) << i;
    ExpectAnswered();
    live.ui().Run([&] { wkeRunJSW(live.view(), L"1"); });
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ(streams[i]->WaitEvents(1).size(), 1u) << i;
}

// A stream holds its worker for as long as the page lives: a request read
// together with it gets a worker of its own, not a place in the queue behind
// it. Each round is a fresh view, whose one worker is idle after the launch.
TEST_F(WebViewSecurity, ARequestReadWithAnEventStreamIsNotQueuedBehindIt) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        LiveView fresh;
        fresh.Login();
        const std::string host = "Host: 127.0.0.1:" + std::to_string(fresh.port()) + "\r\nCookie: " + fresh.cookie() +
                                 "\r\nX-Wke-Request: " + fresh.key() + "\r\n";
        RawConnection stream(fresh.port()), request(fresh.port());
        ASSERT_TRUE(stream.connected() && request.connected());
        stream.Send("GET /__wke/events?page=p HTTP/1.1\r\n" + host + "\r\n");
        request.Send("GET /__wke/runtime.js HTTP/1.1\r\n" + host + "\r\n");
        std::string answer;
        ASSERT_EQ(request.ReadStatus(5000, &answer), 200) << answer;
    }
}

// The whole promise at once: while 50 slow connections and a header flood run,
// the page's calls are answered within a second and the program grows by
// less than 16 MiB (bench/page_server_bench.cpp times it precisely).
TEST_F(WebViewSecurity, CallsStayAnsweredAndMemoryBoundedUnderSlowConnectionsAndAHeaderFlood) {
    ExpectAnswered();
    const std::uint64_t before = ProcessMemory();
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> flooded{0};
    std::thread slowloris([&] {
        std::vector<std::unique_ptr<RawConnection>> slow;
        while (!stop) {
            // Cut ones are replaced: always 50 slow connections.
            slow.erase(std::remove_if(slow.begin(), slow.end(),
                                      [](const std::unique_ptr<RawConnection>& c) { return !c->connected(); }),
                       slow.end());
            while (slow.size() < 50) {
                slow.push_back(std::make_unique<RawConnection>(live.port()));
                slow.back()->Send("GET /index.html HTTP/1.1\r\n", 10);
            }
            for (auto& connection : slow) {
                if (connection->Send("X", 10) == 0)
                    connection = std::make_unique<RawConnection>(live.port());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::thread flood([&] {
        const std::string line = "X-Pad: " + std::string(8185, 'a') + "\r\n";
        while (!stop) {
            RawConnection connection(live.port());
            connection.Send("GET /index.html HTTP/1.1\r\n" + Host(), 100);
            for (int i = 0; i < 1024 && !stop; ++i) {
                std::size_t n = connection.Send(line, 100);
                flooded += n;
                if (n < line.size())
                    break;
            }
        }
    });
    std::chrono::milliseconds slowest{0};
    std::uint64_t peak = before;
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(8)) {
        slowest = std::max(slowest, ExpectAnswered());
        peak = std::max(peak, ProcessMemory());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop = true;
    slowloris.join();
    flood.join();
    EXPECT_LT(peak - before, 16u << 20) << "grew by " << (peak - before) / 1024 << " KiB";
    std::printf("slowest call %lld ms, growth %llu KiB, %llu flood bytes sent\n",
                static_cast<long long>(slowest.count()), static_cast<unsigned long long>((peak - before) / 1024),
                static_cast<unsigned long long>(flooded.load()));
    ExpectCanaryUntouched();
}

}  // namespace
}  // namespace webviewtest
