// The "hosts" line of the name-service switch file: which of the hosts file and DNS are asked,
// and in which order.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace stubres {

enum class Source { kFiles, kDns };

// The source order for the file's content, or for a missing or unreadable file (nullopt).
std::vector<Source> ParseNsswitch(std::optional<std::string_view> content);

}  // namespace stubres
