// Reads the tab-separated conformance vectors kept under tests/data/vectors:
// a header line naming the columns, then one case per line. Fields are split
// on TAB only, since an empty field (an empty message, an empty label) is data.
#ifndef TRELMOVANE_TESTS_CRYPTO_VECTOR_FILE_HPP
#define TRELMOVANE_TESTS_CRYPTO_VECTOR_FILE_HPP

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "trelmovane/types.hpp"
#include "util/text.hpp"

namespace trelmovane::testing {

class VectorCase {
 public:
  explicit VectorCase(std::map<std::string, std::string> fields) : fields_(std::move(fields)) {}

  const std::string& text(const std::string& column) const {
    const auto found = fields_.find(column);
    if (found == fields_.end()) throw std::out_of_range("no column " + column);
    return found->second;
  }
  Bytes bytes(const std::string& column) const { return detail::from_hex(text(column)); }
  // The case's name for failure messages.
  std::string name() const {
    return fields_.count("tcId") != 0 ? "tcId " + text("tcId") : text("name");
  }

 private:
  std::map<std::string, std::string> fields_;
};

inline std::vector<std::string> split_on_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// Every case of `file_name`; fails the test when the file is missing or a
// line has the wrong number of fields, so that no case is silently skipped.
inline std::vector<VectorCase> read_vectors(const std::string& file_name) {
  std::ifstream in(std::string(TRELMOVANE_VECTORS_DIR) + "/" + file_name);
  std::vector<VectorCase> cases;
  std::string line;
  if (!std::getline(in, line)) {
    ADD_FAILURE() << "cannot read " << file_name;
    return cases;
  }
  const std::vector<std::string> columns = split_on_tabs(line);
  while (std::getline(in, line)) {
    const std::vector<std::string> values = split_on_tabs(line);
    if (values.size() != columns.size()) {
      ADD_FAILURE() << file_name << ": " << values.size() << " fields in: " << line.substr(0, 40);
      continue;
    }
    std::map<std::string, std::string> fields;
    for (std::size_t i = 0; i < columns.size(); ++i) fields[columns[i]] = values[i];
    cases.emplace_back(std::move(fields));
  }
  return cases;
}

}  // namespace trelmovane::testing

#endif  // TRELMOVANE_TESTS_CRYPTO_VECTOR_FILE_HPP
