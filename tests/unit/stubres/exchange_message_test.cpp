/*
 * Checks the DNS query bytes a stub resolver sends and its reading of the replies. Queries are
 * decoded again or compared with the general encoder's bytes. Replies start as a matching message,
 * are changed as a message or as raw bytes, and then go to the acceptance check and the
 * classification. The classification table is used twice: directly with its expected outcomes, and
 * as the seed for thousands of damaged variants. For those no outcome is written down; a second
 * reading built on the general decoder supplies it.
 */
#include "exchange_message.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "reply_builder.hpp"

namespace stubres {
namespace {

using testing::AddressRecord;
using testing::CnameRecord;
using testing::OptRecord;
using testing::Reply;
using testing::Wire;

constexpr uint16_t kId = 0x1234;
// The capital E matters: the replies below spell the name in lower case, so accepting them shows
// that names compare without regard to case, and the layout test shows that the query keeps the
// case it was given.
constexpr QueryKey kKeyA{kId, dnswire::kTypeA, "www.Example.com."};

const std::vector<uint8_t> kV4 = {192, 0, 2, 1};
const std::vector<uint8_t> kV4b = {192, 0, 2, 2};
const std::vector<uint8_t> kV6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

TEST(QueryMessage, Layout) {
  // AD is the one header flag that depends on the argument, so everything else is expected to be
  // the same in both rounds.
  for (bool trust_ad : {false, true}) {
    std::vector<uint8_t> wire = BuildQuery(kKeyA, trust_ad);
    dnswire::Message message;
    ASSERT_EQ(dnswire::Decode(wire, message), dnswire::DecodeError::kNone);
    EXPECT_EQ(message.header.id, kId);
    EXPECT_FALSE(message.header.qr);
    EXPECT_TRUE(message.header.rd);
    EXPECT_EQ(message.header.ad, trust_ad);
    EXPECT_FALSE(message.header.aa || message.header.tc || message.header.ra || message.header.cd ||
                 message.header.z);
    EXPECT_EQ(message.header.opcode, 0);
    EXPECT_EQ(message.header.rcode, 0);
    ASSERT_EQ(message.question.size(), 1u);
    EXPECT_EQ(message.question[0].name, "www.Example.com.");
    EXPECT_EQ(message.question[0].type, dnswire::kTypeA);
    EXPECT_EQ(message.question[0].qclass, dnswire::kClassIN);
    EXPECT_TRUE(message.answer.empty() && message.authority.empty());
    // The OPT record closes the message: root owner, type 41, class 1232, TTL 0, no data.
    const std::vector<uint8_t> opt = {0, 0, 41, 0x04, 0xd0, 0, 0, 0, 0, 0, 0};
    // Guards the iterator arithmetic below, which would start before the buffer if the message
    // were shorter than the 11 bytes of the record.
    ASSERT_GE(wire.size(), opt.size());
    EXPECT_EQ(std::vector<uint8_t>(wire.end() - opt.size(), wire.end()), opt);
    // Low byte of the big-endian count at offsets 10 and 11 of the 12-byte header.
    EXPECT_EQ(wire[11], 1);  // ARCOUNT
  }
}

TEST(QueryMessage, UnencodableName) {
  // A DNS label holds at most 63 bytes, so 64 is the shortest one that is too long. The failure is
  // reported as an empty vector.
  std::string long_label(64, 'a');
  EXPECT_TRUE(BuildQuery({kId, dnswire::kTypeA, long_label + ".com."}, false).empty());
}

// The query's bytes are those the general message encoder gives for the same message, for names
// with escapes, the root and names that cannot be encoded (which give no bytes).
TEST(QueryMessage, SameBytesAsTheMessageEncoder) {
  // In "a\\.b.example." the escaped dot is part of the first label, and "\\065" is the decimal
  // escape for the letter A.
  const std::string names[] = {"www.Example.com.",
                               ".",
                               "a\\.b.example.",
                               "\\065bc.",
                               "x.",
                               "a.b",
                               std::string(64, 'a') + ".com."};
  for (const std::string& name : names) {
    for (uint16_t type : {dnswire::kTypeA, dnswire::kTypeAAAA}) {
      for (bool trust_ad : {false, true}) {
        dnswire::Message message;
        // The two bytes differ, so an ID written in the wrong byte order would not compare equal.
        message.header.id = 0xbeef;
        message.header.rd = true;
        message.header.ad = trust_ad;
        message.question.push_back({std::string(name), type, dnswire::kClassIN});
        dnswire::Record opt;
        opt.name = ".";
        opt.type = dnswire::kTypeOPT;
        // EDNS reuses the class field of an OPT record for the UDP payload size the sender can
        // receive.
        opt.rclass = kReplyBufferSize;
        message.additional.push_back(opt);
        // Fresh for each combination, so that a name which cannot be encoded is compared with no
        // bytes rather than with those of an earlier round.
        std::vector<uint8_t> expected;
        dnswire::Encode(message, expected);
        EXPECT_EQ(BuildQuery({0xbeef, type, name}, trust_ad), expected) << name << " " << type;
      }
    }
  }
}

TEST(Reply, Acceptability) {
  struct Case {
    std::string_view title;
    std::vector<uint8_t> wire;
    bool acceptable;
  };
  // Each call starts from a new matching reply and applies one change, so a refused row can be
  // refused only for that change.
  auto with = [](auto change) {
    dnswire::Message message = Reply(kId, "www.example.com.", dnswire::kTypeA);
    change(message);
    return Wire(message);
  };
  std::vector<uint8_t> good = with([](dnswire::Message&) {});
  std::vector<uint8_t> wrong_class = good;
  // Works because the reply carries no records: its question comes last and ends with the two
  // bytes of QCLASS.
  wrong_class.back() = 3;  // last byte of QCLASS
  // The cut rows step through the boundaries: 11 bytes are one short of a header, 12 are a header
  // that still announces a question, and one byte less than the whole breaks off inside QCLASS.
  const Case cases[] = {
      {"matching reply, name in another case", good, true},
      {"QR clear", with([](dnswire::Message& m) { m.header.qr = false; }), false},
      {"other ID", with([](dnswire::Message& m) { m.header.id = kId + 1; }), false},
      {"other type", with([](dnswire::Message& m) { m.question[0].type = 28; }), false},
      {"other class", wrong_class, false},
      {"other name", with([](dnswire::Message& m) { m.question[0].name = "www.example.org."; }),
       false},
      {"no question", with([](dnswire::Message& m) { m.question.clear(); }), false},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 12), false},
      {"question cut short", std::vector<uint8_t>(good.begin(), good.end() - 1), false},
      {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 11), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAcceptable(c.wire, kKeyA), c.acceptable) << c.title;
}

