#include "fold.hpp"

#include <locale.h>
#include <wctype.h>

#include <optional>
#include <utility>

#include "map_builder.hpp"

namespace confstore {
namespace {

// Non-ASCII letters are lowered with towlower_l under glibc's built-in "C.UTF-8" locale, which
// carries the Unicode simple lower-case mapping, so the result does not depend on the locale of
// the process. Without that locale only A-Z are lowered.
locale_t UnicodeLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

// Decodes one UTF-8 sequence at `pos`; nothing for a malformed one.
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || pos + length > text.size()) return std::nullopt;
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (next & 0x3F);
  }
  pos += length;
  return code;
}

void EncodeUtf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// False when no byte of `text` can change under folding: no A-Z and no multi-byte letter.
bool MayFold(std::string_view text) {
  for (const char c : text) {
    if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

}  // namespace

std::string FoldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const auto code = DecodeUtf8(text, pos);
    if (!code || UnicodeLocale() == locale_t{}) {
      // Malformed bytes, or no Unicode tables: kept as they are.
      pos = code ? pos : start + 1;
      out.append(text.substr(start, pos - start));
      continue;
    }
    EncodeUtf8(static_cast<char32_t>(towlower_l(static_cast<wint_t>(*code), UnicodeLocale())), out);
  }
  return out;
}

void FoldKeys(Value& value) {
  if (auto* list = value.As<Value::List>()) {
    for (Value& item : *list) FoldKeys(item);
    return;
  }
  auto* map = value.As<Value::Map>();
  if (map == nullptr) return;
  // Keys are unique, so where folding changes none of them the mapping stays as it is; a big
  // table of lower-case names is not built a second time.
  bool changed = false;
  for (auto& [key, item] : *map) {
    FoldKeys(item);
    if (!MayFold(key)) continue;
    std::string folded = FoldCase(key);
    if (folded != key.view()) {
      key = Text(folded);
      changed = true;
    }
  }
  if (!changed) return;
  MapBuilder unique;
  for (auto& [key, item] : *map) unique.Put(std::move(key), std::move(item));
  *map = std::move(unique).Take();
}

}  // namespace confstore
