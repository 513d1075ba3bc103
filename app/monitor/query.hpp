// Reading a request's query string.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace monitor {

// The value of the first `key`=value pair of `query` ("a=1&name=x"), with %XX escapes and "+"
// decoded; nothing when the key is not there or its value has a bad escape.
std::optional<std::string> QueryValue(std::string_view query, std::string_view key);

}  // namespace monitor