// The members after the status have defaults, so a row for a failure can stop at the status and
// still demand no addresses and both flags clear.
struct ClassifyCase {
  std::string_view title;
  std::vector<uint8_t> wire;
  uint16_t type;
  ReplyStatus status;
  std::vector<std::string> addresses = {};
  // Set when reading the answers stopped early. The status is still success then, and the
  // addresses found before that point are kept.
  bool collection_failed = false;
  bool truncated = false;
};

using M = dnswire::Message&;
constexpr uint16_t A = dnswire::kTypeA, AAAA = dnswire::kTypeAAAA;

// A reply to "www.example.com." for `type` after `change`.
template <typename Change>
std::vector<uint8_t> Built(uint16_t type, Change change) {
  dnswire::Message message = Reply(kId, "www.example.com.", type);
  change(message);
  return Wire(message);
}

std::vector<uint8_t> Cut(std::vector<uint8_t> wire, size_t bytes) {
  // The count must not exceed the size of the wire, because the subtraction is unsigned and would
  // wrap to a huge length.
  wire.resize(wire.size() - bytes);
  return wire;
}

void AnswerA(M m) { m.answer.push_back(AddressRecord("www.example.com.", kV4)); }

// A CNAME whose target points past the end of the message.
void BrokenCname(M m) {
  dnswire::Record record = CnameRecord("www.example.com.", "");
  // The name is cleared so that the raw bytes stand as the data. C0 FF is a compression pointer to
  // offset 255, beyond the end of these short messages.
  record.rdata_name.reset();
  record.rdata = {0xC0, 0xFF};
  m.answer.push_back(std::move(record));
}

