#include "setup/entry.hpp"

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "detail/escape.hpp"
#include "platform/platform.hpp"
#include "setup/setup.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/store/generate_database.hpp"

namespace trelmovane::setup {
namespace {

constexpr std::string_view kUsage =
    "usage: trelmovane-setup [--node DIR] [--generate | --repack] | --help | --version";

constexpr std::string_view kHelp =
    "Usage: trelmovane-setup [--node DIR] [--generate | --repack]\n"
    "       trelmovane-setup --help | --version\n"
    "\n"
    "Prepares the Trelmovane node in the folder DIR, the current folder by default,\n"
    "before its main program first starts: the node database trelmovane.db, the\n"
    "node's RSA-4096 identity (secret_key, public_key) and the translation folder\n"
    "trans/. It asks an IP responder for the public address and ends with a\n"
    "notice. Running it again keeps the identity and refreshes the address.\n"
    "\n"
    "  --node DIR   the node folder, made when it is missing; not in a folder of\n"
    "               the system's packages (/usr, /etc, /bin, /lib, ...)\n"
    "  --generate   create the database before the run when it is missing\n"
    "  --repack     only move the existing database to pages of 8 KiB, in place\n"
    "               (stop the node first; stopping the repack loses nothing)\n"
    "  --help       this help\n"
    "  --version    the version of this program\n"
    "\n"
    "A copy of setup in a node folder, run as ./setup, prepares that folder.\n";

// A command line that trelmovane-setup does not take.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Action { run, help, version };

struct InstalledChoices {
  Action action = Action::run;
  std::filesystem::path node = ".";
  bool generate = false;
  bool repack = false;
};

// The value of "--node DIR" or "--node=DIR" at `arguments[index]`, moving
// `index` past it; none when that argument is no --node.
std::optional<std::string> node_value(std::span<const std::string> arguments, std::size_t& index) {
  constexpr std::string_view kOption = "--node";
  const std::string& argument = arguments[index];
  if (argument == kOption) {
    if (++index == arguments.size()) throw UsageError("--node needs a folder: --node DIR");
    return arguments[index];
  }
  if (argument.starts_with(std::string(kOption) + "=")) return argument.substr(kOption.size() + 1);
  return std::nullopt;
}

InstalledChoices parse_installed(std::span<const std::string> arguments) {
  InstalledChoices choices;
  bool node_given = false;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    if (argument == "--help" || argument == "-h") {
      choices.action = Action::help;
    } else if (argument == "--version") {
      if (choices.action == Action::run) choices.action = Action::version;
    } else if (argument == "--generate") {
      choices.generate = true;
    } else if (argument == "--repack") {
      choices.repack = true;
    } else if (const std::optional<std::string> node = node_value(arguments, index)) {
      if (node_given) throw UsageError("--node is given twice");
      if (node->empty()) throw UsageError("--node needs a folder: --node DIR");
      choices.node = platform::path_from_utf8(*node);
      node_given = true;
    } else {
      throw UsageError("unknown argument: " + argument);
    }
  }
  if (choices.generate && choices.repack) {
    throw UsageError("--repack works on an existing database: not with --generate");
  }
  return choices;
}

// The setup copy in a node folder: the node of its own folder, where the key
// files and trans/ go to the working folder.
void run_node_copy(const std::vector<std::string>& texts) {
  command::refuse_system_folder(platform::path_from_utf8(node_folder::program_directory()));
  command::refuse_system_folder(std::filesystem::current_path());
  const std::vector<std::string_view> arguments(texts.begin(), texts.end());
  run(arguments);
}

int run_installed(const std::vector<std::string>& texts) {
  InstalledChoices choices;
  try {
    choices = parse_installed(std::span(texts).subspan(texts.empty() ? 0 : 1));
  } catch (const UsageError& error) {
    std::cerr << "trelmovane-setup: " << detail::escaped(error.what()) << '\n'
              << kUsage << std::endl;
    return 2;
  }
  if (choices.action == Action::help) {
    std::cout << kHelp << std::flush;
    return 0;
  }
  if (choices.action == Action::version) {
    std::cout << "trelmovane-setup " TRELMOVANE_VERSION << std::endl;
    return 0;
  }
  // The folder is made only once it is known not to lie in a system folder.
  command::refuse_system_folder(choices.node);
  std::filesystem::create_directories(choices.node);
  command::enter_node_folder(choices.node);
  if (choices.repack) {
    generate_database::repack_database();
    return 0;
  }
  // The start-up check reads the first argument after the program's name.
  std::vector<std::string_view> arguments{"trelmovane-setup"};
  if (choices.generate) arguments.emplace_back("--generate");
  run(arguments);
  return 0;
}

}  // namespace

int command_main(int argc, char** argv, command::Form form) {
  platform::write_standard_streams_as_bytes();
  return command::run_reporting_errors(command::command_name("setup", form), [&] {
    const std::vector<std::string> texts = platform::command_line(argc, argv);
    if (form == command::Form::installed) return run_installed(texts);
    run_node_copy(texts);
    return 0;
  });
}

}  // namespace trelmovane::setup
