// Exceptions that the node library throws. Each carries what a person needs to
// act on it. File-system failures are reported with the standard
// std::filesystem::filesystem_error and std::system_error.
#ifndef TRELMOVANE_ERRORS_HPP
#define TRELMOVANE_ERRORS_HPP

#include <stdexcept>
#include <string>

namespace trelmovane {

// SQLite reported an error: its (extended) result code, its message and the
// database file the statement ran on.
class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(int code, const std::string& message, std::string file)
      : std::runtime_error(message + " (SQLite code " + std::to_string(code) +
                           ", database " + file + ")"),
        code_(code),
        file_(std::move(file)) {}

  int code() const noexcept { return code_; }
  const std::string& file() const noexcept { return file_; }

 private:
  int code_;
  std::string file_;
};

// OpenSSL refused an operation; the message holds OpenSSL's own error queue.
class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Input that is not in the expected format (hex text, gzip streams, numbers
// stored as text).
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace trelmovane

#endif  // TRELMOVANE_ERRORS_HPP