// An AAAA reply: one good address, then a record of `type` with `size` bytes of data.
std::vector<uint8_t> AfterOneAddress(uint16_t type, size_t size) {
  return Built(AAAA, [=](M m) {
    m.answer.push_back(AddressRecord("www.example.com.", kV6));
    // The type is overwritten after the record is built, so that type and length can disagree, for
    // example an A record with 5 bytes.
    dnswire::Record bad = AddressRecord("www.example.com.", std::vector<uint8_t>(size, 1));
    bad.type = type;
    m.answer.push_back(std::move(bad));
  });
}

std::vector<uint8_t> Appended(std::vector<uint8_t> wire, std::vector<uint8_t> bytes) {
  // The header counts stay as they were, so no record is announced for the added bytes.
  wire.insert(wire.end(), bytes.begin(), bytes.end());
  return wire;
}

std::vector<ClassifyCase> ClassifyCases() {
  std::vector<uint8_t> announced_answer = Built(A, [](M) {});
  // Low byte of ANCOUNT, at offsets 6 and 7. The message ends after its question, so the announced
  // record has no bytes at all.
  announced_answer[7] = 1;  // ANCOUNT 1 without the record
  std::vector<uint8_t> announced_opt = Built(A, AnswerA);
  announced_opt[11] = 1;  // ARCOUNT 1 without the record
  // The OPT record would raise RCODE 3 to 19 and make this a server failure. Cutting into the
  // authority record before it keeps it out of reach, so the name error stands.
  std::vector<uint8_t> opt_behind_cut_authority = Built(A, [](M m) {
    m.header.rcode = 3;
    m.authority.push_back(AddressRecord("www.example.com.", kV4));
    m.additional.push_back(OptRecord(1, 0));
  });
  opt_behind_cut_authority.resize(opt_behind_cut_authority.size() - 11 - 2);  // OPT, 2 of A data
  opt_behind_cut_authority[11] = 1;
  // Many rows combine two conditions to fix which one wins. A name error beats even answers that
  // cannot be parsed, an unparsable first answer beats other error codes, and a code raised by OPT
  // counts as the whole code.
  return {
      {"name error first",
       Built(A,
             [](M m) {
               AnswerA(m);
               m.header.rcode = 3;
             }),
       A, ReplyStatus::kNameError},
      {"name error before unparsable answers",
       Cut(Built(A,
                 [](M m) {
                   // The cut of 3 leaves one byte of the address, so the answer cannot be read,
                   // yet the name error is still reported.
                   AnswerA(m);
                   m.header.rcode = 3;
                 }),
           3),
       A, ReplyStatus::kNameError},
      {"unparsable first answer before server failure",
       Cut(Built(A,
                 [](M m) {
                   // The 8 bytes cut are the 4 of the address, the 2 of its length and half of the
                   // TTL. No answer is left whole, and that is reported ahead of RCODE 2.
                   AnswerA(m);
                   m.header.rcode = 2;
                 }),
           8),
       A, ReplyStatus::kCannotUnmarshal},
      {"question without its class", Cut(Built(A, [](M m) { m.header.aa = true; }), 2), A,
       ReplyStatus::kCannotUnmarshal},
      {"announced answer missing", announced_answer, A, ReplyStatus::kCannotUnmarshal},
      {"lame referral", Built(A, [](M m) { m.header.ra = false; }), A, ReplyStatus::kLameReferral},
      {"empty with RA is no record", Built(A, [](M) {}), A, ReplyStatus::kNoRecord},
      {"empty with AA is no record",
       Built(A,
             [](M m) {
               // With RA clear, AA alone is enough to keep an empty reply from counting as a lame
               // referral.
               m.header.ra = false;
               m.header.aa = true;
             }),
       A, ReplyStatus::kNoRecord},
      {"empty with an additional record is no record",
       Built(A,
             [](M m) {
               // Neither AA nor RA is set here; the announced additional record is what rules out
               // a lame referral.
               m.header.ra = false;
               m.additional.push_back(OptRecord(0, 0));
             }),
       A, ReplyStatus::kNoRecord},
      {"server failure",
       Built(A,
             [](M m) {
               AnswerA(m);
               m.header.rcode = 2;
             }),
       A, ReplyStatus::kServerMisbehaving},
      {"refused", Built(A, [](M m) { m.header.rcode = 5; }), A, ReplyStatus::kServerMisbehaving},
      {"format error with answers",
       Built(A,
             [](M m) {
               AnswerA(m);
               m.header.rcode = 1;
             }),
       A, ReplyStatus::kServerMisbehaving},
      {"extended RCODE from OPT",
       Built(A,
             [](M m) {
               // The header says RCODE 0, but the OPT record supplies the upper bits: 1 << 4 is
               // 16, which is an error although an address is present.
               AnswerA(m);
               m.additional.push_back(OptRecord(1, 0));
             }),
       A, ReplyStatus::kServerMisbehaving},
      {"extended RCODE turns 3 into 19",
       Built(A,
             [](M m) {
               // The combined code is (1 << 4) | 3 = 19, which no longer equals the name error 3.
               m.header.rcode = 3;
               m.additional.push_back(OptRecord(1, 0));
             }),
       A, ReplyStatus::kServerMisbehaving},
      {"OPT of another version is not read",
       Built(A,
             [](M m) {
               m.header.rcode = 3;
               m.additional.push_back(OptRecord(1, 1));
             }),
       A, ReplyStatus::kNameError},
      {"only the first OPT counts",
       Built(A,
             [](M m) {
               // The first OPT adds nothing and ends the search. Reading the second would give
               // code 16 and lose the address.
               AnswerA(m);
               m.additional.push_back(OptRecord(0, 0));
               m.additional.push_back(OptRecord(1, 0));
             }),
       A,
       ReplyStatus::kSuccess,
       {"192.0.2.1"}},
      {"CNAME only",
       Built(A, [](M m) { m.answer.push_back(CnameRecord("www.example.com.", "x.")); }), A,
       ReplyStatus::kNoRecord},
      {"both families collected after the first record of the type",
       Built(A,
             [](M m) {
               // Collection begins at the first A record. From there on A and AAAA are both taken,
               // whatever their owner name, which is why the address of other.example. is expected
               // too.
               m.answer.push_back(CnameRecord("www.example.com.", "x.example."));
               m.answer.push_back(AddressRecord("x.example.", kV4));
               m.answer.push_back(AddressRecord("x.example.", kV6));
               m.answer.push_back(AddressRecord("other.example.", kV4b));
             }),
       A,
       ReplyStatus::kSuccess,
       {"192.0.2.1", "2001:db8::1", "192.0.2.2"}},
      {"records before the first of the type are skipped",
       Built(AAAA,
             [](M m) {
               // The question is for AAAA, so the A record in front is passed over while the one
               // behind is collected.
               m.answer.push_back(AddressRecord("www.example.com.", kV4));
               m.answer.push_back(AddressRecord("www.example.com.", kV6));
               m.answer.push_back(AddressRecord("www.example.com.", kV4b));
             }),
       AAAA,
       ReplyStatus::kSuccess,
       {"2001:db8::1", "192.0.2.2"}},
      {"bad address length ends collection",
       Built(A,
             [](M m) {
               // The good address after the 3-byte one is not expected: collection ends at the bad
               // record instead of stepping over it.
               AnswerA(m);
               m.answer.push_back(AddressRecord("www.example.com.", {1, 2, 3}));
               m.answer.push_back(AddressRecord("www.example.com.", kV4b));
             }),
       A,
       ReplyStatus::kSuccess,
       {"192.0.2.1"},
       true},
      {"A of 5 bytes ends collection",
       AfterOneAddress(dnswire::kTypeA, 5),
       AAAA,
       ReplyStatus::kSuccess,
       {"2001:db8::1"},
       true},
      {"AAAA of 15 bytes ends collection",
       AfterOneAddress(AAAA, 15),
       AAAA,
       ReplyStatus::kSuccess,
       {"2001:db8::1"},
       true},
      {"AAAA of 17 bytes ends collection",
       AfterOneAddress(AAAA, 17),
       AAAA,
       ReplyStatus::kSuccess,
       {"2001:db8::1"},
       true},
      {"cut record ends collection",
       Cut(Built(A,
                 [](M m) {
                   AnswerA(m);
                   m.answer.push_back(AddressRecord("www.example.com.", kV4b));
                 }),
           2),
       A,
       ReplyStatus::kSuccess,
       {"192.0.2.1"},
       true},
      {"cut record before the first of the type",
       Cut(Built(A,
                 [](M m) {
                   // The intact record is of the other type and the wanted one is cut. With
                   // answers missing, the reply is unparsable rather than without a record.
                   m.answer.push_back(AddressRecord("www.example.com.", kV6));
                   AnswerA(m);
                 }),
           2),
       A, ReplyStatus::kCannotUnmarshal},
      {"bytes after the last record are ignored",
       Appended(Built(A, AnswerA), {0xC0}),
       A,
       ReplyStatus::kSuccess,
       {"192.0.2.1"}},
      {"announced additional record missing",
       announced_opt,
       A,
       ReplyStatus::kSuccess,
       {"192.0.2.1"}},
      {"OPT behind a cut authority record is not read", opt_behind_cut_authority, A,
       ReplyStatus::kNameError},
      {"CNAME data is not looked into",
       Built(A,
             [](M m) {
               // The bad pointer lies inside the record's data, which is skipped by its length, so
               // the A record after it is still found.
               BrokenCname(m);
               AnswerA(m);
             }),
       A,
       ReplyStatus::kSuccess,
       {"192.0.2.1"}},
      {"second question",
       Built(A,
             [](M m) {
               // Two questions make the reply invalid before its RCODE or answers matter.
               AnswerA(m);
               m.question.push_back(m.question[0]);
             }),
       A, ReplyStatus::kInvalid},
      {"truncation is reported with the outcome",
       Built(A,
             [](M m) {
               AnswerA(m);
               m.header.tc = true;
             }),
       A,
       ReplyStatus::kSuccess,
       {"192.0.2.1"},
       false,
       true},
  };
}

