/*
 * Checks the order in which destination addresses are to be tried, given the source address each
 * would be reached from. SortDestinations gets its sources through a callback, which the table
 * test answers from its own rows, so the result does not depend on the routes of the machine. Only
 * the last test asks the system for a source, and only for loopback.
 */
#include "rfc6724.hpp"

#include <gtest/gtest.h>

#include <map>

namespace stubres {
namespace {

// Destinations in, the source each one gets ("" for unreachable), and the order out.
struct Case {
  std::string_view title;
  // A list of pairs rather than a map, because the input order decides ties and a destination may
  // occur twice.
  std::vector<std::pair<std::string, std::string>> destinations_and_sources;
  std::vector<std::string> sorted;
};

TEST(Rfc6724, DestinationOrder) {
  // The prefix rows turn on bit counts. Against source 2001:db8:1::1, 2001:db8:2::5 shares 46 bits
  // and 2001:db8:1::5 reaches the cap of 64, so the latter wins. In the next row the uncapped
  // counts would be 111 and 125 and would swap the pair; capped, both are 64 and the input order
  // stays. Between IPv4 addresses 4 against 28 shared bits changes nothing.
  const Case cases[] = {
      {"IPv6 global before IPv4 by precedence",
       {{"192.0.2.1", "198.51.100.9"}, {"2001:db8::1", "2001:db8::99"}},
       {"2001:db8::1", "192.0.2.1"}},
      {"unreachable IPv6 behind IPv4",
       {{"2001:db8::1", ""}, {"192.0.2.1", "198.51.100.9"}},
       {"192.0.2.1", "2001:db8::1"}},
      {"two unreachable keep their order",
       {{"2001:db8::2", ""}, {"2001:db8::1", ""}},
       {"2001:db8::2", "2001:db8::1"}},
      {"matching scope first",
       {{"fe80::1", "2001:db8::99"}, {"192.0.2.1", "198.51.100.9"}},
       {"192.0.2.1", "fe80::1"}},
      {"matching label first: 6to4 destination from a native source",
       {{"2002:c000:201::1", "2001:db8::99"}, {"192.0.2.1", "198.51.100.9"}},
       {"192.0.2.1", "2002:c000:201::1"}},
      {"loopback before global",
       {{"2001:db8::1", "2001:db8::99"}, {"::1", "::1"}},
       {"::1", "2001:db8::1"}},
      {"smaller scope first among IPv4",
       {{"192.0.2.1", "198.51.100.9"}, {"127.0.0.1", "127.0.0.1"}},
       {"127.0.0.1", "192.0.2.1"}},
      {"longest matching prefix between IPv6",
       {{"2001:db8:2::5", "2001:db8:1::1"}, {"2001:db8:1::5", "2001:db8:1::1"}},
       {"2001:db8:1::5", "2001:db8:2::5"}},
      {"prefix match not beyond 64 bits",
       {{"2001:db8:1::1:5", "2001:db8:1::1"}, {"2001:db8:1::5", "2001:db8:1::1"}},
       {"2001:db8:1::1:5", "2001:db8:1::5"}},
      {"no prefix rule between IPv4",
       {{"203.0.113.1", "192.0.2.9"}, {"192.0.2.1", "192.0.2.9"}},
       {"203.0.113.1", "192.0.2.1"}},
      {"equal destinations stay in collected order",
       {{"192.0.2.1", "198.51.100.9"},
        {"2001:db8::1", "2001:db8::99"},
        {"192.0.2.1", "198.51.100.9"},
        {"2001:db8::1", "2001:db8::99"}},
       {"2001:db8::1", "2001:db8::1", "192.0.2.1", "192.0.2.1"}},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> sources;
    std::vector<Address> addresses;
    for (const auto& [destination, source] : c.destinations_and_sources) {
      addresses.push_back(*ParseAddress(destination));
      // Keyed by the formatted address, not the literal in the row, because the callback receives
      // an Address and must arrive at the same spelling. Repeated destinations share one entry, so
      // their rows must name the same source.
      sources[AddressText(addresses.back())] = source;
    }
    SortDestinations(addresses, [&](const Address& destination) -> std::optional<Address> {
      const std::string& source = sources.at(AddressText(destination));
      // An empty source becomes nullopt, which the sorter takes as unreachable.
      return source.empty() ? std::nullopt : ParseAddress(source);
    });
    std::vector<std::string> texts;
    for (const Address& address : addresses) texts.push_back(AddressText(address));
    EXPECT_EQ(texts, c.sorted) << c.title;
  }
}

TEST(Rfc6724, SystemSourceOfLoopback) {
  std::optional<Address> source = SystemSource(*ParseAddress("127.0.0.1"));
  // Must hold before the dereference below, which is undefined on an empty optional.
  ASSERT_TRUE(source);
  EXPECT_EQ(AddressText(*source), "127.0.0.1");
}

}  // namespace
}  // namespace stubres
