// The bytes kept between reads: whole across growth from the heap into mapped pages, and the
// memory handed back once they are consumed.
#include "pending_bytes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace httpserver {
namespace {

TEST(PendingBytesTest, KeepsEveryByteWhileGrowingPastTheMappedSize) {
  PendingBytes pending;
  std::string expected;
  for (int i = 0; expected.size() < 3 * PendingBytes::kMappedFrom * 16; ++i) {
    std::string piece(1000 + i % 7, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(pending.Append(piece));
    expected += piece;
    ASSERT_EQ(pending.view(), expected) << i;
    ASSERT_GE(pending.held(), expected.size());
  }
  // Growth by half again at least: the reserve stays under the bytes themselves.
  EXPECT_LE(pending.held(), 2 * expected.size());
}

TEST(PendingBytesTest, ConsumingDropsTheFrontAndTheLastByteGivesTheMemoryBack) {
  PendingBytes pending;
  ASSERT_TRUE(pending.Append(std::string(PendingBytes::kMappedFrom * 2, 'x') + "tail"));
  pending.Consume(PendingBytes::kMappedFrom * 2);
  EXPECT_EQ(pending.view(), "tail");
  EXPECT_GE(pending.held(), PendingBytes::kMappedFrom);  // no shrinking while bytes remain
  pending.Consume(4);
  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(pending.held(), 0u);
  ASSERT_TRUE(pending.Append("ab"));  // usable again, from the heap
  EXPECT_EQ(pending.view(), "ab");
  EXPECT_LT(pending.held(), PendingBytes::kMappedFrom);
  pending.Release();
  EXPECT_EQ(pending.held(), 0u);
  EXPECT_TRUE(pending.view().empty());
}

// The memory held for one append into an empty buffer, which the head budget counts: the heap
// in steps of 64 bytes below kMappedFrom, pages in steps of 64 KiB from there on (a need that
// rounds up to kMappedFrom is mapped).
TEST(PendingBytesTest, HeldMemoryFromBothSidesOfEachStep) {
  const std::pair<size_t, size_t> cases[] = {
      {1, 64},
      {64, 64},
      {65, 128},
      {PendingBytes::kMappedFrom - 64, PendingBytes::kMappedFrom - 64},
      {PendingBytes::kMappedFrom - 63, 64 * 1024},
      {64 * 1024, 64 * 1024},
      {64 * 1024 + 1, 128 * 1024},
  };
  for (auto [size, held] : cases) {
    PendingBytes pending;
    ASSERT_TRUE(pending.Append(std::string(size, 'h')));
    EXPECT_EQ(pending.held(), held) << size;
  }
  // One byte more after a first append: the heap doubles, but not into the mapped sizes, where
  // it takes only what is needed; pages grow by half again.
  const std::pair<size_t, size_t> grown[] = {
      {4096, 8192},
      {8192, 8256},
      {PendingBytes::kMappedFrom - 64, 64 * 1024},
      {64 * 1024, 128 * 1024},
      {128 * 1024, 192 * 1024},
  };
  for (auto [first, held] : grown) {
    PendingBytes pending;
    ASSERT_TRUE(pending.Append(std::string(first, 'h')));
    ASSERT_TRUE(pending.Append("i"));
    EXPECT_EQ(pending.held(), held) << first << " + 1";
  }
}

}  // namespace
}  // namespace httpserver
