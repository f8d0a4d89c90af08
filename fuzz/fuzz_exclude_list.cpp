// An exclusion pattern as an operator may set it and an address as a peer may
// send it. Input: a length byte and the pattern, then the address.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_node_folder.hpp"
#include "fuzz_support.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace trelmovane;
  fuzzing::use_node_folder();
  fuzzing::Reader reader(data, size);
  const std::span<const std::uint8_t> pattern_bytes = reader.sized_part();
  const std::string pattern(pattern_bytes.begin(), pattern_bytes.end());
  const std::string address(reader.rest().begin(), reader.rest().end());
  database_connection::update(
      "UPDATE configuration_string SET value = ? WHERE name = 'exclude_ip_list'", {pattern});
  try {
    const bool excluded = database_query::ip_on_exclude_list(address);
    // The empty pattern is found in every address.
    fuzzing::require(!pattern.empty() || excluded, "the empty pattern excludes every address");
  } catch (const FormatError& error) {
    fuzzing::require(std::string(error.what()).starts_with("the exclude_ip_list setting \""),
                     "an invalid pattern is named with its setting");
  }
  return 0;
}
