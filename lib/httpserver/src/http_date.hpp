// The Date header value, IMF-fixdate in UTC ("Sun, 06 Nov 1994 08:49:37 GMT").
#pragma once

#include <ctime>
#include <string_view>

namespace httpserver {

// The text of `when`, cached per thread for the second it names.
std::string_view HttpDate(std::time_t when);

// The whole header line, "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n", from the same cache.
std::string_view HttpDateLine(std::time_t when);

}  // namespace httpserver
