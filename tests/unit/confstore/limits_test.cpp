// The limits of reading a configuration, each from both sides: the largest input that passes and
// the first that fails, with the failure's whole text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "confstore/decode.hpp"
#include "file_read.hpp"

namespace confstore {
namespace {

struct NestingCase {
  const char* name;
  std::string text;
  bool json;
  const char* error;  // empty when the text decodes
};
void PrintTo(const NestingCase& c, std::ostream* os) { *os << c.name; }

std::string FlowLists(int lists) {
  return "k: " + std::string(lists, '[') + std::string(lists, ']') + "\n";
}

std::string BlockMappings(int mappings) {
  std::string text;
  for (int i = 0; i < mappings; ++i) text += std::string(i, ' ') + "k:\n";
  return text;
}

std::string JsonArrays(int arrays) {
  return "{\"k\": " + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

class NestingLimitTest : public testing::TestWithParam<NestingCase> {};

// A YAML document holds 256 containers inside each other, the top mapping counted; a JSON text
// holds 256 arrays inside its top object (one level more than YAML).
TEST_P(NestingLimitTest, DeepestThatDecodesAndTheFirstRefused) {
  const NestingCase& c = GetParam();
  std::string error;
  const bool decoded =
      c.json ? DecodeJson(c.text, &error).has_value() : DecodeYaml(c.text, &error).has_value();
  EXPECT_EQ(decoded, *c.error == '\0');
  EXPECT_EQ(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    BothSides, NestingLimitTest,
    testing::Values(
        NestingCase{"yaml_flow_256", FlowLists(255), false, ""},
        NestingCase{"yaml_flow_257", FlowLists(256), false, "yaml: line 1: nesting too deep"},
        NestingCase{"yaml_block_256", BlockMappings(256), false, ""},
        NestingCase{"yaml_block_257", BlockMappings(257), false,
                    "yaml: line 257: nesting too deep"},
        NestingCase{"json_256_arrays", JsonArrays(256), true, ""},
        NestingCase{"json_257_arrays", JsonArrays(257), true, "json: nesting too deep"}),
    [](const testing::TestParamInfo<NestingCase>& info) { return std::string(info.param.name); });

// A file of exactly 64 MiB is read whole; one byte more is too large.
TEST(FileSizeLimitTest, LargestFileIsReadAndOneByteMoreIsRefused) {
  constexpr std::size_t kLimit = std::size_t{64} << 20;
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("confstore_size_" + std::to_string(getpid()) + ".yml");
  {
    std::ofstream file(path, std::ios::binary);
    file << std::string(kLimit - 1, '#') << '\n';
  }
  std::string bytes;
  EXPECT_FALSE(ReadRegularFile(path.string(), bytes).has_value());
  EXPECT_EQ(bytes.size(), kLimit);
  std::ofstream(path, std::ios::binary | std::ios::app) << '\n';
  const std::optional<ReadFailure> failure = ReadRegularFile(path.string(), bytes);
  std::filesystem::remove(path);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->reason, ReadFailure::kTooLarge);
  EXPECT_EQ(failure->text, "read " + path.string() + ": file too large");
}

}  // namespace
}  // namespace confstore
