// Decodes arbitrary bytes as a configuration file and performs the daemon's five reads on the
// result, as the store does after reading a file.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "confstore/decode.hpp"
#include "convert.hpp"
#include "fold.hpp"
#include "json_table.hpp"
#include "path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto tree = confstore::DecodeYaml(bytes);
  if (!tree) return 0;
  confstore::FoldKeys(*tree);
  confstore::ToInt(confstore::FindKey(*tree, "port"));
  confstore::ToText(confstore::FindKey(*tree, "network"));
  confstore::ToStringTable(confstore::FindKey(*tree, "records.type_a"));
  confstore::ToText(confstore::FindKey(*tree, "alternate_resolver.ip"));
  confstore::ToInt(confstore::FindKey(*tree, "alternate_resolver.port"));
  return 0;
}