TEST(Reply, Classification) {
  for (const ClassifyCase& c : ClassifyCases()) {
    ReplyOutcome outcome = ExamineReply(c.wire, c.type);
    EXPECT_EQ(outcome.status, c.status) << c.title;
    std::vector<std::string> texts;
    // Compared as text and in order, so the table can list addresses as strings and also fixes
    // their sequence.
    for (const Address& address : outcome.addresses) texts.push_back(AddressText(address));
    EXPECT_EQ(texts, c.addresses) << c.title;
    EXPECT_EQ(outcome.collection_failed, c.collection_failed) << c.title;
    EXPECT_EQ(outcome.truncated, c.truncated) << c.title;
  }
}

// The classification the general decoder gives: the reply decoded strictly into a message, then
// read by the rules of ExamineReply. The one-pass reading must agree with it on every input.
ReplyOutcome ExamineDecoded(std::span<const uint8_t> reply, uint16_t type) {
  ReplyOutcome outcome;
  // Returns the outcome as filled in so far, so a truncation flag already set is reported with
  // failures too. All calls come before addresses are collected, so a failure has none.
  auto fail = [&](ReplyStatus status) {
    outcome.status = status;
    return outcome;
  };
  dnswire::WireHeader wire_header;
  if (!dnswire::DecodeHeader(reply, wire_header)) return fail(ReplyStatus::kCannotUnmarshal);
  const dnswire::Header& header = wire_header.header;
  outcome.truncated = header.tc;
  if (wire_header.qdcount > 1) return fail(ReplyStatus::kInvalid);
  dnswire::Message message;
  // The result is not tested here. Sections hold the records read before an error, and comparing
  // their sizes with the header counts below shows what is missing.
  dnswire::DecodeBody(reply, wire_header, message, {.strict = true, .fields_only = true});
  int rcode = header.rcode;
  for (const dnswire::Record& record : message.additional) {
    if (record.type != dnswire::kTypeOPT) continue;
    // The OPT TTL packs the upper RCODE bits into its top byte and the version into the next. A
    // TTL of 0x01000000 is version 0 with upper bits 1, so RCODE 3 becomes 19.
    if (((record.ttl >> 16) & 0xff) == 0) rcode |= static_cast<int>(record.ttl >> 24) << 4;
    // Stops at the first OPT record even if its version kept it from being used.
    break;
  }
  // Must come before the parse checks, or a name error with damaged answers would be reported as
  // unparsable.
  if (rcode == dnswire::kRcodeNameError) return fail(ReplyStatus::kNameError);
  const std::vector<dnswire::Record>& answers = message.answer;
  const bool answers_whole = answers.size() == wire_header.ancount;
  if (message.question.size() != wire_header.qdcount ||
      (wire_header.ancount > 0 && answers.empty())) {
    return fail(ReplyStatus::kCannotUnmarshal);
  }
  if (rcode == 0 && !header.aa && !header.ra && wire_header.ancount == 0 &&
      wire_header.arcount == 0) {
    return fail(ReplyStatus::kLameReferral);
  }
  // Must come after the parse check above, so that an unparsable first answer outranks a server
  // failure.
  if (rcode != 0) return fail(ReplyStatus::kServerMisbehaving);
  auto first = std::find_if(answers.begin(), answers.end(),
                            [type](const dnswire::Record& record) { return record.type == type; });
  if (first == answers.end()) {
    // The type can be called absent only if all announced answers were read; otherwise the missing
    // ones might have held it.
    return fail(answers_whole ? ReplyStatus::kNoRecord : ReplyStatus::kCannotUnmarshal);
  }
  bool collected = true;
  for (auto record = first; record != answers.end() && collected; ++record) {
    // Zero marks types that carry no address. They are passed over without ending collection.
    const size_t size = record->type == A ? 4 : record->type == AAAA ? 16 : 0;
    if (size == 0) continue;
    collected = record->rdata.size() == size;
    if (!collected) break;
    outcome.addresses.push_back(size == 4 ? Address::FromV4(record->rdata.data())
                                          : Address::FromV6(record->rdata.data()));
  }
  outcome.collection_failed = !collected || !answers_whole;
  return outcome;
}

