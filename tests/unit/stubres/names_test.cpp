/*
 * Table-driven checks of three pieces of name resolution: which names are accepted as host names,
 * which absolute names are tried for a name and in what order, and which query error is kept and
 * how it is worded. The candidate tests fill a ResolvConf by hand, so they depend on no
 * configuration text. Expected lists are compared whole, so a change of order fails just as a
 * missing entry does.
 */
#include "names.hpp"

#include <gtest/gtest.h>

#include "lookup_error.hpp"

namespace stubres {
namespace {

TEST(HostName, Validity) {
  // The longest label accepted: 63 characters pass in front of ".com", and one more "a" in the
  // same label fails.
  const std::string label63(63, 'a');
  const std::pair<std::string, bool> cases[] = {
      {".", true},
      {"example.com", true},
      {"example.com.", true},
      {"a_b.example", true},
      {"x-y.z", true},
      {"1a", true},
      {"123-4", true},
      {"_", true},
      {label63 + ".com", true},
      {"", false},
      {"1234", false},
      {"1.2.3", false},
      {"..", false},
      {".com", false},
      {"a..b", false},
      {"-a.com", false},
      {"a-.com", false},
      {"a.-b", false},
      {"a.b-", false},
      {"a b", false},
      {"a\\032b", false},
      {"caf\xc3\xa9", false},
      {label63 + "a.com", false},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(IsValidHostName(name), valid) << name;

  // 254 characters only with the final dot.
  std::string four_labels = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'a');
  // 3 * 63 + 3 dots + 61 = 253. The four checks below mean something only from exactly this
  // length, so a wrong sum stops the test here.
  ASSERT_EQ(four_labels.size(), 253u);
  EXPECT_TRUE(IsValidHostName(four_labels));
  EXPECT_TRUE(IsValidHostName(four_labels + "."));
  // The last label is now 62 characters, still within the label limit, so only the total length
  // can cause the refusal.
  EXPECT_FALSE(IsValidHostName(four_labels + "a"));
  EXPECT_FALSE(IsValidHostName(four_labels + "a."));
}

TEST(Candidates, SearchAndDots) {
  struct Case {
    std::string_view name;
    int ndots;
    std::vector<std::string> search;
    std::vector<std::string> candidates;
  };
  const Case cases[] = {
      {"host", 1, {"a.com.", "b.org."}, {"host.a.com.", "host.b.org.", "host."}},
      {"www.host", 1, {"a.com."}, {"www.host.", "www.host.a.com."}},
      {"www.host", 2, {"a.com."}, {"www.host.a.com.", "www.host."}},
      {"host", 0, {"a.com."}, {"host.", "host.a.com."}},
      {"host.", 1, {"a.com."}, {"host."}},
      {"host", 1, {}, {"host."}},
      {"x.onion", 1, {}, {}},
      {"x.ONION.", 1, {"a.com."}, {}},
      {"x", 1, {"onion."}, {"x."}},
      {"x.onion", 1, {"a.com."}, {"x.onion.a.com."}},
  };
  for (const Case& c : cases) {
    ResolvConf conf;
    conf.ndots = c.ndots;
    conf.search = c.search;
    EXPECT_EQ(BuildCandidates(c.name, conf), c.candidates) << c.name;
  }
}

TEST(Candidates, LengthLimit) {
  ResolvConf conf;
  // A single label of 240 characters, which IsValidHostName would refuse: BuildCandidates applies
  // the total length limit but leaves label checks to others. The candidate that is too long is
  // skipped, and the bare name still follows.
  std::string name(240, 'a');
  conf.search = {std::string(12, 'b') + ".", std::string(13, 'c') + "."};
  // name + "." + 13 = 254 fits; name + "." + 14 = 255 does not.
  EXPECT_EQ(BuildCandidates(name, conf),
            (std::vector<std::string>{name + "." + conf.search[0], name + "."}));
}

TEST(LookupError, RemembersFirstUnlessTheNameItselfFails) {
  const QueryError first{"10.0.0.1:53", "server misbehaving"};
  const QueryError second{"10.0.0.2:53", "no such host"};
  struct Case {
    bool second_is_name;
    QueryError expected;
  };
  for (const Case& c : {Case{false, first}, Case{true, second}}) {
    // Starts null, so the first call has nothing to compare with and stores its error. The second
    // replaces it only when its flag is true.
    std::unique_ptr<QueryError> remembered;
    RememberError(remembered, std::make_unique<QueryError>(first), false);
    RememberError(remembered, std::make_unique<QueryError>(second), c.second_is_name);
    ASSERT_TRUE(remembered);
    EXPECT_EQ(remembered->server, c.expected.server);
    EXPECT_EQ(remembered->reason, c.expected.reason);
  }
}

TEST(LookupError, Text) {
  EXPECT_EQ(ErrorText("web", {"[::1]:53", "i/o timeout"}), "lookup web on [::1]:53: i/o timeout");
  // With no server the " on ..." part is left out entirely.
  EXPECT_EQ(ErrorText("web", {"", "no such host"}), "lookup web: no such host");
  EXPECT_EQ(ErrorText("", {"", "no such host"}), "lookup : no such host");
}

}  // namespace
}  // namespace stubres
