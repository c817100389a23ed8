// Admission and sessions: the secrets of one view, the launch that trades
// the one-use token for the session cookie, and the checks every request
// passes before anything else looks at it. Nothing here depends on the
// HTTP library: a request is a RequestHead (request.h).
#pragma once

#include "request.h"

#include <json/json.h>

#include <mutex>
#include <string>

namespace wke {

inline constexpr char kCookieName[] = "wke_session";
inline constexpr char kRequestHeader[] = "X-Wke-Request";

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

    // What the browser opens.
    std::string LaunchAddress() const;

    // Every request passes here first. Null when admitted, else why it is
    // refused (403). The launch (GET /?token=) is admitted: Redeem checks
    // its token.
    const char* Admit(const RequestHead& request) const;
    // Whether the request carries this session's cookie.
    bool HasSession(const RequestHead& request) const;
    // Spends the launch token: true once, for the right token.
    bool Redeem(const std::string& token);
    // The Set-Cookie value that the launch answers with.
    std::string CookieHeader() const;

    // Makes a served HTML page ready: the runtime's script tag goes in;
    // returns the Content-Security-Policy to send with it.
    std::string PreparePage(std::string& html) const;
    // The runtime script with the view's configuration.
    std::string Runtime(const Json::Value& config) const;

private:
    int m_port = 0;
    std::string m_token;    // launch token, good for one use
    std::string m_session;  // cookie value
    mutable std::mutex m_mutex;
    bool m_tokenUsed = false;
};

}  // namespace wke