// A reply with compression everywhere it may be: answers owned by pointers to the question and
// to a CNAME target that itself ends in a pointer, then A, AAAA and an OPT record.
std::vector<uint8_t> CompressedReply() {
  // Names start at offset 12. Pointer 16 leads to "example.com." inside the question name, and 45
  // is where the CNAME data begins, so the A and AAAA owners follow two pointers to reach
  // x.example.com.
  return {
      0x12, 0x34, 0x81, 0x80, 0,    1,   0,   3,   0,   0,   0,   1,  // header
      3,    'w',  'w',  'w',  7,    'e', 'x', 'a', 'm', 'p', 'l', 'e',
      3,    'c',  'o',  'm',  0,  // at 12
      0,    1,    0,    1,        // A, IN
      0xC0, 12,   0,    5,    0,    1,   0,   0,   0,   60,  0,   4,
      1,    'x',  0xC0, 16,  // CNAME x.example.com.
      0xC0, 45,   0,    1,    0,    1,   0,   0,   0,   60,  0,   4,
      192,  0,    2,    1,                                             // A of the target
      0xC0, 45,   0,    28,   0,    1,   0,   0,   0,   60,  0,   16,  // AAAA of the target
      0x20, 0x01, 0x0d, 0xb8, 0,    0,   0,   0,   0,   0,   0,   0,
      0,    0,    0,    1,                                       //
      0,    0,    41,   0x04, 0xd0, 0,   0,   0,   0,   0,   0,  // OPT
  };
}

