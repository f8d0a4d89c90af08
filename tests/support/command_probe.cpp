// A program for the tests of the command runner, the same on every system.
// Its arguments are steps, taken in order:
//   --out N C      writes N times the character C to standard output
//   --err N C      the same to standard error
//   --folder       writes the working folder and a line end to standard output
//   --variable V   writes the value of the environment variable V and a line end
//   --arguments    writes each argument that follows, and a line end after each,
//                  and ends the steps
//   --sleep S      sleeps S seconds
//   --exit N       ends with the exit status N
// Output is written as bytes, with "\n" as line end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform.hpp"

namespace {

void write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

int main(int argc, char** argv) {
  namespace platform = trelmovane::platform;
  platform::write_standard_streams_as_bytes();
  const std::vector<std::string> arguments = platform::command_line(argc, argv);
  for (std::size_t index = 1; index < arguments.size(); ++index) {
    const std::string& step = arguments[index];
    const auto next = [&] { return arguments.at(++index); };
    if (step == "--out" || step == "--err") {
      const std::size_t count = std::stoul(next());
      write(step == "--out" ? stdout : stderr, std::string(count, next().at(0)));
    } else if (step == "--folder") {
      write(stdout, platform::utf8_of(std::filesystem::current_path()) + "\n");
    } else if (step == "--variable") {
      const char* value = std::getenv(next().c_str());
      write(stdout, std::string(value != nullptr ? value : "") + "\n");
    } else if (step == "--arguments") {
      while (index + 1 < arguments.size()) write(stdout, next() + "\n");
    } else if (step == "--sleep") {
      std::this_thread::sleep_for(std::chrono::seconds(std::stoi(next())));
    } else if (step == "--exit") {
      std::fflush(nullptr);
      return std::stoi(next());
    } else {
      write(stderr, "command_probe: unknown step " + step + "\n");
      return 2;
    }
  }
  return 0;
}
