// The command runner that the black-box tests rely on: what goes in reaches
// the program untouched by any shell, and what comes out is whole.
#include "support/command.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "support/temporary_folder.hpp"

namespace trelmovane::testing {
namespace {

namespace fs = std::filesystem;

TEST(RunCommand, CollectsBothOutputsWholeWhateverTheirSizeAndTheExitStatus) {
  // Standard error is filled first, beyond a pipe's capacity: a runner that
  // read standard output to its end first would wait for ever.
  const CommandResult result =
      run_command({.program = "sh",
                   .arguments = {"-c",
                                 "head -c 300000 /dev/zero | tr '\\0' e >&2; "
                                 "head -c 200000 /dev/zero | tr '\\0' o; exit 3"}});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, std::string(200000, 'o'));
  EXPECT_EQ(result.err, std::string(300000, 'e'));
}

TEST(RunCommand, PassesArgumentsFolderAndEnvironmentAsGiven) {
  const TemporaryFolder folder;
  const CommandResult result =
      run_command({.program = "sh",
                   .arguments = {"-c", "pwd -P; printf '%s\\n' \"$TRELMOVANE_WORD\" \"$0\" \"$1\"",
                                 "two words", "$HOME;*"},
                   .working_folder = folder.path(),
                   .environment = {{"TRELMOVANE_WORD", "it's \"here\""}}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            fs::canonical(folder.path()).string() + "\nit's \"here\"\ntwo words\n$HOME;*\n");
}

TEST(RunCommand, AProgramEndedByASignalHasNoExitStatus) {
  RunningCommand sleeper({.program = "sleep", .arguments = {"60"}});
  sleeper.kill();
  EXPECT_EQ(sleeper.wait().status, -1);
}

TEST(RunCommand, AProgramThatCannotStartIsAnError) {
  const TemporaryFolder folder;
  EXPECT_THROW(run_command({.program = "./missing", .working_folder = folder.path()}),
               std::system_error);
  EXPECT_THROW(run_command({.program = "trelmovane-no-such-program"}), std::system_error);
  EXPECT_THROW(run_command({.program = "sh", .working_folder = folder.path() / "missing"}),
               std::system_error);
}

}  // namespace
}  // namespace trelmovane::testing
