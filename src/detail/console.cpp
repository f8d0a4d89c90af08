#include "detail/console.hpp"

#include <iostream>
#include <string>

#include "platform/platform.hpp"

namespace trelmovane::detail {

void print_line(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  std::cout.write(whole.data(), static_cast<std::streamsize>(whole.size()));
  std::cout.flush();
}

void exit_with(int status, std::string_view line) {
  print_line(line);
  platform::exit_process(status);
}

}  // namespace trelmovane::detail
