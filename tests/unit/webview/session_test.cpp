// How a page gets its session and what the session is: the private launch
// file that forwards the one-use token, the call key that every call and
// event stream carries beside the cookie, script of the host served as a
// one-time file under a policy without inline script or eval, and another
// local user who gets none of it.
#include "liveview.h"
#include "testutil.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <aclapi.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace webviewtest {
namespace {

jsValue WKE_CALL Answer(jsExecState, void*) {
    return jsInt(7);
}

std::string LaunchFileOf(LiveView& live) {
    std::string path;
    live.ui().Run([&] { path = wkeGetLaunchFile(live.view()); });
    return path;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void SetVariable(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Restores an environment variable at the end of a test.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : m_name(name), m_value(Variable(name)) {}
    ~SavedVariable() { SetVariable(m_name, m_value); }

private:
    const char* m_name;
    std::string m_value;
};

using testutil::UnderWine;

// Who may do what with the launch file: only the user, nobody else at all.
void ExpectOnlyTheUserCanRead(const std::string& path) {
#if defined(_WIN32)
    // Wine 8 keeps no access list for the file: it reports one made from
    // the Unix mode (measured: 0775, SYSTEM, the user and Everyone).
    if (UnderWine())
        return;
#else
    struct stat file;
    ASSERT_EQ(lstat(path.c_str(), &file), 0) << path;
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 07777, 0600u) << path;
    EXPECT_EQ(file.st_uid, geteuid());
    struct stat folder;
    ASSERT_EQ(stat(fs::path(path).parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 077, 0u) << "the folder lets others in: " << path;
    EXPECT_EQ(folder.st_uid, geteuid());
#endif
}

// The launch file holds no more than a page that forwards the token; it
// goes once the token is used, or with the view when it never was. (Under
// Wine the access list is not checked: WebViewLaunchFile.AccessListUnderWine.)
TEST(WebViewLaunchFile, OnlyTheUserReadsItAndItGoesWhenUsedOrWithTheView) {
    for (bool redeem : {true, false}) {
        SCOPED_TRACE(redeem ? "token used" : "view destroyed");
        LiveView live;
        const std::string path = LaunchFileOf(live);
        ASSERT_FALSE(path.empty());
        ExpectOnlyTheUserCanRead(path);
        const std::string page = ReadAll(path);
        EXPECT_NE(page.find(live.launchAddress()), std::string::npos) << page;
        if (redeem) {
            live.Login();
            EXPECT_FALSE(fs::exists(fs::u8path(path)));
            EXPECT_EQ(LaunchFileOf(live), "");
        } else {
            live.DestroyView();
            EXPECT_FALSE(fs::exists(fs::u8path(path)));
        }
        // A folder made for the file goes with it.
        const fs::path folder = fs::u8path(path).parent_path();
        if (folder.filename().string().rfind("clean-launch-", 0) == 0) {
            EXPECT_FALSE(fs::exists(folder)) << folder;
        }
    }
}

#if defined(_WIN32)
TEST(WebViewLaunchFile, AccessListUnderWine) {
    if (!UnderWine())
        GTEST_SKIP() << "checked by OnlyTheUserReadsItAndItGoesWhenUsedOrWithTheView on Windows";
    GTEST_SKIP() << "Wine 8 keeps no access list for files (it reports one made from the Unix mode, which "
                    "lets everyone read): the launch file is private to the user only on Windows itself";
}
#endif

#if !defined(_WIN32)
// $XDG_RUNTIME_DIR holds the file only when it is a folder of the user's
// that nobody else may enter; otherwise a new private folder does.
TEST(WebViewLaunchFile, ARuntimeFolderOthersCanEnterIsNotUsed) {
    SavedVariable saved("XDG_RUNTIME_DIR");
    testutil::TempDir dir;
    const fs::path privateDir = dir.path() / "private", openDir = dir.path() / "open";
    fs::create_directories(privateDir);
    fs::create_directories(openDir);
    chmod(privateDir.c_str(), 0700);
    chmod(openDir.c_str(), 0777);
    struct Case {
        std::string runtime;
        bool used;
    };
    const Case cases[] = {{privateDir.string(), true}, {openDir.string(), false}, {"", false}, {"relative", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("XDG_RUNTIME_DIR=" + c.runtime);
        SetVariable("XDG_RUNTIME_DIR", c.runtime);
        LiveView live;
        const std::string path = LaunchFileOf(live);
        ASSERT_FALSE(path.empty());
        ExpectOnlyTheUserCanRead(path);
        EXPECT_EQ(fs::path(path).parent_path() == privateDir, c.used) << path;
        if (!c.used) {
            EXPECT_EQ(fs::path(path).parent_path().filename().string().rfind("clean-launch-", 0), 0u) << path;
        }
    }
}
#endif

class WebViewSession : public ::testing::Test {
protected:
    void SetUp() override {
        wkeJsBindFunction("sessionProbe", Answer, nullptr, 0);
        live.Login();
    }
    int Post(const httplib::Headers& headers) {
        auto response = live.Client()->Post("/__wke/call", headers, R"({"page":"p","name":"sessionProbe","args":[]})",
                                            "application/json");
        return response ? response->status : -1;
    }
    int OpenEvents(const httplib::Headers& headers) {
        // Read only the head: a stream that is let in never ends by itself.
        int status = -1;
        live.Client()->Get(
            "/__wke/events?page=s", headers,
            [&](const httplib::Response& response) {
                status = response.status;
                return response.status == 200;
            },
            [](const char*, std::size_t) { return false; });
        return status;
    }
    LiveView live;
};

// The cookie alone opens nothing that acts: every call and the event stream
// need the call key in the custom header, and the key is in no page,
// runtime or header that the cookie can fetch, only in the launch answer.
TEST_F(WebViewSession, CallsAndEventsNeedTheCallKeyBesideTheCookie) {
    LiveView other;
    other.Login();
    ASSERT_NE(other.key(), live.key());
    const std::string origin = "http://127.0.0.1:" + std::to_string(live.port());
    auto headers = [&](const std::string& cookie, const std::string* key) {
        httplib::Headers out = {{"Sec-Fetch-Site", "same-origin"}, {"Origin", origin}};
        if (!cookie.empty())
            out.emplace("Cookie", cookie);
        if (key)
            out.emplace("X-Wke-Request", *key);
        return out;
    };
    const std::string one = "1", empty, upper = [&] {
        std::string text = live.key();
        for (char& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }();
    struct Case {
        const char* name;
        httplib::Headers headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"cookie and key", headers(live.cookie(), &live.key()), 200},
        {"cookie without the header", headers(live.cookie(), nullptr), 403},
        {"cookie with the old constant", headers(live.cookie(), &one), 403},
        {"cookie with an empty key", headers(live.cookie(), &empty), 403},
        {"cookie with the key in capitals", headers(live.cookie(), &upper), 403},
        {"cookie with another view's key", headers(live.cookie(), &other.key()), 403},
        {"key without the cookie", headers("", &live.key()), 403},
        {"key with another view's cookie", headers(other.cookie(), &live.key()), 403},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Post(c.headers), c.status) << c.name << " (call)";
        EXPECT_EQ(OpenEvents(c.headers), c.status) << c.name << " (event stream)";
    }
    for (const char* path : {"/index.html", "/__wke/runtime.js"}) {
        auto response = live.Client()->Get(path, headers(live.cookie(), nullptr));
        ASSERT_TRUE(response) << path;
        EXPECT_EQ(response->status, 200) << path;
        EXPECT_EQ(response->body.find(live.key()), std::string::npos) << path;
        for (const auto& header : response->headers)
            EXPECT_EQ(header.second.find(live.key()), std::string::npos) << path << ": " << header.first;
    }
    EXPECT_EQ(live.cookie().find(live.key()), std::string::npos);
}

// The launch answer is the key's only way out: the cookie, the key in a
// script that only a nonce of this answer allows, and nothing cached.
TEST(WebViewLaunchAnswer, CarriesTheKeyInAScriptOnlyItsNonceAllows) {
    LiveView live;
    std::string query = live.launchAddress().substr(live.launchAddress().find("/?"));
    auto response = live.Client()->Get(query.c_str());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(LaunchKey(response->body).size(), 32u) << response->body;
    EXPECT_NE(response->get_header_value("Set-Cookie").find("HttpOnly"), std::string::npos);
    EXPECT_EQ(response->get_header_value("Cache-Control"), "no-store");
    const std::string policy = response->get_header_value("Content-Security-Policy");
    EXPECT_EQ(policy.find("unsafe-"), std::string::npos) << policy;
    const std::size_t nonce = policy.find("'nonce-");
    ASSERT_NE(nonce, std::string::npos) << policy;
    const std::string value = policy.substr(nonce + 7, policy.find('\'', nonce + 7) - nonce - 7);
    EXPECT_GE(value.size(), 16u);
    EXPECT_NE(response->body.find("nonce=\"" + value + "\""), std::string::npos) << response->body;
    // The page's address is in the script as a string, so that a page path
    // cannot end the script early.
    EXPECT_NE(response->body.find("\"/index.html\""), std::string::npos) << response->body;
}

// Pages get a policy without inline script, eval or inline style.
TEST_F(WebViewSession, PagesGetAPolicyWithoutInlineScriptOrEval) {
    auto response = live.Client()->Get("/index.html", live.PageHeaders());
    ASSERT_TRUE(response);
    const std::string policy = response->get_header_value("Content-Security-Policy");
    EXPECT_EQ(policy.find("unsafe-"), std::string::npos) << policy;
    EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy;
    EXPECT_NE(policy.find("style-src 'self';"), std::string::npos) << policy;
}

// wkeRunJSW's text goes out as a script file under a one-time id that only
// the event stream names: served once, to the session only.
TEST_F(WebViewSession, HostScriptIsServedOnceUnderItsIdToTheSessionOnly) {
    EventStream stream(live, "p1");
    ASSERT_TRUE(stream.WaitOpen());
    live.ui().Run([&] { wkeRunJSW(live.view(), L"window.ranByHost = 1;"); });
    std::vector<Json::Value> events = stream.WaitEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["t"], "run");
    EXPECT_FALSE(events[0].isMember("s")) << "the text itself is not in the event";
    const std::string id = events[0]["id"].asString();
    ASSERT_GE(id.size(), 32u);
    const std::string path = "/__wke/run/" + id;
    auto withoutCookie = live.Client()->Get(path.c_str(), {{"Sec-Fetch-Site", "same-origin"}});
    ASSERT_TRUE(withoutCookie);
    EXPECT_EQ(withoutCookie->status, 403);
    auto first = live.Client()->Get(path.c_str(), live.PageHeaders());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, "window.ranByHost = 1;");
    EXPECT_EQ(first->get_header_value("Content-Type").rfind("text/javascript", 0), 0u);
    auto again = live.Client()->Get(path.c_str(), live.PageHeaders());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 404);
    auto guessed = live.Client()->Get("/__wke/run/00000000000000000000000000000000", live.PageHeaders());
    ASSERT_TRUE(guessed);
    EXPECT_EQ(guessed->status, 404);
}

