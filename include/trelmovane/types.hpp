// The few vocabulary types that every module of the node library shares.
#ifndef TRELMOVANE_TYPES_HPP
#define TRELMOVANE_TYPES_HPP

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace trelmovane {

// A byte string. Text is std::string; where the system treats text and bytes
// differently, the byte form takes Bytes (or a span of const bytes).
using Bytes = std::vector<std::uint8_t>;

// One column value as SQLite stores it: std::monostate is SQL NULL ("none"),
// then INTEGER, REAL, TEXT and BLOB.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Bytes>;

// A fixed-order tuple of column values, in the order of the select list.
using Row = std::vector<Value>;

// A port given either as text or as an integer. The database and the
// own-address test compare ports as text, so both forms are held as the
// decimal text:  Port{46000}.text() == Port{"46000"}.text() == "46000".
class Port {
 public:
  Port(std::string_view text) : text_(text) {}                  // NOLINT: implicit by design
  Port(const char* text) : text_(text) {}                       // NOLINT: implicit by design
  Port(const std::string& text) : text_(text) {}                // NOLINT: implicit by design
  Port(std::int64_t number) : text_(std::to_string(number)) {}  // NOLINT: implicit by design
  Port(int number) : text_(std::to_string(number)) {}           // NOLINT: implicit by design

  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

}  // namespace trelmovane

#endif  // TRELMOVANE_TYPES_HPP
