/*
 * Turns a database value into text by visiting its variant, with one overload for each kind of
 * value it can hold.
 */
#include "status/shown.hpp"

#include <array>
#include <charconv>
#include <variant>

namespace trelmovane::status {

std::string shown(const Value& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "none"; }
    std::string operator()(std::int64_t number) const { return std::to_string(number); }
    std::string operator()(double number) const {
      std::array<char, 32> buffer;
      // The shortest form of a double takes at most 24 characters, so 32 suffice. to_chars writes
      // no terminator; result.ptr marks the end.
      const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
      return std::string(buffer.data(), result.ptr);
    }
    std::string operator()(const std::string& text) const { return escaped(text); }
    std::string operator()(const Bytes& bytes) const {
      return escaped(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace trelmovane::status
