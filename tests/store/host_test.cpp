/*
 * Exercises the two process-wide choices open to a program that embeds the node: where printed
 * lines go, and whether a fatal condition ends the process or is raised as an exception. Each test
 * sets a hook or a mode, runs real store or key operations, and compares the lines, errors and
 * rows that result. One test swaps hooks while several threads print, and one lets a child process
 * end.
 */
#include "trelmovane/host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/node_folder.hpp"
#include "trelmovane/crypto/rsa_helper.hpp"
#include "trelmovane/errors.hpp"
#include "trelmovane/node_folder.hpp"
#include "trelmovane/store/database_connection.hpp"
#include "trelmovane/store/database_query.hpp"
#include "trelmovane/store/generate_database.hpp"

namespace trelmovane {
namespace {

using testing::capture_stdout;

// Every test leaves the process as a host that chose nothing.
class HostTest : public testing::NodeFolderTest {
 protected:
  // The hook goes first because collector() captures the fixture: a line printed after the fixture
  // is gone would otherwise reach a dead object.
  void TearDown() override {
    host::set_line_hook({});
    host::set_fatal_conditions(host::FatalConditions::end_process);
    NodeFolderTest::TearDown();
  }

  // A hook that keeps the lines in `lines`.
  host::LineHook collector() {
    // Each line is copied into a std::string, since a string_view does not own its text. Nothing
    // guards the vector, so use this hook where a single thread prints.
    return [this](std::string_view line) { lines.emplace_back(line); };
  }

  std::vector<std::string> lines;
};

TEST_F(HostTest, TheHookReceivesEveryLineInPlaceOfStandardOutputUntilItIsPutBack) {
  // set_line_hook returns the hook it replaces, which is empty here because none was set before.
  EXPECT_FALSE(host::set_line_hook(collector()));
  const std::string out = capture_stdout([] {
    generate_database::create_software_database();
    database_query::set_rsa_hex_keys("secret", "a\nb");
  });
  EXPECT_EQ(out, "");
  // Lines arrive without their closing newline, and a newline inside a stored text comes as \x0a,
  // so one printed line stays one entry. The private text "secret" does not appear.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Creating database:", "Creating tables:", "Database created.",
                       "Default configuration values inserted, edit with -s.", "Pubkey= a\\x0ab"}));

  // Calling the returned hook by hand shows that it is the collector itself, still usable after
  // its removal.
  const host::LineHook previous = host::set_line_hook({});
  ASSERT_TRUE(previous);
  previous("given back");
  EXPECT_EQ(lines.back(), "given back");
  EXPECT_EQ(capture_stdout([] { database_query::set_rsa_hex_keys("secret", "c"); }), "Pubkey= c\n");
}

// A host that keeps the node's lines in the node itself: the lines that a
// write prints while it holds the writers' turn reach the hook once the turn
// is released, in their order, and neither the write nor the hook waits.
TEST_F(HostTest, AHookThatWritesIntoTheNodeGetsTheLinesOfAWriteAfterItsTurn) {
  create_database();
  // The table must exist before the hook is set, because the hook inserts into it at each line.
  // The 'photos' row gives the address updates below an item with a matching name and key.
  sql("CREATE TABLE seen (line TEXT);"
      "INSERT INTO data_owned (name, pubkey) VALUES ('photos', 'me');");
  host::set_line_hook([](std::string_view line) {
    database_connection::update("INSERT INTO seen (line) VALUES (?)", {std::string(line)});
  });
  database_query::insert_node("10.1.2.3", 46000, "0123456789abcdefghijKLMNOPQRSTUVWXYZ");
  // Three outcomes with time 7: the first call stores it, the second is refused because 7 is not
  // newer than the stored 7, and the third names an item that is not owned.
  database_query::try_update_address_list("photos", "me", "10.1.2.3:46000:k", 7);
  database_query::try_update_address_list("photos", "me", "10.1.2.3:46000:k", 7);
  database_query::try_update_address_list("music", "me", "10.1.2.3:46000:k", 7);
  host::set_line_hook({});
  // The node's key has 36 characters, of which the line shows the last 20, from "ghij" to "Z".
  EXPECT_EQ(sql("SELECT line FROM seen ORDER BY rowid"),
            "Got new node, insert it: INSERT new node:  10.1.2.3 46000 ghijKLMNOPQRSTUVWXYZ\n"
            "Update address list for name: photos\n"
            "Abort insert, data is stale (too old)\n"
            "Abort insert, no owned data for name: music\n");
  EXPECT_EQ(sql("SELECT ip FROM node"), "10.1.2.3\n");
  EXPECT_EQ(sql("SELECT address_list_epoc_time FROM data_owned WHERE name = 'photos'"), "7\n");
}

TEST_F(HostTest, WhatTheHookThrowsLeavesTheOperationThatPrinted) {
  create_database();
  host::set_line_hook([](std::string_view) { throw std::runtime_error("the output is full"); });
  // The error comes out of the storing call itself, so whoever calls a printing operation with a
  // throwing hook must expect that hook's errors there.
  EXPECT_THROW(database_query::set_rsa_hex_keys("secret", "key"), std::runtime_error);
}

