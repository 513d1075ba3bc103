// The process-wide standard logger: every line goes to standard error as
// "YYYY/MM/DD HH:MM:SS message\n" (local time), in one write under a lock.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace stdlog {

// Builds one log line for `message` at time `when`: the date-time prefix, the message,
// and a newline unless the message already ends with one.
std::string FormatLine(std::time_t when, std::string_view message);

// Logs `message` as it stands (the formatted log of a text without placeholders).
void Print(std::string_view message);

// The formatted log: printf-style format and arguments.
void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The fatal log: a formatted log, then the process ends at once with status 1.
[[noreturn]] void Fatalf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace stdlog
