// The setup command, run as a black box in a fresh folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.hpp"
#include "support/keys.hpp"
#include "support/node_folder.hpp"

namespace trelmovane {
namespace {

namespace fs = std::filesystem;

struct SetupRun {
  int status;
  std::string out;
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
  }
};

const char* kNoResponder =
    "Could not connect to IP responder, please configure your public IP:PORT manually";

const std::vector<std::string> kNotice = {
    "IMPORTANT NOTICE!",
    "Your public ip address was set to: 127.0.0.1",
    "Your public port was set to: 46000",
    "You need to verify if this is the ip:port you want to use,",
    "and route the incoming traffic to this local PC!",
    "To change ip or port, use these commands:",
    "./trv -p ip 123.1.2.3",
    "./trv -p port 20000",
    "",
    "You can check the routing by starting the listener and run:",
    "./trv -test",
};

const std::vector<std::string> kCreation = {
    "Creating database:", "Creating tables:", "Database created.",
    "Default configuration values inserted, edit with -s."};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The setup executable copied into a fresh folder, which is its program and
// working directory. The responder's host does not resolve in the test
// environment, so the public address stays 127.0.0.1.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(TRELMOVANE_SETUP_EXECUTABLE, folder_.path() / "setup");
  }
  SetupRun run(const std::string& arguments = "") {
    const std::string command =
        "cd '" + folder_.path().string() + "' && ./setup " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer;
    while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), got);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1000, out};
  }
  std::string sqlite(const std::string& statement) {
    const std::string command = "sqlite3 '" + (folder_.path() / "trelmovane.db").string() + "' \"" + statement + "\"";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer;
    while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), got);
    ::pclose(pipe);
    return out;
  }
  // A node made by a run that took its pair from key files (no key generation).
  void reuse_small_keys() {
    write("secret_key", testing::small_keys().private_hex);
    write("public_key", testing::small_keys().public_hex);
    ASSERT_EQ(run("--generate").status, 0);
  }
  fs::path file(const char* name) const { return folder_.path() / name; }
  void write(const char* name, const std::string& content) { platform::write_file(file(name), content); }

  testing::TemporaryDirectory folder_;
};