// Every reply of the classification table and a compressed one, whole, cut after every byte and
// with each byte in turn replaced by a length, a pointer or a bad label byte.
std::vector<std::pair<std::string, std::vector<uint8_t>>> ReplyVariants() {
  std::vector<std::vector<uint8_t>> replies = {CompressedReply()};
  for (const ClassifyCase& c : ClassifyCases()) replies.push_back(c.wire);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> variants;
  for (size_t r = 0; r < replies.size(); ++r) {
    const std::vector<uint8_t>& reply = replies[r];
    const std::string name = "reply " + std::to_string(r);
    variants.emplace_back(name + " whole", reply);
    // Starts at zero, so the empty datagram is covered, and stops before the full size, which is
    // already in the list.
    for (size_t size = 0; size < reply.size(); ++size) {
      variants.emplace_back(name + " cut to " + std::to_string(size),
                            std::vector<uint8_t>(reply.begin(), reply.begin() + size));
    }
    for (size_t at = 0; at < reply.size(); ++at) {
      // A reply of n bytes yields 1 + n + 6n variants; the compressed one has 104 bytes and so
      // gives 729.
      for (uint8_t byte : {0x00, 0x01, 0x3F, 0x40, 0xC0, 0xFF}) {
        std::vector<uint8_t> changed = reply;
        changed[at] = byte;
        variants.emplace_back(name + " byte " + std::to_string(at) + " = " + std::to_string(byte),
                              std::move(changed));
      }
    }
  }
  return variants;
}