TEST_F(HostTest, EveryLineGoesWholeToOneHookWhileTheHookIsReplaced) {
  constexpr int kPrinters = 3;
  constexpr int kLinesEach = 2000;
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  const std::string expected = std::string(node_folder::kMissingFileWarning) + " data/local/x.aes";
  std::atomic<int> torn{0};
  auto counter = [&](std::atomic<int>& count) {
    // Several printers may be inside the hook at once, hence the atomic counters. The hook refers
    // to locals of this test, so no line may be printed through it after the test returns.
    return [&count, &torn, &expected](std::string_view line) {
      if (line != expected) ++torn;
      ++count;
    };
  };
  // A hook is in place before any line is printed: none goes to standard output.
  host::set_line_hook(counter(second));
  std::atomic<bool> printing{true};
  std::thread swapper([&] {
    for (bool one = true; printing.load(); one = !one) {
      host::set_line_hook(counter(one ? first : second));
    }
  });
  std::vector<std::thread> printers;
  for (int i = 0; i < kPrinters; ++i) {
    // There is no file for "x" in the folder, so each call prints exactly one warning.
    printers.emplace_back([] {
      for (int n = 0; n < kLinesEach; ++n) node_folder::owned_data_file_size_or_warn("x");
    });
  }
  // The printers are joined before the flag is cleared, so hooks keep being swapped for as long as
  // lines are printed.
  for (std::thread& printer : printers) printer.join();
  printing.store(false);
  swapper.join();
  EXPECT_EQ(torn.load(), 0);
  // 3 printers with 2000 lines each give 6000. A smaller sum would mean lost lines, a larger one
  // lines delivered twice; how they split between the hooks is left to timing.
  EXPECT_EQ(first.load() + second.load(), kPrinters * kLinesEach);
}

// Each fatal condition, met by an operation that meets it; those that need
// the database come last.
struct FatalCase {
  const char* name;
  // Says whether a database must exist when the operation runs, and is also the state expected
  // afterwards.
  bool with_database;
  std::function<void()> operation;
  int status;
  const char* line;
};

std::vector<FatalCase> fatal_cases() {
  return {
      {"database missing", false, [] { database_query::get_rsa_hex_keys(); }, -2,
       "The database does not exist. Try using generate_database"},
      {"database exists", true, [] { generate_database::create_software_database(); }, -1,
       "The database already exists."},
      {"key pair missing", true, [] { rsa_helper::get_rsa_keypair(); }, -7,
       "#Error: RSA Keypair not found in database!"},
  };
}

TEST_F(HostTest, ARaisedFatalConditionCarriesItsLineAndStatusAndPrintsNothing) {
  host::set_fatal_conditions(host::FatalConditions::raise);
  for (const FatalCase& c : fatal_cases()) {
    SCOPED_TRACE(c.name);
    // The database is made at the first case that needs it and then stays, so a case without one
    // placed later in the list would fail.
    if (c.with_database && !database_connection::database_exists()) create_database();
    const std::string out = capture_stdout([&] {
      try {
        c.operation();
        // Reached only when the operation returns normally.
        ADD_FAILURE() << "nothing raised";
      } catch (const FatalError& condition) {
        EXPECT_STREQ(condition.what(), c.line);
        EXPECT_EQ(condition.exit_status(), c.status);
      }
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(database_connection::database_exists(), c.with_database);
  }
}

TEST_F(HostTest, EachRaisedFatalConditionIsItsOwnKindAndNamesTheDatabase) {
  host::set_fatal_conditions(host::FatalConditions::raise);
  const std::string database = node_folder::database_file_path();
  try {
    database_connection::query_all("SELECT 1");
    ADD_FAILURE() << "nothing raised";
  } catch (const DatabaseMissingError& missing) {
    EXPECT_EQ(missing.file(), database);
  }
  create_database();
  try {
    generate_database::create_software_database();
    ADD_FAILURE() << "nothing raised";
  } catch (const DatabaseExistsError& exists) {
    EXPECT_EQ(exists.file(), database);
  }
  // The same missing pair raises by default, but gives an empty result when the argument is true,
  // even in raise mode.
  EXPECT_THROW(rsa_helper::get_rsa_keypair(), KeyPairMissingError);
  EXPECT_FALSE(rsa_helper::get_rsa_keypair(true).has_value());
}

TEST_F(HostTest, AFatalConditionThatEndsTheProcessPrintsThroughTheHookEvenOneThatThrows) {
  create_database();
  // The statement runs in a child process, so the hook set there never reaches the test process.
  EXPECT_EXIT(
      {
        host::set_line_hook([](std::string_view line) {
          // EXPECT_EXIT matches its pattern against standard error, so the hook writes there, and
          // std::endl flushes before the throw.
          std::cerr << "hook: " << line << std::endl;
          throw std::runtime_error("the output is full");
        });
        rsa_helper::get_rsa_keypair();
      },
      ::testing::ExitedWithCode(TRELMOVANE_EXIT_CODE(-7)),
      "^hook: #Error: RSA Keypair not found in database!\n$");
}

}  // namespace
}  // namespace trelmovane
