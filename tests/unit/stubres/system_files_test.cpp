/*
 * Feeds literal text to the parsers of the three system files and compares the parsed results with
 * expected values, so no file on disk is read. The tests share no state, and most walk a table of
 * cases and print the failing input. The host name is an argument too, because the default search
 * list is derived from it. An absent file is passed as an empty optional where a parser takes one,
 * which keeps it distinct from an empty file.
 */
#include <gtest/gtest.h>

#include "address_texts.hpp"
#include "hosts_file.hpp"
#include "nsswitch.hpp"
#include "resolv_conf.hpp"

namespace stubres {
namespace {

constexpr Source F = Source::kFiles, D = Source::kDns;

// Bracketed actions are skipped, a repeated source keeps its first position, and a second hosts
// line is ignored. An unknown module counts as D at its own position unless D is already listed,
// so "mymodule files" gives {D, F}. A line that names no source at all falls back to {F, D}.
TEST(Nsswitch, SourceOrder) {
  struct Case {
    std::optional<std::string_view> content;
    std::vector<Source> order;
  };
  const Case cases[] = {
      {std::nullopt, {F, D}},  // missing or unreadable
      {"", {F, D}},
      {"passwd: files\n", {F, D}},
      {"hosts:\n", {F, D}},
      {"hosts: [NOTFOUND=return]\n", {F, D}},
      {"hosts: files dns\n", {F, D}},
      {"hosts: dns files\n", {D, F}},
      {"hosts: dns [!UNAVAIL=return] files\n", {D, F}},
      {"hosts: files dns files\n", {F, D}},
      {"hosts: files\n", {F}},
      {"hosts: dns\n", {D}},
      {"hosts: files mdns4_minimal [NOTFOUND=return] dns\n", {F, D}},
      {"hosts: mymodule files\n", {D, F}},
      {"hosts: files myhostname\n", {F, D}},
      {"hosts: myhostname dns files\n", {D, F}},
      {"hosts: myhostname\n", {D}},
      {"hosts: Files DNS\n", {D}},  // names compare exactly: both are modules
      {"# hosts: dns\nhosts:\tdns\tfiles # comment\n", {D, F}},
      {"  hosts : dns\n", {D}},
      {"hosts: files\nhosts: dns\n", {F}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseNsswitch(c.content), c.order) << c.content.value_or("(missing)");
  }
}

// An absent file and an empty one must give the same defaults.
TEST(ResolvConf, DefaultsWithoutFile) {
  for (std::optional<std::string_view> content :
       {std::optional<std::string_view>(), std::optional<std::string_view>("")}) {
    ResolvConf conf = ParseResolvConf(content, "box.example.org");
    EXPECT_EQ(conf.servers, (std::vector<std::string>{"127.0.0.1:53", "[::1]:53"}));
    EXPECT_EQ(conf.search, (std::vector<std::string>{"example.org."}));
    EXPECT_EQ(conf.ndots, 1);
    EXPECT_EQ(conf.timeout_seconds, 5);
    EXPECT_EQ(conf.attempts, 2);
    EXPECT_FALSE(conf.rotate || conf.single_request || conf.use_vc || conf.trust_ad ||
                 conf.no_reload);
  }
}

// The first label is dropped and the rest gets a closing dot: "a.b.c" gives "b.c.". With nothing
// after the first dot, as in "box.", the list stays empty.
TEST(ResolvConf, SearchFromHostName) {
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"box", {}}, {"box.", {}}, {"box.lan", {"lan."}}, {"a.b.c", {"b.c."}}, {"", {}}};
  for (const auto& [hostname, search] : cases) {
    EXPECT_EQ(ParseResolvConf("", hostname).search, search) << hostname;
  }
}

TEST(ResolvConf, Servers) {
  ResolvConf conf = ParseResolvConf(
      "nameserver 10.0.0.1\n"
      "nameserver not-an-address\n"
      "nameserver 2001:DB8:0::1\n"
      "nameserver 010.0.0.1\n"
      "  ; nameserver 1.1.1.1\n"
      "nameserver 192.0.2.7 trailing\n"
      "nameserver 192.0.2.8\n",
      "");
  EXPECT_EQ(conf.servers,
            (std::vector<std::string>{"10.0.0.1:53", "[2001:db8::1]:53", "192.0.2.7:53"}));
}

