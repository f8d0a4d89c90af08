/*
 * Pins the text human_readable_file_size gives for signed, unsigned and fractional counts. The
 * unit is chosen by powers of 1024 from the exact value, and only then is the quotient rounded to
 * two decimals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "trelmovane/util/helpers.hpp"

namespace trelmovane::helpers {
namespace {

TEST(HumanReadableFileSize, WritesEachCountWithItsUnit) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  // 1234567 / 1048576 is about 1.177 and gives 1.18. PB is the largest unit, so 2^60 becomes 1024
  // PB. Negative counts are not scaled.
  const Case cases[] = {
      {0, "0 Bytes"},
      {1, "1 Bytes"},
      {1023, "1023 Bytes"},
      {1024, "1 KiloBytes"},
      {1025, "1 KiloBytes"},
      {1536, "1.5 KiloBytes"},
      {1048064, "1023.5 KiloBytes"},
      {1048575, "1024 KiloBytes"},  // the unit follows the unrounded value
      {1048576, "1 MegaBytes"},
      {1234567, "1.18 MegaBytes"},
      {1152, "1.12 KiloBytes"},   // 1.125 exactly: the tie goes to the even digit
      {102400, "100 KiloBytes"},  // only zeros after the point go
      {5905580032, "5.5 GB"},
      {std::int64_t{1} << 40, "1 TB"},
      {std::int64_t{1} << 50, "1 PB"},
      {std::int64_t{1} << 60, "1024 PB"},
      {std::numeric_limits<std::int64_t>::max(), "8192 PB"},
      {-1, "-1 Bytes"},
      {-2048, "-2048 Bytes"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808 Bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(human_readable_file_size(c.bytes), c.text) << c.bytes;
}

TEST(HumanReadableFileSize, OtherIntegerTypesGiveTheSameText) {
  EXPECT_EQ(human_readable_file_size(1536), "1.5 KiloBytes");
  EXPECT_EQ(human_readable_file_size(-2048), "-2048 Bytes");
  EXPECT_EQ(human_readable_file_size(std::size_t{1048575}), "1024 KiloBytes");
  EXPECT_EQ(human_readable_file_size(std::uintmax_t{1} << 60), "1024 PB");
  // Above the signed range: read as a signed number this value would be -1, but 2^64 / 2^50 gives
  // 16384.
  EXPECT_EQ(human_readable_file_size(std::numeric_limits<std::uint64_t>::max()), "16384 PB");
}

TEST(HumanReadableFileSize, FractionalCountsFollowTheSameRules) {
  struct Case {
    double bytes;
    const char* text;
  };
  // 1023.999 is below 1024 and stays in Bytes, though it rounds to 1024.
  const Case cases[] = {
      {0.0, "0 Bytes"},      {1.5, "1.5 Bytes"},       {2.25, "2.25 Bytes"},
      {1.006, "1.01 Bytes"}, {1023.999, "1024 Bytes"}, {1536.0, "1.5 KiloBytes"},
      {-1.5, "-1.5 Bytes"},  {0x1p70, "1048576 PB"},
  };
  for (const Case& c : cases) EXPECT_EQ(human_readable_file_size(c.bytes), c.text) << c.bytes;
  // Not a number and both infinities have no size to write, so they are refused.
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    EXPECT_THROW(human_readable_file_size(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace trelmovane::helpers
