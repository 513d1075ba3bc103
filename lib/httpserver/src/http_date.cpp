/*
 * Formats a time as a Date header line and hands out views of it. Both functions read one buffer
 * per thread, so a view holds only until the same thread asks for a different second.
 */
#include "http_date.hpp"

#include <cstdio>

namespace httpserver {

namespace {

constexpr std::string_view kName = "Date: ";
constexpr std::string_view kEnd = "\r\n";

// The header line of `when`, formatted once per second and thread.
std::string_view CachedLine(std::time_t when) {
  // Fixed English names, as the header requires them whatever the locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local std::time_t cached_at = -1;
  // The line takes 37 characters and a terminating null.
  thread_local char text[48];
  thread_local int length = 0;
  if (when != cached_at) {
    std::tm tm{};
    gmtime_r(&when, &tm);
    length = std::snprintf(text, sizeof text, "Date: %s, %02d %s %04d %02d:%02d:%02d GMT\r\n",
                           kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900,
                           tm.tm_hour, tm.tm_min, tm.tm_sec);
    cached_at = when;
  }
  return {text, static_cast<size_t>(length)};
}

}  // namespace

std::string_view HttpDate(std::time_t when) {
  std::string_view line = CachedLine(when);
  // Of the 37 characters, 6 for the name and 2 for CR LF fall away, which leaves the 29 of the
  // date.
  return line.substr(kName.size(), line.size() - kName.size() - kEnd.size());
}

std::string_view HttpDateLine(std::time_t when) { return CachedLine(when); }

}  // namespace httpserver
