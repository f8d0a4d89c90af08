/*
 * Sets up the CLI11 parser in the constructor and turns its outcome into a Request or a UsageError
 * in parse(). The folders are collected as text first and become paths only once the whole line
 * has been accepted.
 */
#include "command/command_line.hpp"

#include <vector>

#include "platform/platform.hpp"

namespace trelmovane::command {

CommandLine::CommandLine(std::string_view stem, Form form, const std::string& description,
                         NodeCount count)
    : name_(command_name(stem, form)), app_(description, name_) {
  if (form == Form::installed) {
    const bool several = count == NodeCount::several;
    // Each --node takes exactly one word: in "--node a b" the b is not read as a second folder.
    node_option_ = app_.add_option("--node", node_texts_,
                                   several ? "the node folder (default: the current folder); "
                                             "given again, each node in turn"
                                           : "the node folder (default: the current folder)")
                       ->type_name("DIR")
                       ->allow_extra_args(false);
    if (!several) node_option_->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  }
  app_.set_version_flag("--version", version_line(), "print the version and end");
}

Request CommandLine::parse(std::span<const std::string_view> arguments) {
  // CLI11's help and version calls are ParseErrors too, so their handlers must come first, or
  // --help would end as a UsageError.
  try {
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    app_.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return Request::help;
  } catch (const CLI::CallForVersion&) {
    return Request::version;
  } catch (const CLI::ParseError& error) {
    throw UsageError(error.what());
  }
  if (node_option_ != nullptr && !node_texts_.empty()) {
    // Drops the default "."; without --node it stays, so node() has a first element to return.
    nodes_.clear();
    for (const std::string& text : node_texts_) {
      if (text.empty()) throw UsageError("--node needs a folder: --node DIR");
      nodes_.push_back(platform::path_from_utf8(text));
    }
  }
  return Request::run;
}

std::string CommandLine::help() const { return app_.help(); }

std::string CommandLine::version_line() const { return name_ + " " TRELMOVANE_VERSION; }

}  // namespace trelmovane::command
