// The presentation text of names and the absolute and canonical forms built on it.
#include <array>
#include <cstring>

#include "wire_io.hpp"

namespace dnswire {
namespace internal {

namespace {

// How a byte is written in a label's text; the value is the length of what is written.
enum class ByteText : uint8_t { kPlain = 1, kEscaped = 2, kDecimal = 4 };

constexpr std::array<ByteText, 256> MakeByteTextTable() {
  std::array<ByteText, 256> table{};
  for (size_t b = 0; b < table.size(); ++b) {
    table[b] = (b < 0x20 || b >= 0x7F) ? ByteText::kDecimal : ByteText::kPlain;
  }
  for (char c : {' ', '"', '\'', '(', ')', '.', ';', '@', '\\'}) {
    table[static_cast<uint8_t>(c)] = ByteText::kEscaped;
  }
  return table;
}

constexpr std::array<ByteText, 256> kByteText = MakeByteTextTable();

// Writes the text of `label`, LabelTextSize(label) bytes, at `out`; gives the byte after it.
char* WriteLabelText(std::span<const uint8_t> label, char* out) {
  for (uint8_t b : label) {
    switch (kByteText[b]) {
      case ByteText::kPlain:
        *out++ = static_cast<char>(b);
        break;
      case ByteText::kEscaped:
        *out++ = '\\';
        *out++ = static_cast<char>(b);
        break;
      case ByteText::kDecimal:
        *out++ = '\\';
        *out++ = static_cast<char>('0' + b / 100);
        *out++ = static_cast<char>('0' + b / 10 % 10);
        *out++ = static_cast<char>('0' + b % 10);
        break;
    }
  }
  return out;
}

// The length of the text of `label`.
size_t LabelTextSize(std::span<const uint8_t> label) {
  size_t size = 0;
  for (uint8_t b : label) size += static_cast<size_t>(kByteText[b]);
  return size;
}

}  // namespace

void AssignNameText(std::span<const uint8_t> wire, const NameLabels& labels, std::string& text) {
  if (labels.count == 0) {
    text.assign(1, '.');
    return;
  }
  std::array<uint16_t, kMaxLabels> sizes;
  size_t size = 0;
  for (size_t i = 0; i < labels.count; ++i) {
    sizes[i] =
        static_cast<uint16_t>(LabelTextSize(wire.subspan(labels.at[i] + 1, wire[labels.at[i]])));
    size += size_t{sizes[i]} + 1;
  }
  text.resize(size);
  char* out = text.data();
  for (size_t i = 0; i < labels.count; ++i) {
    const auto label = wire.subspan(labels.at[i] + 1, wire[labels.at[i]]);
    if (sizes[i] == label.size()) {  // every byte plain: the label as it is
      std::memcpy(out, label.data(), label.size());
      out += label.size();
    } else {
      out = WriteLabelText(label, out);
    }
    *out++ = '.';
  }
}

namespace {

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the text of `label` stands at `text[at]`, ASCII letters compared without case; moves
// `at` past it when it does.
bool LabelTextAt(std::span<const uint8_t> label, std::string_view text, size_t& at) {
  // Most labels are plain bytes written as they are, in the case the text has.
  if (text.size() - at >= label.size()) {
    size_t same = 0;
    while (same < label.size() && static_cast<char>(label[same]) == text[at + same] &&
           kByteText[label[same]] == ByteText::kPlain) {
      ++same;
    }
    if (same == label.size()) {
      at += same;
      return true;
    }
  }
  for (uint8_t b : label) {
    char written[4];
    const size_t size = static_cast<size_t>(WriteLabelText({&b, 1}, written) - written);
    if (text.size() - at < size) return false;
    for (size_t k = 0; k < size; ++k) {
      if (FoldAscii(written[k]) != FoldAscii(text[at + k])) return false;
    }
    at += size;
  }
  return true;
}

}  // namespace

bool NameTextEqualFold(std::span<const uint8_t> wire, const NameLabels& labels,
                       std::string_view text) {
  if (labels.count == 0) return text == ".";
  size_t at = 0;
  for (size_t i = 0; i < labels.count; ++i) {
    if (!LabelTextAt(wire.subspan(labels.at[i] + 1, wire[labels.at[i]]), text, at)) return false;
    if (at == text.size() || text[at++] != '.') return false;
  }
  return at == text.size();
}

}  // namespace internal

void AppendLabelText(std::span<const uint8_t> label, std::string& text) {
  const size_t at = text.size();
  text.resize(at + internal::LabelTextSize(label));
  internal::WriteLabelText(label, text.data() + at);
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
