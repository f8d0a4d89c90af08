/*
 * Turns the command line of the setup command into a call of run, in one of two forms.
 * command_main fetches the arguments and picks the form inside run_reporting_errors, so exceptions
 * from either path end up there. The node copy passes its arguments on unparsed with the default
 * node. The installed form parses them first, answers help and version at once, and builds its
 * node from the chosen folder. In both forms the system folder check comes before anything is
 * written.
 */
#include "setup/entry.hpp"

#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_line.hpp"
#include "detail/escape.hpp"
#include "node/node_state.hpp"
#include "platform/platform.hpp"
#include "setup/setup.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/store/generate_database.hpp"

namespace trelmovane::setup {
namespace {

constexpr std::string_view kUsage =
    "usage: trelmovane-setup [--node DIR] [--generate | --repack] | --help | --version";

constexpr std::string_view kDescription =
    "Prepares the Trelmovane node in the folder DIR (--node DIR, the current folder\n"
    "by default) before its main program first starts: the node database\n"
    "trelmovane.db, the node's RSA-4096 identity (secret_key, public_key) and the\n"
    "translation folder trans/. It asks an IP responder for the public address and\n"
    "ends with a notice. Running it again keeps the identity and refreshes the\n"
    "address.";

constexpr std::string_view kFooter =
    "The node folder is made when it is missing; it may not be a system folder\n"
    "(/, /usr, /etc, /bin, /lib, /dev, /proc, /sys, /run, ...).\n"
    "\n"
    "The copy setup in a node folder takes no options: run as ./setup (or with\n"
    "--generate) from that folder, it prepares that folder.";

// The setup copy in a node folder: the database goes to the program's folder,
// the key files and trans/ to the working folder. Both are checked.
void run_node_copy(const std::vector<std::string>& texts) {
  command::refuse_system_folder(platform::path_from_utf8(node_folder::program_directory()));
  command::refuse_system_folder(std::filesystem::current_path());
  // The views point into texts, which must outlive the call of run. The program's name stays in
  // front, where the start-up check expects it.
  const std::vector<std::string_view> arguments(texts.begin(), texts.end());
  run(default_node(), arguments);
}

// The reason may quote what the user typed, so it is escaped before it reaches the terminal.
int usage_error(std::string_view reason) {
  std::cerr << "trelmovane-setup: " << detail::escaped(reason) << '\n' << kUsage << std::endl;
  return 2;
}

int run_installed(const std::vector<std::string>& texts) {
  command::CommandLine line("setup", command::Form::installed, std::string(kDescription));
  line.app().footer(std::string(kFooter));
  bool generate = false;
  bool repack = false;
  CLI::Option* generate_option = line.app().add_flag(
      "--generate", generate, "create the database before the run when it is missing");
  line.app()
      .add_flag("--repack", repack,
                "only move the existing database to pages of 8 KiB, in place (stop the node "
                "first; stopping the repack loses nothing)")
      ->excludes(generate_option);
  // Drops the program's name: {"trelmovane-setup", "--repack"} becomes {"--repack"}. An empty list
  // stays empty, since stepping past its end would be undefined.
  const std::vector<std::string_view> arguments(texts.begin() + (texts.empty() ? 0 : 1),
                                                texts.end());
  try {
    switch (line.parse(arguments)) {
      case command::Request::help:
        std::cout << line.help() << std::flush;
        return 0;
      case command::Request::version:
        std::cout << line.version_line() << std::endl;
        return 0;
      case command::Request::run:
        break;
    }
  } catch (const command::UsageError& error) {
    return usage_error(error.what());
  }
  // The folder is made only once it is known not to lie in a system folder;
  // then it is resolved once, and the resolved folder is the node's: no
  // directory of the process changes.
  command::refuse_system_folder(line.node());
  std::filesystem::create_directories(line.node());
  const std::filesystem::path folder = command::resolve_node_folder(line.node());
  // One folder serves as both program and working directory, so NodeFolders::split is false and
  // run prints no line about two folders.
  const Node node = detail::NodeState::unchecked(folder, folder);
  // Ends without calling run, so no identity, address or notice step follows.
  if (repack) {
    generate_database::repack_database(node);
    return 0;
  }
  // The start-up check reads the first argument after the program's name.
  std::vector<std::string_view> startup{"trelmovane-setup"};
  // Without the flag, setup still creates a missing database, but only after checking the key
  // files.
  if (generate) startup.emplace_back("--generate");
  run(node, startup);
  return 0;
}

}  // namespace

int command_main(int argc, char** argv, command::Form form) {
  platform::write_standard_streams_as_bytes();
  return command::run_reporting_errors(command::command_name("setup", form), [&] {
    const std::vector<std::string> texts = platform::command_line(argc, argv);
    if (form == command::Form::installed) return run_installed(texts);
    run_node_copy(texts);
    // Reached only on success, as failures in run_node_copy leave as exceptions.
    return 0;
  });
}

}  // namespace trelmovane::setup