// The four checks do not stop one another, so a disagreement shows every field that differs.
void ExpectSameOutcome(const ReplyOutcome& got, const ReplyOutcome& want, std::string_view how) {
  EXPECT_EQ(got.status, want.status) << how;
  EXPECT_EQ(got.addresses, want.addresses) << how;
  EXPECT_EQ(got.collection_failed, want.collection_failed) << how;
  EXPECT_EQ(got.truncated, want.truncated) << how;
}

// The reply variants read for A and for AAAA: status, addresses and flags as the general decoder
// gives them.
TEST(Reply, OnePassReadingAgreesWithTheDecoder) {
  for (const auto& [how, wire] : ReplyVariants()) {
    // Each variant is read for both types, whatever its question asks, since the classification
    // takes the type from its caller.
    for (uint16_t type : {A, AAAA}) {
      ExpectSameOutcome(ExamineReply(wire, type), ExamineDecoded(wire, type),
                        how + " for " + std::to_string(type));
    }
  }
  // The compressed reply itself gives the target's addresses, from the A record on.
  const ReplyOutcome outcome = ExamineReply(CompressedReply(), A);
  ASSERT_EQ(outcome.status, ReplyStatus::kSuccess);
  std::vector<std::string> texts;
  for (const Address& address : outcome.addresses) texts.push_back(AddressText(address));
  EXPECT_EQ(texts, (std::vector<std::string>{"192.0.2.1", "2001:db8::1"}));
  // Here the leading CNAME itself is the first record of the wanted type, so the reply counts as a
  // success.
  EXPECT_EQ(ExamineReply(CompressedReply(), dnswire::kTypeCNAME).status, ReplyStatus::kSuccess);
}

// Examining a datagram only when it is acceptable gives what the two steps give one after the
// other, for the reply variants and queries of either type, of the reply's ID or not.
TEST(Reply, ExaminingTheAcceptableAgreesWithBothSteps) {
  for (const auto& [how, wire] : ReplyVariants()) {
    for (uint16_t type : {A, AAAA}) {
      for (uint16_t id : {kId, uint16_t{kId + 1}}) {
        // The name differs in case from the replies, and one of the two IDs does not match, so
        // both accepted and refused datagrams occur.
        const QueryKey key{id, type, "WWW.example.com."};
        const std::string what = how + " for " + std::to_string(type) + " " + std::to_string(id);
        std::optional<ReplyOutcome> got = ExamineIfAcceptable(wire, key);
        // Once this holds, an empty result is known to mean a refused datagram, and only accepted
        // ones need comparing.
        ASSERT_EQ(got.has_value(), IsAcceptable(wire, key)) << what;
        if (got) ExpectSameOutcome(*got, ExamineReply(wire, type), what);
      }
    }
  }
}

TEST(Reply, StatusTexts) {
  const std::pair<ReplyStatus, std::string_view> cases[] = {
      {ReplyStatus::kInvalid, "invalid DNS response"},
      {ReplyStatus::kNameError, "no such host"},
      {ReplyStatus::kNoRecord, "no such host"},
      {ReplyStatus::kCannotUnmarshal, "cannot unmarshal DNS message"},
      {ReplyStatus::kLameReferral, "lame referral"},
      {ReplyStatus::kServerMisbehaving, "server misbehaving"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(ReplyStatusText(status), text);
  // The two statuses that share the text "no such host" are the ones that end a query; the other
  // four failures do not.
  EXPECT_TRUE(EndsQuery(ReplyStatus::kNameError) && EndsQuery(ReplyStatus::kNoRecord));
  EXPECT_FALSE(EndsQuery(ReplyStatus::kServerMisbehaving) || EndsQuery(ReplyStatus::kInvalid) ||
               EndsQuery(ReplyStatus::kLameReferral) || EndsQuery(ReplyStatus::kCannotUnmarshal));
}

}  // namespace
}  // namespace stubres
