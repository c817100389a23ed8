/*
 * Small string helpers for the web view: lower-casing, log-ready excerpts, reading a JSON string
 * and writing JSON compactly.
 */
#include "text.h"

#include <algorithm>
#include <cctype>

namespace wke {

std::string Lower(std::string text) {
    // The cast to unsigned char keeps bytes above 0x7F from reaching std::tolower as negative
    // values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Printable(const std::string& text) {
    // The limit counts bytes, not characters, so a multibyte UTF-8 character may be cut. Bytes of
    // 0x80 and above are left as they are.
    std::string out = text.substr(0, 200);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return out;
}

std::string Str(const Json::Value& value) {
    return value.isString() ? value.asString() : std::string();
}

std::string ToJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

}  // namespace wke
