// The presentation text of names and the absolute and canonical forms built on it.
#include <array>

#include "wire_io.hpp"

namespace dnswire {
namespace internal {

namespace {

enum class ByteText : uint8_t { kPlain, kEscaped, kDecimal };

constexpr std::array<ByteText, 256> MakeByteTextTable() {
  std::array<ByteText, 256> table{};
  for (int b = 0; b < 256; ++b) {
    table[b] = (b < 0x20 || b >= 0x7F) ? ByteText::kDecimal : ByteText::kPlain;
  }
  for (char c : {' ', '"', '\'', '(', ')', '.', ';', '@', '\\'}) {
    table[static_cast<uint8_t>(c)] = ByteText::kEscaped;
  }
  return table;
}

constexpr std::array<ByteText, 256> kByteText = MakeByteTextTable();

}  // namespace

size_t LabelTextSize(std::span<const uint8_t> label) {
  size_t size = 0;
  for (uint8_t b : label) {
    switch (kByteText[b]) {
      case ByteText::kPlain:
        size += 1;
        break;
      case ByteText::kEscaped:
        size += 2;
        break;
      case ByteText::kDecimal:
        size += 4;
        break;
    }
  }
  return size;
}

void AppendNameText(std::span<const uint8_t> wire, const NameLabels& labels, std::string& text) {
  if (labels.count == 0) {
    text.push_back('.');
    return;
  }
  for (size_t i = 0; i < labels.count; ++i) {
    AppendLabelText(wire.subspan(labels.at[i] + 1, wire[labels.at[i]]), text);
    text.push_back('.');
  }
}

}  // namespace internal

void AppendLabelText(std::span<const uint8_t> label, std::string& text) {
  const char* bytes = reinterpret_cast<const char*>(label.data());
  for (size_t i = 0; i < label.size(); ++i) {
    // Runs of plain bytes, most labels whole, are appended in one step.
    size_t run_end = i;
    while (run_end < label.size() &&
           internal::kByteText[label[run_end]] == internal::ByteText::kPlain) {
      ++run_end;
    }
    text.append(bytes + i, run_end - i);
    if (run_end == label.size()) return;
    i = run_end;
    const uint8_t b = label[i];
    text.push_back('\\');
    if (internal::kByteText[b] == internal::ByteText::kEscaped) {
      text.push_back(static_cast<char>(b));
    } else {  // kDecimal
      text.push_back(static_cast<char>('0' + b / 100));
      text.push_back(static_cast<char>('0' + b / 10 % 10));
      text.push_back(static_cast<char>('0' + b % 10));
    }
  }
}

bool EndsInUnescapedDot(std::string_view text) {
  if (text.empty() || text.back() != '.') return false;
  size_t backslashes = 0;
  for (size_t i = text.size() - 1; i > 0 && text[i - 1] == '\\'; --i) ++backslashes;
  return backslashes % 2 == 0;
}

std::string Absolute(std::string_view text) {
  std::string absolute;
  AssignAbsolute(text, absolute);
  return absolute;
}

void AssignAbsolute(std::string_view text, std::string& out) {
  out.assign(text);
  if (!EndsInUnescapedDot(text)) out.push_back('.');
}

std::string Canonical(std::string_view text) {
  std::string canonical;
  AssignCanonical(text, canonical);
  return canonical;
}

void AssignCanonical(std::string_view text, std::string& out) {
  out.assign(text);
  if (!EndsInUnescapedDot(text)) out.push_back('.');
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

}  // namespace dnswire
