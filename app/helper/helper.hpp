// Small console and name helpers shared by the whole program.
#pragma once

#include <chrono>
#include <concepts>
#include <string>
#include <string_view>

namespace helper {

// Writes the clear-screen sequence (cursor home, erase display) to standard error.
// Every error is ignored, a closed pipe included.
void ClearScreen();

// Removes exactly one final "." from `name`, if there is one: a view into `name`.
std::string_view FtoD(std::string_view name);

// A time span in the console's duration notation: "0s", "850ns", "12.5µs", "1.234567ms",
// "2.5s", "1m0.25s", "1h0m0s"; exact to the nanosecond, trailing zero decimals dropped.
std::string FormatDuration(std::chrono::nanoseconds span);

// Writes `line` (which must end in a newline) to standard output in a single write.
void WriteLine(std::string_view line);
// The same write for the answers' lines, which the statistics count as each one is made.
void WriteAnswerLines(std::string_view lines);

// The default text form of one operand of `P`.
inline std::string_view Text(std::string_view text) { return text; }
inline std::string Text(std::integral auto value) { return std::to_string(value); }
template <class Rep, class Period>
std::string Text(std::chrono::duration<Rep, Period> span) {
  return FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(span));
}

// Appends the operands, joined with single spaces, and a newline to `line`.
template <class... Operands>
void AppendLine(std::string& line, const Operands&... operands) {
  bool first = true;
  ((line.append(first ? "" : " "), line.append(Text(operands)), first = false), ...);
  line.push_back('\n');
}

// Joins the operands with single spaces and ends the line with a newline.
template <class... Operands>
std::string Sprintln(const Operands&... operands) {
  std::string line;
  line.reserve(64);  // a console line's usual length: one allocation
  AppendLine(line, operands...);
  return line;
}

// One console line on standard output: the operands separated by single spaces, in one write.
template <class... Operands>
void P(const Operands&... operands) {
  WriteLine(Sprintln(operands...));
}

}  // namespace helper
