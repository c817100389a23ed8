/*
 * Turns a request line's target into a decoded path and an ordered list of decoded query pairs,
 * and answers header and query lookups on a RequestHead by linear scans. SetTarget must run before
 * the parameter lookups, since it fills path and params. Header names compare without case through
 * SameName, while parameter names compare exactly. Each lookup returns the first match in stored
 * order, and HeaderValues collects every match so a caller can count duplicates.
 */
#include "request.h"

#include "fendrel/hexdigit.h"

#include <cctype>
#include <cstring>

namespace wke {
namespace {

// ASCII equality without case. Lengths are compared first, so the loop never reads past either
// string. Bytes pass through unsigned char because tolower on a negative char is undefined.
bool SameName(const std::string& a, const char* b) {
    std::size_t size = std::strlen(b);
    if (a.size() != size)
        return false;
    for (std::size_t i = 0; i < size; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

std::string DecodeUrl(const std::string& text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // An escape needs two characters after the '%'. With fewer, or with a non-hex digit, the
        // '%' is copied as is and the following characters are handled normally, so "%4" stays
        // "%4".
        if (c == '%' && i + 2 < text.size()) {
            int high = fendrel::HexDigitValue(text[i + 1]);
            int low = fendrel::HexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // Example: "%2F" gives 2*16+15 = 47, which is '/', and i skips both digits.
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += plusIsSpace && c == '+' ? ' ' : c;
    }
    return out;
}

void RequestHead::SetTarget(const std::string& requestTarget) {
    target = requestTarget;
    std::size_t question = target.find('?');
    // The path is decoded with plusIsSpace off, so a '+' in a path stays a plus. Without a '?',
    // substr(0, npos) takes the whole target.
    path = DecodeUrl(target.substr(0, question), false);
    params.clear();
    if (question == std::string::npos)
        return;
    std::string query = target.substr(question + 1);
    std::size_t start = 0;
    // Uses <= so that a query without a trailing '&' still yields its last pair. Empty pieces, as
    // in "a&&b" or a trailing '&', are skipped. Example: "a=1&b" gives ("a","1") and ("b","").
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        std::string pair = query.substr(start, end - start);
        if (!pair.empty()) {
            std::size_t equals = pair.find('=');
            // A piece with no '=' becomes a name with an empty value, so HasParam finds it while
            // Param returns "".
            if (equals == std::string::npos)
                params.emplace_back(DecodeUrl(pair, true), std::string());
            else
                params.emplace_back(DecodeUrl(pair.substr(0, equals), true), DecodeUrl(pair.substr(equals + 1), true));
        }
        start = end + 1;
    }
}

bool RequestHead::HasHeader(const char* name) const {
    for (const auto& header : headers) {
        if (SameName(header.first, name))
            return true;
    }
    return false;
}

std::string RequestHead::Header(const char* name) const {
    for (const auto& header : headers) {
        if (SameName(header.first, name))
            return header.second;
    }
    return {};
}

std::vector<std::string> RequestHead::HeaderValues(const char* name) const {
    std::vector<std::string> values;
    for (const auto& header : headers) {
        if (SameName(header.first, name))
            values.push_back(header.second);
    }
    return values;
}

// Exact, case-sensitive comparison of the decoded name, unlike the header lookups.
bool RequestHead::HasParam(const char* name) const {
    for (const auto& param : params) {
        if (param.first == name)
            return true;
    }
    return false;
}

std::string RequestHead::Param(const char* name) const {
    for (const auto& param : params) {
        if (param.first == name)
            return param.second;
    }
    return {};
}

}  // namespace wke
