#include "session.h"

#include "runtime.h"
#include "system.h"
#include "text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace wke {
namespace {

// Script and style come only from this server's files: no inline script,
// handler or style attribute, no eval, so that text injected into a page
// cannot become script that drives the host's functions. Script of the host
// (wkeRunJSW) is served as a file too (KeepScript). Nothing is loaded from
// or sent to anywhere but this server, and no other site can frame the page.
const char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self'; "
    "img-src 'self' data: blob:; font-src 'self' data:; media-src 'self' blob:; connect-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

std::string Hex(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// The runtime goes first in <head>, before any page script, so that the
// bound functions exist when the page's own scripts run.
std::string InjectRuntime(const std::string& html) {
    static const std::string tag = std::string("<script src=\"") + kRuntimePath + "\"></script>";
    std::string lower = Lower(html);
    for (const char* opener : {"<head", "<html"}) {
        std::size_t at = lower.find(opener);
        while (at != std::string::npos) {
            char next = at + std::strlen(opener) < lower.size() ? lower[at + std::strlen(opener)] : '\0';
            if (next == '>' || std::isspace(static_cast<unsigned char>(next))) {
                std::size_t close = lower.find('>', at);
                if (close == std::string::npos)
                    break;
                return html.substr(0, close + 1) + tag + html.substr(close + 1);
            }
            at = lower.find(opener, at + 1);
        }
    }
    std::size_t doctype = lower.find("<!doctype");
    if (doctype != std::string::npos) {
        std::size_t close = lower.find('>', doctype);
        if (close != std::string::npos)
            return html.substr(0, close + 1) + tag + html.substr(close + 1);
    }
    return tag + html;
}

// Host scripts that no page has fetched are dropped beyond this many.
constexpr std::size_t kMaxKeptScripts = 64;

}  // namespace

bool NewSecret(std::string& out) {
    unsigned char bytes[16];
    if (!sys::RandomBytes(bytes, sizeof bytes))
        return false;
    out = Hex(bytes, sizeof bytes);
    return true;
}

// Same time whatever the first difference, so that a guesser learns nothing
// from how fast a wrong secret is refused.
bool SecretEquals(const std::string& given, const std::string& secret) {
    if (given.size() != secret.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < secret.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
    return difference == 0;
}

// Paths that are refused before any hook sees them: a "." or ".." segment
// (also when percent-encoded, since the decoded path is checked), an empty
// segment ("//"), a back slash, or an encoded slash, back slash or NUL that
// would let a segment hide a separator.
bool SafeResourcePath(const RequestHead& request) {
    std::string raw = Lower(request.target.substr(0, request.target.find('?')));
    if (raw.empty() || raw[0] != '/' || raw.find('\\') != std::string::npos)
        return false;
    for (const char* encoded : {"%2f", "%5c", "%00"}) {
        if (raw.find(encoded) != std::string::npos)
            return false;
    }
    const std::string& path = request.path;
    if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos)
        return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string segment = path.substr(start, end - start);
        if (segment == "." || segment == ".." || (segment.empty() && end != path.size()))
            return false;
        start = end + 1;
    }
    return true;
}

bool Session::Init() {
    return NewSecret(m_token) && NewSecret(m_session) && NewSecret(m_callKey);
}

std::string Session::LaunchAddress() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/?token=" + m_token;
}

bool Session::HasSession(const RequestHead& request) const {
    const std::string prefix = std::string(kCookieName) + "=";
    for (const std::string& header : request.HeaderValues("Cookie")) {
        std::size_t start = 0;
        while (start < header.size()) {
            std::size_t end = header.find(';', start);
            if (end == std::string::npos)
                end = header.size();
            std::string pair = header.substr(start, end - start);
            pair.erase(0, pair.find_first_not_of(' '));
            if (pair.rfind(prefix, 0) == 0 && SecretEquals(pair.substr(prefix.size()), m_session))
                return true;
            start = end + 1;
        }
    }
    return false;
}

