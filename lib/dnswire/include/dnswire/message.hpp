// The DNS message model (RFC 1035 section 4.1), the presentation text form of names,
// decoding and encoding (encoding never compresses names).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dnswire {

// The largest message: TCP frames a message with a 16-bit length.
inline constexpr size_t kMaxMessageSize = 65535;

enum Type : uint16_t {
  kTypeA = 1,
  kTypeNS = 2,
  kTypeCNAME = 5,
  kTypeSOA = 6,
  kTypePTR = 12,
  kTypeMX = 15,
  kTypeTXT = 16,
  kTypeAAAA = 28,
  kTypeSRV = 33,
  kTypeOPT = 41,
  kTypeDS = 43,
  kTypeTSIG = 250,
  kTypeANY = 255,
};
inline constexpr uint16_t kClassIN = 1;

enum Opcode : uint8_t { kOpcodeQuery = 0, kOpcodeStatus = 2, kOpcodeNotify = 4, kOpcodeUpdate = 5 };
enum Rcode : uint8_t {
  kRcodeSuccess = 0,
  kRcodeFormErr = 1,
  kRcodeServFail = 2,
  kRcodeNameError = 3,
  kRcodeNotImp = 4,
  kRcodeRefused = 5,
};

// The header (RFC 1035 section 4.1.1), six 16-bit fields in network byte order:
//
//                                 1  1  1  1  1  1    byte
//   0  1  2  3  4  5  6  7  8  9  0  1  2  3  4  5   offset
// +--+--+--+--+--+--+--+--+--+--+--+--+--+--+--+--+
// |                      ID                       |   0
// +--+--+--+--+--+--+--+--+--+--+--+--+--+--+--+--+
// |QR|   Opcode  |AA|TC|RD|RA| Z|AD|CD|   RCODE   |   2
// +--+--+--+--+--+--+--+--+--+--+--+--+--+--+--+--+
// |                    QDCOUNT                    |   4
// |                    ANCOUNT                    |   6
// |                    NSCOUNT                    |   8
// |                    ARCOUNT                    |  10
// +--+--+--+--+--+--+--+--+--+--+--+--+--+--+--+--+
inline constexpr size_t kIdOffset = 0;
inline constexpr size_t kFlagsOffset = 2;
inline constexpr size_t kQdcountOffset = 4;
inline constexpr size_t kAncountOffset = 6;
inline constexpr size_t kNscountOffset = 8;
inline constexpr size_t kArcountOffset = 10;
inline constexpr size_t kHeaderSize = 12;

struct Header {
  uint16_t id = 0;
  bool qr = false;
  uint8_t opcode = 0;  // 4 bits
  bool aa = false, tc = false, rd = false, ra = false, z = false, ad = false, cd = false;
  uint8_t rcode = 0;  // 4 bits
  friend bool operator==(const Header&, const Header&) = default;
};

// The header as it stands on the wire, counts included.
struct WireHeader {
  Header header;
  uint16_t qdcount = 0, ancount = 0, nscount = 0, arcount = 0;
};

struct Question {
  std::string name;  // presentation text form, always ending in an unescaped "."
  uint16_t type = 0;
  uint16_t qclass = 0;
  // The same name's uncompressed wire form, set by the decoder (the request's own bytes when it
  // wrote the name in full); empty when the question was built from text. An answer copies it
  // instead of encoding `name` again. Whoever changes `name` clears it.
  std::vector<uint8_t> wire_name{};
  // `wire_name` is another form of `name`, so it takes no part.
  friend bool operator==(const Question& a, const Question& b) {
    return a.name == b.name && a.type == b.type && a.qclass == b.qclass;
  }
};

struct Record {
  std::string name;  // presentation text form
  uint16_t type = 0;
  uint16_t rclass = 0;
  uint32_t ttl = 0;
  // RDATA as it was on the wire, with any compressed names inside it expanded; encoded as is.
  std::vector<uint8_t> rdata;
  // When set, RDATA is this name text, encoded as a name (NS, CNAME, PTR targets).
  std::optional<std::string> rdata_name;
  friend bool operator==(const Record&, const Record&) = default;
};

struct Message {
  Header header;
  std::vector<Question> question;
  std::vector<Record> answer, authority, additional;
  friend bool operator==(const Message&, const Message&) = default;
};

