#include "helper/helper.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

namespace helper {
namespace {

// "12.500" style text of value / unit with `digits` decimals, trailing zeros dropped.
std::string Decimal(uint64_t value, uint64_t unit, int digits) {
  std::string text = std::to_string(value / unit);
  uint64_t fraction = value % unit;
  if (fraction == 0) return text;
  std::string decimals = std::to_string(fraction);
  decimals.insert(0, static_cast<size_t>(digits) - decimals.size(), '0');
  while (decimals.back() == '0') decimals.pop_back();
  return text + "." + decimals;
}

}  // namespace

void ClearScreen() {
  static constexpr char kSequence[] = "\x1b[H\x1b[2J";
  // Standard error may be a closed pipe: keep SIGPIPE from ending the process for this write.
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  ssize_t written = ::write(STDERR_FILENO, kSequence, sizeof kSequence - 1);
  if (written < 0) {
    timespec no_wait{};
    sigtimedwait(&pipe_only, nullptr, &no_wait);  // consume the SIGPIPE the write raised
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

std::string FtoD(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return std::string(name);
}

std::string FormatDuration(std::chrono::nanoseconds span) {
  int64_t ns = span.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  uint64_t value = ns < 0 ? uint64_t(0) - uint64_t(ns) : uint64_t(ns);
  constexpr uint64_t kMicro = 1000, kMilli = 1000'000, kSecond = 1000'000'000;
  if (value < kMicro) return sign + std::to_string(value) + "ns";
  if (value < kMilli) return sign + Decimal(value, kMicro, 3) + "\u00b5s";
  if (value < kSecond) return sign + Decimal(value, kMilli, 6) + "ms";
  uint64_t hours = value / (3600 * kSecond);
  uint64_t minutes = value / (60 * kSecond) % 60;
  std::string text = sign;
  if (hours > 0) text += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) text += std::to_string(minutes) + "m";
  return text + Decimal(value % (60 * kSecond), kSecond, 9) + "s";
}

void WriteLine(std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    if (n <= 0) return;  // a failed console write is ignored
    line.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace helper
