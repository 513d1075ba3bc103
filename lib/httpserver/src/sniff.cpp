/*
 * Guesses a media type by running tests in a fixed order, where the first hit wins. Markup is
 * looked for after leading whitespace, while the exact signatures and the WebP test need the
 * untrimmed start of the body. When those miss, a scan for binary bytes decides between plain text
 * and a generic binary type. The result views a string literal, so it does not depend on the
 * lifetime of the body.
 */
#include "sniff.hpp"

#include <array>

namespace httpserver {
namespace {

constexpr size_t kSniffLen = 512;

bool IsWhitespace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

// Bytes that never occur in text (WHATWG MIME Sniffing, "binary data byte").
bool IsBinary(unsigned char c) {
  // The gaps let tab, line feed, form feed, carriage return and escape (0x1b) count as text; bytes
  // from 0x80 up do too, so UTF-8 passes.
  return c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f);
}

// An HTML tag at the start of `data` (case-insensitive), then a space or ">".
bool MatchesHtml(std::string_view data, std::string_view tag) {
  if (data.size() < tag.size() + 1) return false;
  for (size_t k = 0; k < tag.size(); ++k) {
    char c = data[k];
    // Clearing bit 0x20 turns 'b' (0x62) into 'B' (0x42). Only letters of the tag are folded, so
    // the '1' of "<H1" must match as it is.
    if (tag[k] >= 'A' && tag[k] <= 'Z') c &= static_cast<char>(0xDF);
    if (c != tag[k]) return false;
  }
  char after = data[tag.size()];
  return after == ' ' || after == '>';
}

struct Exact {
  // A signature with a NUL byte needs its length given: a view made from the bare literal stops at
  // the first NUL, and the empty prefix of an icon entry would match every body.
  std::string_view prefix;
  std::string_view type;
};

// Signatures that must open the body exactly (WHATWG MIME Sniffing, sections 7.1 and 8).
constexpr std::array<Exact, 14> kExact{{
    {"%PDF-", "application/pdf"},
    {"%!PS-Adobe-", "application/postscript"},
    {"\xFE\xFF", "text/plain; charset=utf-16be"},
    {"\xFF\xFE", "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
    {{"\x00\x00\x01\x00", 4}, "image/x-icon"},
    {{"\x00\x00\x02\x00", 4}, "image/x-icon"},
    {"BM", "image/bmp"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"\x89PNG\r\n\x1A\n", "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    {"\x1F\x8B\x08", "application/x-gzip"},
    {"PK\x03\x04", "application/zip"},
}};

constexpr std::array<std::string_view, 17> kHtmlTags{"<!DOCTYPE HTML",
                                                     "<HTML",
                                                     "<HEAD",
                                                     "<SCRIPT",
                                                     "<IFRAME",
                                                     "<H1",
                                                     "<DIV",
                                                     "<FONT",
                                                     "<TABLE",
                                                     "<A",
                                                     "<STYLE",
                                                     "<TITLE",
                                                     "<B",
                                                     "<BODY",
                                                     "<BR",
                                                     "<P",
                                                     "<!--"};

}  // namespace

std::string_view DetectContentType(std::string_view data) {
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
  size_t i = 0;
  while (i < data.size() && IsWhitespace(static_cast<unsigned char>(data[i]))) ++i;
  // Every markup signature opens with "<": other bodies skip the tag comparisons.
  if (std::string_view markup = data.substr(i); markup.starts_with('<')) {
    for (std::string_view tag : kHtmlTags) {
      // The byte required after the tag keeps "<B" from claiming "<BODY", so the order of the
      // table does not matter.
      if (MatchesHtml(markup, tag)) return "text/html; charset=utf-8";
    }
    if (markup.starts_with("<?xml")) return "text/xml; charset=utf-8";
  }
  for (const Exact& e : kExact) {
    if (data.starts_with(e.prefix)) return e.type;
  }
  // Bytes 4 to 7 are skipped, and the signature ends at 8 + 6 = 14; the size test also keeps
  // substr(8, 6) from throwing on a short body.
  if (data.size() >= 14 && data.starts_with("RIFF") && data.substr(8, 6) == "WEBPVP") {
    return "image/webp";
  }
  // UTF-16 text with a byte order mark has returned by now, so its NUL bytes do not make it
  // binary. An empty body falls through to plain text.
  for (char c : data) {
    if (IsBinary(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace httpserver