#if !defined(_WIN32)
// Another local user (nobody) with the usual tools: reads the launch file,
// scans every process's command line for a token (the browser's included)
// and tries each one it finds. It must see the browser yet learn nothing,
// and the server must answer it only with refusals.
TEST(WebViewOtherUser, AnotherLocalUserGetsNoSession) {
    if (geteuid() != 0)
        GTEST_SKIP() << "running the attacker as another user (nobody) needs root";
    for (const char* tool : {"/usr/bin/setpriv", "/usr/bin/curl"}) {
        if (access(tool, X_OK) != 0)
            GTEST_SKIP() << tool << " is not installed";
    }
    SavedVariable savedRuntime("XDG_RUNTIME_DIR"), savedDisplay("DISPLAY"), savedNoBrowser("CLEAN_NO_BROWSER");
    testutil::TempDir dir;
    chmod(dir.path().c_str(), 0755);  // the attacker may look in, as in /tmp
    const fs::path runtime = dir.path() / "runtime";
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    SetVariable("XDG_RUNTIME_DIR", runtime.string());
    // A browser that notes its arguments and stays a while, so that its
    // command line is there to be read.
    const fs::path browser = dir.path() / "browser", arguments = dir.path() / "arguments";
    testutil::WriteBytes(browser, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + arguments.string() + ".part\nmv " +
                                      arguments.string() + ".part " + arguments.string() + "\nsleep 10\n");
    chmod(browser.c_str(), 0755);
    SetVariable("DISPLAY", ":97");
    SetVariable("CLEAN_NO_BROWSER", "");

    UiThread ui;
    wkeWebView view = nullptr;
    std::string launchAddress, launchFile;
    const std::string browserPath = browser.string();
    ui.Run([&] {
        wkeSettings settings{browserPath.c_str(), 0};
        wkeInitializeEx(&settings);
        view = wkeCreateWebWindow(WKE_WINDOW_TYPE_CONTROL, nullptr, 0, 0, 800, 600);
        if (!view)
            return;
        wkeLoadURL(view, "http://clean.local/index.html");
        wkeShowWindow(view, true);
        launchAddress = wkeGetLaunchAddress(view);
        launchFile = wkeGetLaunchFile(view);
    });
    ASSERT_NE(view, nullptr);
    // The browser got the launch file and nothing secret.
    Signal wait;
    ASSERT_TRUE(wait.WaitFor([&] { return fs::exists(arguments); }));
    const std::string given = testutil::ReadBytes(arguments);
    EXPECT_NE(given.find(launchFile), std::string::npos) << given;
    EXPECT_EQ(given.find("token="), std::string::npos) << given;

    BridgeClient user(launchAddress);
    const std::string port = std::to_string(user.port());
    const std::string attack = R"sh(
port=$1; file=$2
cat "$file" >/dev/null 2>&1 && echo "read the launch file"
for f in /proc/[0-9]*/cmdline; do
    tr '\0' ' ' < "$f" 2>/dev/null | grep -q clean-launch && echo "saw the browser"
done
found=$( (cat "$file" 2>/dev/null; for f in /proc/[0-9]*/cmdline /proc/[0-9]*/environ; do
    tr '\0' '\n' < "$f" 2>/dev/null; done) | grep -o 'token=[0-9a-f]\{32\}' | sort -u)
for t in $found; do
    curl -s -o /dev/null -D - "http://127.0.0.1:$port/?$t" | grep -qi '^set-cookie' && echo "got a session"
done
echo "server answered $(curl -s -o /dev/null -w '%{http_code}' -H "Host: 127.0.0.1:$port" \
    "http://127.0.0.1:$port/index.html")"
)sh";
    const fs::path script = dir.path() / "attack.sh", report = dir.path() / "report.txt";
    testutil::WriteBytes(script, attack);
    chmod(script.c_str(), 0644);
    const std::string command = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sh " +
                                script.string() + " " + port + " " + launchFile + " > " + report.string() + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string seen = testutil::ReadBytes(report);
    EXPECT_NE(seen.find("saw the browser"), std::string::npos) << "the attacker did not see the browser:\n" << seen;
    EXPECT_NE(seen.find("server answered 403"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("read the launch file"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("got a session"), std::string::npos) << seen;

    // The user still gets the session the attacker could not.
    user.Login();
    EXPECT_FALSE(fs::exists(launchFile));
    ui.Run([&] { wkeDestroyWebView(view); });
}
#endif

}  // namespace
}  // namespace webviewtest
