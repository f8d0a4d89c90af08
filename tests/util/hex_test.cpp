/*
 * Pins the hex conversions: fixed strings for to_hex, and for from_hex both accepted spellings and
 * malformed ones that must raise FormatError.
 */
#include "util/hex.hpp"

#include <gtest/gtest.h>

#include "trelmovane/errors.hpp"

namespace trelmovane::detail {
namespace {

TEST(Hex, EncodesLowerCaseWithoutSeparators) {
  EXPECT_EQ(to_hex(Bytes{}), "");
  EXPECT_EQ(to_hex(Bytes{0x00, 0x0a, 0xff, 0x7f}), "000aff7f");
}

TEST(Hex, DecodesEitherCaseAndSkipsWhiteSpaceBetweenGroups) {
  struct Case {
    const char* text;
    Bytes bytes;
  };
  const Case cases[] = {
      {"", {}}, {"00aFfF", {0x00, 0xaf, 0xff}}, {" 0a\tff\n", {0x0a, 0xff}}, {"\r\n\v\f", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(from_hex(c.text), c.bytes) << c.text;
  // White space may part whole pairs but not split one: "ab c" fails on its lone last digit.
  for (const char* bad : {"0", "0 a", "0x10", "zz", "ab c", "é0"}) {
    EXPECT_THROW(from_hex(bad), FormatError) << bad;
  }
}

}  // namespace
}  // namespace trelmovane::detail
