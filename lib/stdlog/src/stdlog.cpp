/*
 * Formats log lines and writes them to standard error. Printf and Fatalf first expand their
 * arguments into a finished message and then go through Print, which adds the time and holds the
 * lock while writing. The expanded text is not used as a format again, so a "%" in an argument is
 * harmless.
 */
#include "stdlog/stdlog.hpp"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "stdlog/write_all.hpp"

namespace stdlog {
namespace {

std::mutex& WriteLock() {
  // Built on first use, so static initialisers elsewhere can already log.
  static std::mutex lock;
  return lock;
}

std::string VFormat(const char* format, va_list args) {
  va_list copy;
  // The measuring pass uses up its argument list, and the second pass needs a fresh one.
  va_copy(copy, args);
  int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A formatting error gives an empty message, which is still logged as a line with only the time.
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size), '\0');
  // The extra byte is for the terminator, which lands on the string's own closing NUL.
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

}  // namespace

std::string FormatLine(std::time_t when, std::string_view message) {
  std::tm local{};
  localtime_r(&when, &local);
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line(prefix);
  line.append(message);
  if (message.empty() || message.back() != '\n') line.push_back('\n');
  return line;
}

void Print(std::string_view message) {
  // The time is read under the lock too, so lines are stamped in the order they are written.
  std::lock_guard guard(WriteLock());
  WriteAll(STDERR_FILENO, FormatLine(std::time(nullptr), message));
}

void Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = VFormat(format, args);
  va_end(args);
  Print(message);
}

void Fatalf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = VFormat(format, args);
  va_end(args);
  Print(message);
  std::_Exit(1);  // no task finishes and no clean-up runs
}

}  // namespace stdlog
