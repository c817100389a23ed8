// Admission and sessions: the secrets of one view, the launch that trades
// the one-use token for the session cookie, and the checks every request
// passes before anything else looks at it. Nothing here depends on the
// HTTP library: a request is a RequestHead (request.h).
#pragma once

#include "request.h"

#include <json/json.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace wke {

inline constexpr char kCookieName[] = "wke_session";
// Carries the session's call key on every call and event stream.
inline constexpr char kRequestHeader[] = "X-Wke-Request";
// Where the launch answer keeps the call key in the tab's session storage.
inline constexpr char kKeyStorageName[] = "wke.callKey";
// Script of the host, one file per id: kRunPath + id.
inline constexpr char kRunPath[] = "/__wke/run/";

// Random hex text of 16 bytes from the system's generator; false when it
// failed.
bool NewSecret(std::string& out);
// Same time whatever the first difference.
bool SecretEquals(const std::string& given, const std::string& secret);

// Whether a resource path stays inside the page map: no "." or ".."
// segment (also percent-encoded), no empty segment, no back slash, no
// encoded slash, back slash or NUL.
bool SafeResourcePath(const RequestHead& request);

class Session {
public:
    // The secrets; false when there are no random bytes.
    bool Init();
    // The port the server listens on; before the first request.
    void SetPort(int port) { m_port = port; }
    int port() const { return m_port; }

    // The address with the one-use token; in-process only.
    std::string LaunchAddress() const;
    // Writes the launch file, a page only the user can read that forwards
    // the token (system.h), and returns its path; empty when it could not
    // be written. What the browser opens.
    std::string WriteLaunchFile();
    // The launch file's path while it exists.
    std::string LaunchFile() const;
    // Removes the launch file (when the token is used, and at the end).
    void RemoveLaunchFile();

    // Every request passes here first. Null when admitted, else why it is
    // refused (403). The launch (GET /?token=) is admitted: Redeem checks
    // its token.
    const char* Admit(const RequestHead& request) const;
    // Whether the request carries this session's cookie.
    bool HasSession(const RequestHead& request) const;
    // Spends the launch token: true once, for the right token. The launch
    // file goes with it.
    bool Redeem(const std::string& token);
    // The Set-Cookie value that the launch answers with.
    std::string CookieHeader() const;
    // The launch answer's page: it stores the call key in the tab's session
    // storage and replaces its address with target. policy gets the
    // Content-Security-Policy that allows its one script (by a nonce).
    std::string LaunchAnswer(const std::string& target, std::string& policy) const;

    // Keeps script text of the host for copies loads under a new random
    // id, which it returns (empty when there are no random bytes).
    std::string KeepScript(const std::string& script, std::size_t copies);
    // The script under the path kRunPath + id; each copy is served once.
    bool TakeScript(const std::string& path, std::string& script);

    // Makes a served HTML page ready: the runtime's script tag goes in;
    // returns the Content-Security-Policy to send with it.
    std::string PreparePage(std::string& html) const;
    // The runtime script with the view's configuration.
    std::string Runtime(const Json::Value& config) const;

private:
    int m_port = 0;
    std::string m_token;    // launch token, good for one use
    std::string m_session;  // cookie value
    std::string m_callKey;  // X-Wke-Request value, never in a cookie
    mutable std::mutex m_mutex;
    bool m_tokenUsed = false;
    std::string m_launchFile;
    struct KeptScript {
        std::string text;
        std::size_t copies = 0;
    };
    std::map<std::string, KeptScript> m_scripts;
    std::deque<std::string> m_scriptOrder;  // oldest first, to bound the store
};

}  // namespace wke