enum class DecodeError {
  kNone = 0,
  kShortHeader,      // fewer than 12 bytes
  kTooLong,          // more than 65,535 bytes, the most a DNS message can hold
  kBadLabel,         // a label length byte from 64 to 191
  kNameTooLong,      // a name over 255 bytes in wire form
  kTooManyPointers,  // more than 126 compression pointers in one name
  kTruncated,        // a field or record runs past the end of the message
  kBadRdata,         // record data that does not match its length
  kMissingRecords,   // strict: the message ends before an announced question or record
  kTrailingBytes,    // strict: bytes after the last announced record (the rest is decoded)
};
std::string_view DecodeErrorText(DecodeError error);

// Reads the 12-byte header; false when `wire` is shorter.
bool DecodeHeader(std::span<const uint8_t> wire, WireHeader& out);

struct DecodeOptions {
  // Leniently, a message that ends right after its header, or after a question's name or type,
  // is valid (missing type and class read 0), entries announced but missing at the end are no
  // error, and bytes after the last record are ignored. Strictly, every announced question and
  // record must be there and whole (kMissingRecords when the message ends between entries,
  // kTruncated inside one) and nothing may follow the last (kTrailingBytes).
  bool strict = false;
  // Only the fixed fields of each entry and its record data as it stands: names are stepped
  // over with every check (their text left empty), and RDATA is kept unchecked, with its names
  // still compressed. For readers that look only at types, counts and the data of types they
  // know.
  bool fields_only = false;
};

// Decodes the sections after the header into `out` (whose header is set from `wire_header`).
// On failure `out` keeps what was decoded before it.
DecodeError DecodeBody(std::span<const uint8_t> wire, const WireHeader& wire_header, Message& out,
                       const DecodeOptions& options = {});

// Header and body together.
DecodeError Decode(std::span<const uint8_t> wire, Message& out, const DecodeOptions& options = {});

// Reads one possibly compressed name starting at `offset` into its text form and advances
// `offset` past it (past the first pointer, when there is one).
DecodeError ReadName(std::span<const uint8_t> wire, size_t& offset, std::string& text);
// The same, and the name's uncompressed wire form in `name_wire`.
DecodeError ReadName(std::span<const uint8_t> wire, size_t& offset, std::string& text,
                     std::vector<uint8_t>& name_wire);

// Steps over the name at `offset` as ReadName does, with the same checks and errors, without
// building its text.
DecodeError SkipName(std::span<const uint8_t> wire, size_t& offset);

// One resource record's fields, read in place with its owner name stepped over.
struct RecordFields {
  uint16_t type = 0;
  uint16_t rclass = 0;
  uint32_t ttl = 0;
  std::span<const uint8_t> rdata;
};

// Steps over the record at `offset`, its owner name checked as SkipName does and its fixed fields
// and data required whole, and advances `offset` past it; its data stays unchecked.
DecodeError SkipRecord(std::span<const uint8_t> wire, size_t& offset, RecordFields& record);

// Reads the name at `offset` as ReadName does, with the same checks, errors and advance, and
// tells in `equal` whether its text equals `text`, ASCII letters compared without case; no text
// is built.
DecodeError MatchName(std::span<const uint8_t> wire, size_t& offset, std::string_view text,
                      bool& equal);

// The presentation text of one label: the nine special bytes backslash-escaped,
// bytes below 0x20 and from 0x7F up as \DDD.
void AppendLabelText(std::span<const uint8_t> label, std::string& text);

// Appends the uncompressed wire form of a name text. False (and `out` unchanged) when the text
// does not end in an unescaped dot, begins with "." but is longer than ".", has two
// label-ending dots in a row, or has a label over 63 bytes. The empty text appends nothing.
bool AppendName(std::string_view text, std::vector<uint8_t>& out);

// Encodes `message` without name compression, the counts taken from the section sizes.
// False (and `out` cleared) when a name cannot be encoded.
bool Encode(const Message& message, std::vector<uint8_t>& out);

// True when `text` ends in an unescaped "." (the run of backslashes before it has even length).
bool EndsInUnescapedDot(std::string_view text);
// `text` itself when it ends in an unescaped dot, else `text` + "."; "" gives ".".
std::string Absolute(std::string_view text);
// Absolute into `out`, reusing its storage.
void AssignAbsolute(std::string_view text, std::string& out);
// The absolute form with ASCII A-Z lowered: the key of the name-pattern dispatcher.
std::string Canonical(std::string_view text);
// Canonical into `out`, reusing its storage.
void AssignCanonical(std::string_view text, std::string& out);

}  // namespace dnswire
