// The command runner that the black-box tests rely on: what goes in reaches
// the program untouched by any shell, and what comes out is whole.
#include "support/command.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.hpp"
#include "support/command_system.hpp"
#include "support/temporary_folder.hpp"

namespace trelmovane::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kProbe = TRELMOVANE_COMMAND_PROBE;

TEST(RunCommand, CollectsBothOutputsWholeWhateverTheirSizeAndTheExitStatus) {
  // Standard error is filled first, beyond a pipe's capacity: a runner that
  // read standard output to its end first would wait for ever.
  const CommandResult result =
      run_command({.program = kProbe,
                   .arguments = {"--err", "300000", "e", "--out", "200000", "o", "--exit", "3"}});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, std::string(200000, 'o'));
  EXPECT_EQ(result.err, std::string(300000, 'e'));
}

TEST(RunCommand, PassesArgumentsFolderAndEnvironmentAsGiven) {
  const TemporaryFolder folder;
  // Spaces, quotes, backslashes before a quote and at the end, and what a
  // shell would expand: each reaches the program as one argument, unchanged.
  const std::vector<std::string> arguments = {"two words",         "$HOME;*", "it's \"here\"",
                                              "back\\\\\"slash\\", "",        "caf\xc3\xa9 \\"};
  std::vector<std::string> steps = {"--folder", "--variable", "TRELMOVANE_WORD", "--arguments"};
  steps.insert(steps.end(), arguments.begin(), arguments.end());
  const CommandResult result = run_command({.program = kProbe,
                                            .arguments = steps,
                                            .working_folder = folder.path(),
                                            .environment = {{"TRELMOVANE_WORD", "it's \"here\""}}});
  EXPECT_EQ(result.status, 0) << result.err;
  std::string expected = platform::utf8_of(fs::canonical(folder.path())) + "\nit's \"here\"\n";
  for (const std::string& argument : arguments) expected += argument + "\n";
  EXPECT_EQ(result.out, expected);
}

TEST(RunCommand, AProgramThatWasKilledHasNoExitStatus) {
  RunningCommand sleeper({.program = kProbe, .arguments = {"--sleep", "60"}});
  sleeper.kill();
  EXPECT_EQ(sleeper.wait().status, -1);
}

TEST(RunCommand, AProgramThatCannotStartIsAnError) {
  const TemporaryFolder folder;
  EXPECT_THROW(run_command({.program = "./missing", .working_folder = folder.path()}),
               std::system_error);
  EXPECT_THROW(run_command({.program = "trelmovane-no-such-program"}), std::system_error);
  EXPECT_THROW(run_command({.program = kProbe, .working_folder = folder.path() / "missing"}),
               std::system_error);
}

TEST(FindProgram, SearchListsSplitAtTheirSeparatorAnEmptyEntryBeingTheWorkingFolder) {
  struct Case {
    const char* list;
    std::vector<fs::path> folders;
  };
  const Case cases[] = {
      {"/usr/bin:/bin", {"/usr/bin", "/bin"}},
      {"", {"."}},
      {":/bin", {".", "/bin"}},
      {"/bin:", {"/bin", "."}},
      {"/usr/bin::/bin", {"/usr/bin", ".", "/bin"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::folders_in(fs::path(c.list).native(), static_cast<fs::path::value_type>(':')),
              c.folders)
        << c.list;
  }
}

}  // namespace
}  // namespace trelmovane::testing