// The last search or domain line replaces the earlier one. A bare "search" also clears the list
// taken from the host name, while commented lines leave that default, "host.lan.", in force.
TEST(ResolvConf, SearchAndDomain) {
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"search a.com b.org.\n", {"a.com.", "b.org."}},
      {"search . a.com\n", {"a.com."}},
      {"domain x.net\n", {"x.net."}},
      {"domain x.net y.net\n", {"x.net."}},  // one domain: the words after it are ignored
      {"search a.com\ndomain x.net\n", {"x.net."}},
      {"domain x.net\nsearch a.com b.com\n", {"a.com.", "b.com."}},
      {"search\n", {}},
      {"#search a.com\n;domain b.com\n", {"host.lan."}},
  };
  for (const auto& [content, search] : cases) {
    EXPECT_EQ(ParseResolvConf(content, "x.host.lan").search, search) << content;
  }
}

// Values are read from their leading digits and then clamped: ndots to 0..15, timeout and attempts
// to at least 1. So "timeout:x" reads as 0 and becomes 1, while "timeout" without a colon keeps
// the default 5. An overflowing number stops at 1'000'000'000.
TEST(ResolvConf, Options) {
  struct Case {
    std::string_view content;
    int ndots, timeout, attempts;
  };
  const Case cases[] = {
      {"options ndots:3 timeout:2 attempts:4\n", 3, 2, 4},
      {"options ndots:99\n", 15, 5, 2},
      {"options ndots:15 timeout:1 attempts:1\n", 15, 1, 1},
      {"options ndots:16\n", 15, 5, 2},
      {"options ndots:0 timeout:0 attempts:0\n", 0, 1, 1},
      {"options ndots:x timeout:x attempts:\n", 0, 1, 1},
      {"options ndots:2abc timeout:7s\n", 2, 7, 2},
      {"options ndots:-1\n", 0, 5, 2},
      {"options ndots 4 timeout\n", 1, 5, 2},
      {"options timeout:99999999999999999999\n", 1, 1'000'000'000, 2},
      {"options ndots:2\noptions ndots:4\n", 4, 5, 2},
  };
  for (const Case& c : cases) {
    ResolvConf conf = ParseResolvConf(c.content, "");
    EXPECT_EQ(conf.ndots, c.ndots) << c.content;
    EXPECT_EQ(conf.timeout_seconds, c.timeout) << c.content;
    EXPECT_EQ(conf.attempts, c.attempts) << c.content;
  }
}

TEST(ResolvConf, Flags) {
  struct Case {
    std::string_view options;
    // A pointer to member lets one loop check a different flag for each spelling.
    bool ResolvConf::*flag;
  };
  const Case cases[] = {
      {"rotate", &ResolvConf::rotate},
      {"single-request", &ResolvConf::single_request},
      {"single-request-reopen", &ResolvConf::single_request},
      {"use-vc", &ResolvConf::use_vc},
      {"usevc", &ResolvConf::use_vc},
      {"tcp", &ResolvConf::use_vc},
      {"trust-ad", &ResolvConf::trust_ad},
      {"no-reload", &ResolvConf::no_reload},
  };
  for (const Case& c : cases) {
    // The tested word comes last, right before "\r\n", so the carriage return must not stick to
    // it; the unknown words ahead must not end the parsing.
    std::string content = "options edns0 debug " + std::string(c.options) + "\r\n";
    EXPECT_TRUE(ParseResolvConf(content, "").*c.flag) << c.options;
    // Option names match exactly, so "Rotate" and "trustad" set nothing.
    EXPECT_FALSE(ParseResolvConf("options edns0 Rotate trustad\n", "").*c.flag) << c.options;
  }
}

TEST(HostsFile, Lookup) {
  HostsTable table(
      "# comment line\n"
      "127.0.0.1\tlocalhost   LocalHost.Localdomain\n"
      "::1 localhost ip6-localhost # trailing comment\n"
      "10.0.0.5 web.lan\n"
      "10.0.0.06 bad-leading-zero\n"
      "not-an-address web.lan\n"
      "10.0.0.7\n"
      "2001:DB8:0:0::7 web.lan\r\n"
      "::ffff:10.0.0.5 web.lan\n"
      "fe80::1%eth0 link\n"
      "10.0.0.5 web.lan. #again\n");
  struct Case {
    std::string_view name;
    std::vector<std::string> addresses;
  };
  const Case cases[] = {
      {"localhost", {"127.0.0.1", "::1"}},
      {"LOCALHOST.", {"127.0.0.1", "::1"}},
      {"localhost.localdomain", {"127.0.0.1"}},
      {"web.lan", {"10.0.0.5", "2001:db8::7", "10.0.0.5", "10.0.0.5"}},
      {"link", {"fe80::1%eth0"}},
      {"bad-leading-zero", {}},
      {"comment", {}},
      {"web", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(testing::Texts(table.Lookup(c.name)), c.addresses) << c.name;
  EXPECT_FALSE(table.Empty());
  // Empty means no names, not no lines: an address without a name adds nothing to look up.
  EXPECT_TRUE(HostsTable("# only comments\n10.0.0.1\n").Empty());
}

}  // namespace
}  // namespace stubres
