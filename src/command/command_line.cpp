#include "command/command_line.hpp"

#include <vector>

#include "platform/platform.hpp"

namespace trelmovane::command {

CommandLine::CommandLine(std::string_view stem, Form form, const std::string& description)
    : name_(command_name(stem, form)), app_(description, name_) {
  if (form == Form::installed) {
    node_option_ =
        app_.add_option("--node", node_text_, "the node folder (default: the current folder)")
            ->type_name("DIR")
            ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  }
  app_.set_version_flag("--version", version_line(), "print the version and end");
}

Request CommandLine::parse(std::span<const std::string_view> arguments) {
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
  if (node_option_ != nullptr && node_option_->count() > 0) {
    if (node_text_.empty()) throw UsageError("--node needs a folder: --node DIR");
    node_ = platform::path_from_utf8(node_text_);
  }
  return Request::run;
}

std::string CommandLine::help() const { return app_.help(); }

std::string CommandLine::version_line() const { return name_ + " " TRELMOVANE_VERSION; }

}  // namespace trelmovane::command
