#include "helper/helper.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>

#include "dns/stats.hpp"
#include "stdlog/write_all.hpp"

namespace helper {
namespace {

// Writers into a caller's buffer: a duration's text has at most 26 bytes (sign, 7 digits of
// hours, minutes, seconds with nine decimals, units).
char* Unsigned(char* out, uint64_t value) { return std::to_chars(out, out + 20, value).ptr; }

// "12.5" style text of value / unit (a power of ten), trailing zero decimals dropped.
char* Decimal(char* out, uint64_t value, uint64_t unit) {
  out = Unsigned(out, value / unit);
  uint64_t fraction = value % unit;
  if (fraction == 0) return out;
  *out++ = '.';
  for (uint64_t place = unit / 10; place > 0 && fraction > 0; place /= 10) {
    *out++ = static_cast<char>('0' + fraction / place);
    fraction %= place;
  }
  return out;
}

char* Append(char* out, std::string_view text) { return std::copy(text.begin(), text.end(), out); }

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

std::string_view FtoD(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

std::string FormatDuration(std::chrono::nanoseconds span) {
  int64_t ns = span.count();
  if (ns == 0) return "0s";
  char text[48];
  char* out = text;
  if (ns < 0) *out++ = '-';
  uint64_t value = ns < 0 ? uint64_t(0) - uint64_t(ns) : uint64_t(ns);
  constexpr uint64_t kMicro = 1000, kMilli = 1000'000, kSecond = 1000'000'000;
  if (value < kMicro) {
    out = Append(Unsigned(out, value), "ns");
  } else if (value < kMilli) {
    out = Append(Decimal(out, value, kMicro), "\u00b5s");
  } else if (value < kSecond) {
    out = Append(Decimal(out, value, kMilli), "ms");
  } else {
    uint64_t hours = value / (3600 * kSecond);
    uint64_t minutes = value / (60 * kSecond) % 60;
    if (hours > 0) out = Append(Unsigned(out, hours), "h");
    if (hours > 0 || minutes > 0) out = Append(Unsigned(out, minutes), "m");
    out = Append(Decimal(out, value % (60 * kSecond), kSecond), "s");
  }
  return std::string(text, out);
}

void WriteLine(std::string_view line) {
  dns::stats::CountLines(line);
  stdlog::WriteAll(STDOUT_FILENO, line);
}

void WriteAnswerLines(std::string_view lines) { stdlog::WriteAll(STDOUT_FILENO, lines); }

}  // namespace helper