TEST_F(SetupTest, FreshFolderGetsDatabaseIdentityAndNotice) {
  const SetupRun first = run();
  ASSERT_EQ(first.status, 0) << first.out;
  const auto lines = first.lines();
  ASSERT_EQ(lines.size(), 2 + 1 + 4 + 3 + 1 + 11u) << first.out;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 9),
            concat({{"[setup]", "Welcome to the Trelmovane setup!", "setup: generate database"},
                    kCreation,
                    {"setup: generate RSA keys", "Generating RSA Key pair, please wait..."}}));
  const std::string public_hex = platform::read_file(file("public_key"));
  const std::string private_hex = platform::read_file(file("secret_key"));
  EXPECT_EQ(lines[9], "Pubkey= " + public_hex);
  EXPECT_EQ(lines[10], kNoResponder);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 11, lines.end()), kNotice);

  EXPECT_TRUE(fs::is_directory(file("trans")));
  EXPECT_EQ(sqlite("SELECT privkey || '|' || pubkey FROM rsa"), private_hex + "|" + public_hex + "\n");
  EXPECT_EQ(sqlite("SELECT value FROM configuration_string WHERE name = 'ip'"), "127.0.0.1\n");
  struct stat status {};
  ASSERT_EQ(::stat(file("secret_key").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // A second run only loads the pair and refreshes the address.
  const SetupRun second = run();
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(second.lines(), concat({{"[setup]", "Welcome to the Trelmovane setup!", "setup: load RSA keys",
                                     kNoResponder},
                                    kNotice}));
  EXPECT_EQ(platform::read_file(file("secret_key")), private_hex);
  EXPECT_EQ(sqlite("SELECT COUNT(*) FROM rsa"), "1\n");
}

TEST_F(SetupTest, GenerateArgumentCreatesTheDatabaseBeforeTheBanner) {
  const auto& keys = testing::small_keys();
  write("secret_key", keys.private_hex);
  write("public_key", keys.public_hex);
  const SetupRun result = run("--generate");
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(result.lines(), concat({kCreation,
                                    {"[setup]", "Welcome to the Trelmovane setup!",
                                     "setup: reuse existing RSA keys", "Pubkey= " + keys.public_hex,
                                     kNoResponder},
                                    kNotice}));
  EXPECT_EQ(sqlite("SELECT privkey = '" + keys.private_hex + "' FROM rsa"), "1\n");
  // With the database present, --generate prints and changes nothing more.
  const SetupRun again = run("--generate");
  EXPECT_EQ(again.lines().at(2), "setup: load RSA keys");
}

TEST_F(SetupTest, OnlyASecretKeyFileMeansANewPairOverwritingIt) {
  write("secret_key", "old");
  const SetupRun result = run();
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(result.lines().at(7), "setup: generate RSA keys");
  EXPECT_NE(platform::read_file(file("secret_key")), "old");
  EXPECT_EQ(sqlite("SELECT pubkey FROM rsa"), platform::read_file(file("public_key")) + "\n");
}

TEST_F(SetupTest, EmptyKeyFilesAreStoredAsTheyAreAndFailTheNextRun) {
  write("secret_key", "");
  write("public_key", "");
  const SetupRun result = run();
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(result.lines().at(7), "setup: reuse existing RSA keys");
  EXPECT_EQ(result.lines().at(8), "Pubkey= ");
  const SetupRun next = run();
  EXPECT_NE(next.status, 0);
  EXPECT_EQ(next.lines().back(), "Welcome to the Trelmovane setup!");
}

TEST_F(SetupTest, TheNewestOfTwoStoredPairsIsTheIdentity) {
  reuse_small_keys();
  const auto& keys = testing::other_small_keys();
  sqlite("INSERT INTO rsa (privkey, pubkey) VALUES ('" + keys.private_hex + "', '" + keys.public_hex + "')");
  const auto lines = run().lines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 4),
            (std::vector<std::string>{
                "Warning! You have multiple RSA keypairs in your datbase! Returning newest one...",
                "setup: load RSA keys"}));
}

TEST_F(SetupTest, MissingPortSettingShowsNoneInTheNotice) {
  reuse_small_keys();
  sqlite("DELETE FROM configuration_int WHERE name = 'port'; DELETE FROM configuration_string WHERE name = 'ip'");
  const SetupRun result = run();
  ASSERT_EQ(result.status, 0);
  const auto lines = result.lines();
  EXPECT_EQ(lines.at(5), "Your public ip address was set to: 127.0.0.1");
  EXPECT_EQ(lines.at(6),
            "#WARNING, could not find information in config file, uses default value[ none ], entry missing= port");
  EXPECT_EQ(lines.at(7), "Your public port was set to: none");
  EXPECT_EQ(sqlite("SELECT COUNT(*) FROM configuration_string WHERE name = 'ip'"), "0\n");
}

TEST_F(SetupTest, ATranslationPathThatIsNoFolderStopsTheRunBeforeTheDatabase) {
  write("trans", "");
  const SetupRun result = run();
  EXPECT_NE(result.status, 0);
  EXPECT_FALSE(fs::exists(file("trelmovane.db")));
}

TEST_F(SetupTest, AnUnreadableKeyFileStopsTheRunAndStoresNothing) {
  reuse_small_keys();
  sqlite("DELETE FROM rsa");
  fs::remove(file("secret_key"));
  fs::create_directory(file("secret_key"));
  const SetupRun result = run();
  EXPECT_NE(result.status, 0);
  EXPECT_EQ(sqlite("SELECT COUNT(*) FROM rsa"), "0\n");
}

}  // namespace
}  // namespace trelmovane
