// Small text helpers shared by the web view's files.
#pragma once

#include <json/json.h>

#include <string>

namespace wke {

std::string Lower(std::string text);
// At most 200 characters, control characters replaced: safe for a log line.
std::string Printable(const std::string& text);
// The string in value, or "" when it holds something else.
std::string Str(const Json::Value& value);
// One line of JSON, UTF-8 left as is.
std::string ToJson(const Json::Value& value);

}  // namespace wke
