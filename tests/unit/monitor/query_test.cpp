// Query strings as browsers and curl write them.
#include "monitor/query.hpp"

#include <gtest/gtest.h>

namespace monitor {
namespace {

TEST(QueryValueTest, FindsTheFirstPairAndDecodesIt) {
  struct Case {
    const char* query;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"name=www.example.test", "www.example.test"},
      {"a=1&name=x.test&name=y.test", "x.test"},
      {"name=%41b%2e+c", "Ab. c"},
      {"name=", ""},
      {"name", ""},
      {"names=x", std::nullopt},
      {"", std::nullopt},
      {"name=%4", std::nullopt},
      {"name=%zz", std::nullopt},
      {"name=a%", std::nullopt},
      {"name=b%41", "bA"},  // an escape that ends the text
      {"name=b%4", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(QueryValue(c.query, "name"), c.want) << c.query;
}

}  // namespace
}  // namespace monitor
