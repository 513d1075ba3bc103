// Host name checks and the candidate names that a lookup asks for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "resolv_conf.hpp"

namespace stubres {

// "." or 1..254 characters (254 only with a final dot) of letters, digits, "_", "-" and ".";
// labels of 1..63 characters, no "-" at either end of a label, and not all digits.
bool IsValidHostName(std::string_view name);

// The absolute names to ask for, in order: the name itself when absolute, otherwise the name and
// the search suffixes placed by the dot threshold; ".onion" names are dropped.
std::vector<std::string> BuildCandidates(std::string_view name, const ResolvConf& conf);

}  // namespace stubres
