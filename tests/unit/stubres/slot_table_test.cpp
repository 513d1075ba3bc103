// The exchanges' places: a token names its place only while that place holds its exchange, also
// once the place has been taken again, its generations wrapped, or its storage ended and made
// again.
#include "slot_table.hpp"

#include <gtest/gtest.h>

#include "mapped_slots.hpp"

#include <cstdint>
#include <optional>

namespace stubres {
namespace {

struct Place {
  uint32_t generation = 1;
  bool used = false;
  int value = 0;
};

constexpr uint32_t kChunk = 2;
using Table = SlotTable<Place, MappedSlots<Place, kChunk>>;

ReadyToken TakeToken(Table& table) {
  const std::optional<uint32_t> index = table.Take();
  EXPECT_TRUE(index);
  return index ? table.TokenOf(*index) : ReadyToken{};
}

TEST(SlotTable, PlaceTakenAgainHasANewGeneration) {
  Table table;
  const ReadyToken first = TakeToken(table);
  EXPECT_TRUE(first);
  EXPECT_EQ(table.Holding(first), &table.At(first.slot));
  table.Give(first.slot);
  EXPECT_EQ(table.Holding(first), nullptr);
  const ReadyToken again = TakeToken(table);
  EXPECT_EQ(again.slot, first.slot);  // from the free list, not a new place
  EXPECT_NE(again.generation, first.generation);
  EXPECT_EQ(table.Holding(first), nullptr);
  EXPECT_NE(table.Holding(again), nullptr);
  EXPECT_EQ(table.size(), 1u);
}

TEST(SlotTable, CountsThePlacesInUse) {
  Table table;
  const ReadyToken a = TakeToken(table);
  const ReadyToken b = TakeToken(table);
  const ReadyToken c = TakeToken(table);
  EXPECT_EQ(table.used(), 3u);
  EXPECT_EQ(table.size(), 3u);
  table.Give(b.slot);
  EXPECT_EQ(table.used(), 2u);
  EXPECT_NE(table.Holding(a), nullptr);
  EXPECT_EQ(table.Holding(b), nullptr);
  EXPECT_NE(table.Holding(c), nullptr);
  EXPECT_EQ(table.Holding({7, 1}), nullptr);  // never made
}

TEST(SlotTable, GenerationsWrapPastZero) {
  EXPECT_EQ(NextGeneration(1), 2u);
  EXPECT_EQ(NextGeneration(kGenerationMask - 1), kGenerationMask);
  EXPECT_EQ(NextGeneration(kGenerationMask), 1u);  // 0 is no place's
}

TEST(SlotTable, PlacesMadeAgainAfterAShrinkTakeNoOldGeneration) {
  Table table;
  ReadyToken tokens[2 * kChunk];
  for (ReadyToken& token : tokens) token = TakeToken(table);
  for (const ReadyToken& token : tokens) table.Give(token.slot);
  table.Shrink(kChunk);
  EXPECT_EQ(table.size(), kChunk);
  // The free list lost the ended places: the kept places come first, then places made again.
  for (uint32_t i = 0; i < 2 * kChunk; ++i) {
    const ReadyToken now = TakeToken(table);
    EXPECT_EQ(now.slot < kChunk, i < kChunk);
    for (const ReadyToken& before : tokens) EXPECT_NE(now, before);
  }
  EXPECT_EQ(table.size(), 2 * kChunk);
  for (const ReadyToken& old : tokens) EXPECT_EQ(table.Holding(old), nullptr);
}

TEST(SlotTable, ShrinkKeepsWhatFits) {
  Table table;
  const ReadyToken kept = TakeToken(table);
  table.At(kept.slot).value = 42;
  table.Shrink(kChunk);  // one place made: nothing to end
  EXPECT_EQ(table.Holding(kept), &table.At(kept.slot));
  EXPECT_EQ(table.At(kept.slot).value, 42);
}

}  // namespace
}  // namespace stubres
