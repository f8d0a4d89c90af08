/*
 * Pins the text helpers with tables of inputs and results: hex conversion both ways, trimming of
 * white space, and the UTF-8 check.
 */
#include "util/text.hpp"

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
      {"", {}},
      {"00aFfF", {0x00, 0xaf, 0xff}},
      {" 0a\tff\n", {0x0a, 0xff}},
      {"\r\n\v\f", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(from_hex(c.text), c.bytes) << c.text;
  // A pair must stay together, and a prefix such as 0x is no digit pair.
  for (const char* bad : {"0", "0 a", "0x10", "zz", "ab c", "é0"}) {
    EXPECT_THROW(from_hex(bad), FormatError) << bad;
  }
}

TEST(WhiteSpace, TrimsTheSixAsciiSpacesAtBothEndsOnly) {
  struct Case {
    const char* text;
    const char* trimmed;
  };
  // Space inside the text stays; text made only of space becomes empty.
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\r\n 12 34\t\n", "12 34"},
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // the no-break space is not ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(trim_ascii_space(c.text), c.trimmed) << c.text;
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
  // In order: a lead byte alone, overlong forms of two and three bytes, a surrogate, a code point
  // above U+10FFFF and a lone continuation byte.
  for (const char* bad :
       {"\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

}  // namespace
}  // namespace trelmovane::detail
