#include "request_head.hpp"

#include <array>

namespace httpserver {
namespace {

constexpr std::array<bool, 256> MakeTable(std::string_view extra, bool alnum) {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] =
        alnum && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  }
  for (char c : extra) table[static_cast<unsigned char>(c)] = true;
  return table;
}

constexpr auto kTokenChar = MakeTable("!#$%&'*+-.^_`|~", true);
// Letters, digits and the punctuation of host names, IP literals, ports and zones.
constexpr auto kHostChar = MakeTable("!$%&'()*+,-.:;=[]_~", true);

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!kTokenChar[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

bool ValidHost(std::string_view s) {
  for (char c : s) {
    if (!kHostChar[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

bool ValidValue(std::string_view s) {
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < ' ' && u != '\t') || u == 0x7f) return false;
  }
  return true;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Takes one line off `rest`, without its LF and an optional CR before it.
std::string_view NextLine(std::string_view& rest) {
  size_t lf = rest.find('\n');
  std::string_view line = rest.substr(0, lf);
  rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool ParseVersion(std::string_view text, int& version) {
  if (text.size() != 8 || !text.starts_with("HTTP/") || text[6] != '.') return false;
  char major = text[5], minor = text[7];
  if (major < '0' || major > '9' || minor < '0' || minor > '9') return false;
  version = (major - '0') * 10 + (minor - '0');
  return true;
}

bool ParseRequestLine(std::string_view line, RequestHead& out) {
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return false;
  size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return false;
  out.method = line.substr(0, sp1);
  out.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // CONNECT asks for a tunnel, which this server does not offer: refused like a bad line.
  if (!IsToken(out.method) || out.method == "CONNECT") return false;
  if (!ParseVersion(line.substr(sp2 + 1), out.version)) return false;
  auto parts = SplitTarget(out.target);
  if (!parts) return false;
  out.parts = *parts;
  return true;
}

bool ParseDecimal(std::string_view s, uint64_t& value) {
  if (s.empty() || s.size() > 18) return false;  // 18 digits never overflow
  value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// What the header lines say that is settled only once they are all read.
struct Fields {
  HeadError first_invalid = HeadError::kNone;  // the first bad field name or value
  int te_count = 0;
  std::string_view te;  // the last Transfer-Encoding value
  int length_count = 0;
  std::string_view length;  // the Content-Length value
  bool expect_seen = false;
};

// Reads the header lines after the request line, through the empty line, into `out` and
// `fields`; false for a line that cannot be a header field, a missing empty line, or two
// differing lengths.
bool ScanFields(std::string_view rest, RequestHead& out, Fields& fields) {
  for (;;) {
    if (rest.empty()) return false;  // no empty line at the end
    std::string_view line = NextLine(rest);
    if (line.empty()) return true;
    // A line that starts with white space continues the previous one (obsolete folding) or
    // hides a field name; both are refused.
    if (line[0] == ' ' || line[0] == '\t') return false;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view name = line.substr(0, colon);
    if (name.find_first_of(" \t") != std::string_view::npos) return false;
    std::string_view value = Trim(line.substr(colon + 1));
    if (fields.first_invalid == HeadError::kNone) {
      if (!IsToken(name)) {
        fields.first_invalid = HeadError::kInvalidName;
      } else if (!ValidValue(value)) {
        fields.first_invalid = HeadError::kInvalidValue;
      }
    }
    if (IEquals(name, "host")) {
      if (out.host_count++ == 0) out.host = value;
    } else if (IEquals(name, "connection")) {
      out.close_token |= HasToken(value, "close");
      out.keep_alive_token |= HasToken(value, "keep-alive");
    } else if (IEquals(name, "expect")) {
      if (!fields.expect_seen) {
        fields.expect_seen = true;
        out.has_expect = !value.empty();
        out.expect_continue = HasToken(value, "100-continue");
      }
    } else if (IEquals(name, "transfer-encoding")) {
      ++fields.te_count;
      fields.te = value;
    } else if (IEquals(name, "content-length")) {
      if (fields.length_count++ == 0) {
        fields.length = value;
      } else if (value != fields.length) {
        return false;  // differing lengths: the framing is ambiguous
      }
    }
  }
}

// The checks that need every header line: Host, the body's framing and the version.
HeadError SettleHead(const Fields& fields, RequestHead& out) {
  if (out.host_count > 1) return HeadError::kBadRequest;
  if (fields.te_count > 0) {
    if (out.version < 11) {
      out.ignored_te = true;
    } else if (fields.te_count != 1 || !IEquals(fields.te, "chunked")) {
      return HeadError::kUnsupportedTE;
    } else {
      out.chunked = true;
    }
  }
  if (!out.chunked && !fields.length.empty() && !ParseDecimal(fields.length, out.content_length)) {
    return HeadError::kBadRequest;
  }
  if (out.version / 10 != 1) return HeadError::kBadVersion;
  if (out.version >= 11 && out.host_count == 0) return HeadError::kMissingHost;
  if (out.host_count == 1 && !ValidHost(out.host)) return HeadError::kMalformedHost;
  return HeadError::kNone;
}

}  // namespace

bool HasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    if (IEquals(Trim(value.substr(0, comma)), token)) return true;
    value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
  }
  return false;
}

HeadError ParseHead(std::string_view head, RequestHead& out) {
  out = RequestHead{};
  std::string_view rest = head;
  if (!ParseRequestLine(NextLine(rest), out)) return HeadError::kBadRequest;
  Fields fields;
  if (!ScanFields(rest, out, fields)) return HeadError::kBadRequest;
  if (HeadError error = SettleHead(fields, out); error != HeadError::kNone) return error;
  return fields.first_invalid;
}

}  // namespace httpserver
