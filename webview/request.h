// What the page server knows of one request once its head is read, in a
// form that does not depend on the HTTP library: the admission checks
// (session.h) and their tests take this.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace wke {

// The server's own paths; everything else is a page resource.
inline constexpr char kCallPath[] = "/__wke/call";
inline constexpr char kReportPath[] = "/__wke/report";
inline constexpr char kRuntimePath[] = "/__wke/runtime.js";
inline constexpr char kEventsPath[] = "/__wke/events";

// Largest request body: arguments of one native call (a file's text, an
// ArrayBuffer) travel in it.
inline constexpr std::size_t kMaxBody = 8u << 20;

struct RequestHead {
    std::string method;  // as sent, e.g. "GET"
    std::string target;  // as on the request line: path and query, still encoded
    std::string path;    // the target's path, percent-decoded, without the query
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::uint64_t bodyLength = 0;                               // the declared Content-Length

    // Sets target, path and the query from a request line's target.
    void SetTarget(const std::string& requestTarget);
    // Header names compare without case; the first value, or "".
    bool HasHeader(const char* name) const;
    std::string Header(const char* name) const;
    std::vector<std::string> HeaderValues(const char* name) const;
    // A query parameter, decoded; the first, or "".
    bool HasParam(const char* name) const;
    std::string Param(const char* name) const;

    std::vector<std::pair<std::string, std::string>> params;
};

// Percent-decoding (%XX only); with plusIsSpace, '+' becomes ' ' as in a
// query. An invalid escape is kept as it is.
std::string DecodeUrl(const std::string& text, bool plusIsSpace);

}  // namespace wke
