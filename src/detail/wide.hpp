// A signed 128-bit integer, for sums and products of 64-bit values that must
// not wrap around: the sum, difference or product of two 64-bit values fits
// in it, and so does such a difference times a constant of up to 62 bits.
#ifndef TRELMOVANE_SRC_DETAIL_WIDE_HPP
#define TRELMOVANE_SRC_DETAIL_WIDE_HPP

#include <compare>
#include <cstdint>

namespace trelmovane::detail {

class Wide {
 public:
  // Implicit, as widening loses nothing: Wide{a} + b, with b 64 bits wide.
  constexpr Wide(std::int64_t value) noexcept : value_(value) {}

  friend constexpr Wide operator+(Wide a, Wide b) noexcept { return of(a.value_ + b.value_); }
  friend constexpr Wide operator-(Wide a, Wide b) noexcept { return of(a.value_ - b.value_); }
  friend constexpr Wide operator*(Wide a, Wide b) noexcept { return of(a.value_ * b.value_); }
  // Division and remainder truncate toward zero, as for the built-in integers.
  friend constexpr Wide operator/(Wide a, Wide b) noexcept { return of(a.value_ / b.value_); }
  friend constexpr Wide operator%(Wide a, Wide b) noexcept { return of(a.value_ % b.value_); }
  friend constexpr std::strong_ordering operator<=>(const Wide& a,
                                                    const Wide& b) noexcept = default;

  // The value when it fits in 64 bits; else its low 64 bits read as a two's
  // complement number, as a conversion of the built-in integers gives.
  constexpr std::int64_t low_64_bits() const noexcept { return static_cast<std::int64_t>(value_); }

 private:
  __extension__ using Value = __int128;
  static constexpr Wide of(Value value) noexcept {
    Wide wide(0);
    wide.value_ = value;
    return wide;
  }
  Value value_;
};

}  // namespace trelmovane::detail

#endif  // TRELMOVANE_SRC_DETAIL_WIDE_HPP