// Keep each check: together they are what stops another user or a web site
// from driving the host's functions (which delete files).
const char* Session::Admit(const RequestHead& request) const {
    const std::string port = std::to_string(m_port);
    // A DNS-rebinding page reaches us under its own host name.
    std::string host = Lower(request.Header("Host"));
    if (host != "127.0.0.1:" + port && host != "localhost:" + port)
        return "wrong Host";
    if (request.HasHeader("Origin")) {
        std::string origin = Lower(request.Header("Origin"));
        if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port)
            return "foreign Origin";
    }
    const bool get = request.method == "GET" || request.method == "HEAD";
    // The launch file's page opens this address from a file: it counts as
    // another site and has no session yet. The token is its admission.
    if (get && request.path == "/" && request.HasParam("token"))
        return nullptr;  // Redeem checks the token
    // Another loopback port is "same-site": SameSite cookies do not stop it.
    std::string site = Lower(request.Header("Sec-Fetch-Site"));
    if (site == "cross-site" || site == "same-site")
        return "request from another site";
    if (request.bodyLength > kMaxBody)
        return "body too large";
    if (!get && request.method != "POST")
        return "method not allowed";
    if (!HasSession(request))
        return "no session cookie";
    // The cookie reaches every port of 127.0.0.1, so whoever listens on
    // another one may hold it: what acts also needs the call key, which
    // travels in no cookie.
    const bool keyed = SecretEquals(request.Header(kRequestHeader), m_callKey);
    if (!get) {
        // The custom header cannot be sent cross-origin without a preflight,
        // which is refused above (OPTIONS).
        if (request.path != kCallPath && request.path != kReportPath)
            return "not a native call";
        if (!keyed)
            return "native call without the call key";
        return nullptr;
    }
    if (request.path == kCallPath || request.path == kReportPath)
        return "native call by GET";
    if (request.path == kEventsPath && !keyed)
        return "event stream without the call key";
    if (!SafeResourcePath(request))
        return "path leaves the page map";
    return nullptr;
}

bool Session::Redeem(const std::string& token) {
    std::string file;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_tokenUsed || !SecretEquals(token, m_token))
            return false;
        m_tokenUsed = true;
        file.swap(m_launchFile);
    }
    sys::RemoveLaunchFile(file);
    return true;
}

std::string Session::WriteLaunchFile() {
    // A page that goes on to the token's address at once; no script, so
    // that it works whatever the browser allows files to do.
    const std::string address = LaunchAddress();
    const std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
        "<meta http-equiv=\"refresh\" content=\"0;url=" + address + "\"><title>Clean</title></head>"
        "<body><a href=\"" + address + "\">Open the page</a></body></html>\n";
    std::string path = sys::WriteLaunchFile(page);
    std::string old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_tokenUsed) {
            old = path;  // nothing left to forward
            path.clear();
        } else {
            old.swap(m_launchFile);
            m_launchFile = path;
        }
    }
    sys::RemoveLaunchFile(old);
    return path;
}

std::string Session::LaunchFile() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_launchFile;
}

void Session::RemoveLaunchFile() {
    std::string file;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        file.swap(m_launchFile);
    }
    sys::RemoveLaunchFile(file);
}

std::string Session::LaunchAnswer(const std::string& target, std::string& policy) const {
    std::string nonce;
    if (!NewSecret(nonce))
        return {};
    Json::Value launch(Json::objectValue);
    launch["name"] = kKeyStorageName;
    launch["key"] = m_callKey;
    launch["target"] = target;
    // Inside a script element "</script" would end it; JSON may spell "<"
    // as an escape.
    std::string data;
    for (char c : ToJson(launch))
        data += c == '<' ? std::string("\\u003c") : std::string(1, c);
    policy = "default-src 'none'; script-src 'nonce-" + nonce +
             "'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Clean</title><script nonce=\"" + nonce +
           "\">\n(function (launch) {\n"
           "    try {\n"
           "        sessionStorage.setItem(launch.name, launch.key);\n"
           "    } catch (e) {\n"
           "        console.error('the page cannot keep its call key: ' + e);\n"
           "    }\n"
           "    location.replace(launch.target);\n"
           "})(" + data + ");\n</script></head><body></body></html>\n";
}

std::string Session::KeepScript(const std::string& script, std::size_t copies) {
    std::string id;
    if (copies == 0 || !NewSecret(id))
        return {};
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts[id] = KeptScript{script, copies};
    m_scriptOrder.push_back(id);
    while (m_scriptOrder.size() > kMaxKeptScripts) {
        m_scripts.erase(m_scriptOrder.front());
        m_scriptOrder.pop_front();
    }
    return id;
}

bool Session::TakeScript(const std::string& path, std::string& script) {
    if (path.compare(0, std::strlen(kRunPath), kRunPath) != 0)
        return false;
    const std::string id = path.substr(std::strlen(kRunPath));
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_scripts.find(id);
    if (it == m_scripts.end())
        return false;
    script = it->second.text;
    if (--it->second.copies == 0) {
        m_scripts.erase(it);
        m_scriptOrder.erase(std::find(m_scriptOrder.begin(), m_scriptOrder.end(), id));
    }
    return true;
}

std::string Session::CookieHeader() const {
    return std::string(kCookieName) + "=" + m_session + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string Session::PreparePage(std::string& html) const {
    html = InjectRuntime(html);
    return kContentSecurityPolicy;
}

std::string Session::Runtime(const Json::Value& config) const {
    Json::Value withKey = config;
    withKey["keyName"] = kKeyStorageName;
    return std::string(kRuntimeScript) + "(" + ToJson(withKey) + ");\n";
}

}  // namespace wke
