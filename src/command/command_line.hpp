// The command line of the setup and status commands, read by one parser
// (CLI11) for both: --help (-h) and --version in either form, and --node DIR in
// the installed form (command/node_place.hpp), once or, for a command that
// reads several nodes, again for each. Each command adds its own
// options and subcommands to app() before parse().
//
//   CommandLine line("setup", Form::installed, "Prepares ...");
//   line.app().add_flag("--generate", generate, "...");
//   switch (line.parse(arguments)) { ... }   // throws UsageError
#ifndef TRELMOVANE_SRC_COMMAND_COMMAND_LINE_HPP
#define TRELMOVANE_SRC_COMMAND_COMMAND_LINE_HPP

#include <CLI/CLI.hpp>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "command/node_place.hpp"

namespace trelmovane::command {

// A command line that the command does not take; what() is the reason, for
// "<name>: <reason>" on standard error and exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a command line that parse() took asks for.
enum class Request {
  run,      // the command's work
  help,     // help() on standard output, status 0
  version,  // version_line() on standard output, status 0
};

// How many times --node may be given.
enum class NodeCount {
  one,      // at most once
  several,  // any number of times, one node each
};

class CommandLine {
 public:
  // The parser of the command `stem` ("setup", "status") in the form `form`,
  // whose help begins with `description`; --node may be given as `count`
  // says.
  CommandLine(std::string_view stem, Form form, const std::string& description,
              NodeCount count = NodeCount::one);
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // The parser, for the command's own options and subcommands.
  CLI::App& app() noexcept { return app_; }
  // The command's name in its form: "status", "trelmovane-status".
  const std::string& name() const noexcept { return name_; }

  // Reads `arguments` (without the program's name). Throws UsageError for a
  // command line that the parser refuses, and for --node given without a
  // folder ("--node", "--node=", "--node ''") or, with NodeCount::one, more
  // than once.
  Request parse(std::span<const std::string_view> arguments);

  // The help text: the description, the options and the command's footer.
  std::string help() const;
  // "<name> <version>", the project's one version: "trelmovane-setup 0.1.0".
  std::string version_line() const;
  // The folder given as --node DIR; "." (the current folder) when none was
  // given, and always in the node copy's form.
  const std::filesystem::path& node() const noexcept { return nodes_.front(); }

  // Every folder given as --node DIR, in the order given; only "." when none
  // was given, and always in the node copy's form.
  const std::vector<std::filesystem::path>& nodes() const noexcept { return nodes_; }

 private:
  std::string name_;
  CLI::App app_;
  std::vector<std::string> node_texts_;
  CLI::Option* node_option_ = nullptr;
  std::vector<std::filesystem::path> nodes_{"."};
};

}  // namespace trelmovane::command

#endif  // TRELMOVANE_SRC_COMMAND_COMMAND_LINE_HPP
