/*
 * Pins the arithmetic that splits the process's descriptor limit between DNS and lookups, with a
 * small limit and a limit of zero among the rows.
 */
#include "netutil/descriptor_budget.hpp"

#include <gtest/gtest.h>

namespace netutil {
namespace {

// The reserve is 64 for each worker plus 16, so 15 workers give 976; with a limit of 512 the half,
// 256, is smaller and wins.
TEST(DescriptorBudgetTest, DnsReserveSizedFromWorkersAndCappedAtHalfTheLimit) {
  struct Case {
    std::size_t workers, limit, reserve;
  };
  for (const Case& c : {Case{1, 20000, 80}, Case{2, 20000, 144}, Case{15, 20000, 976},
                        Case{15, 512, 256}, Case{4, 0, 0}}) {
    EXPECT_EQ(DnsDescriptorReserve(c.workers, c.limit), c.reserve)
        << c.workers << " workers, limit " << c.limit;
  }
}

// Two sockets a lookup, in half of what lies below the DNS band; never none.
TEST(DescriptorBudgetTest, LookupBoundIsAQuarterOfTheSharedDescriptors) {
  struct Case {
    std::size_t workers, limit, bound;
  };
  // For 15 workers and 20000, (20000 - 976) / 4 is 4756. With a limit of 4 the reserve is 2 and
  // the quarter rounds down to 0, so the bound is raised to 1.
  for (const Case& c : {Case{15, 20000, 4756}, Case{15, 65536, 16140}, Case{15, 512, 64},
                        Case{1, 512, 108}, Case{2, 1024, 220}, Case{4, 0, 1}, Case{1, 4, 1}}) {
    EXPECT_EQ(LookupBound(c.workers, c.limit), c.bound)
        << c.workers << " workers, limit " << c.limit;
  }
}

}  // namespace
}  // namespace netutil
