// Exceptions that the node library throws. Each carries what a person needs to
// act on it.
//
// Every failure of the library itself derives from trelmovane::Error, so a
// host catches "the library failed" with that one type and still tells the
// kinds apart by the classes below. Two kinds of error stand outside it on
// purpose: file-system failures are reported with the standard
// std::filesystem::filesystem_error and std::system_error, and a caller's
// mistake (an argument that no call could accept) with std::invalid_argument.
#ifndef TRELMOVANE_ERRORS_HPP
#define TRELMOVANE_ERRORS_HPP

#include <stdexcept>
#include <string>
#include <utility>

namespace trelmovane {

// The root of the library's errors; what() is the whole message.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// SQLite reported an error: its (extended) result code, its message and the
// database file the statement ran on.
class DatabaseError : public Error {
 public:
  DatabaseError(int code, const std::string& message, std::string file)
      : Error(message + " (SQLite code " + std::to_string(code) + ", database " + file + ")"),
        code_(code),
        file_(std::move(file)) {}

  int code() const noexcept { return code_; }
  const std::string& file() const noexcept { return file_; }

 private:
  int code_;
  std::string file_;
};

// OpenSSL refused an operation; the message holds OpenSSL's own error queue.
class CryptoError : public Error {
 public:
  using Error::Error;
};

// zlib refused an operation for a reason that lies not in the data (a
// malformed gzip stream is a FormatError); the message holds zlib's reason.
class CompressionError : public Error {
 public:
  using Error::Error;
};

// Input that is not in the expected format (hex text, gzip streams, numbers
// stored as text, a key file that holds no text, a network answer that is
// not text).
class FormatError : public Error {
 public:
  using Error::Error;
};

// Something the operation needs is not stored: a setting or the identity key
// pair of this node, or a part of a record (an owned item without a name).
// The message names what is missing.
class NotFoundError : public Error {
 public:
  using Error::Error;
};

// A server that the library asked something could not be reached or kept
// silent: its name does not resolve, or it did not answer within the time
// limit. Failures of the connection itself are std::system_error.
class NetworkError : public Error {
 public:
  using Error::Error;
};

// --- The fatal conditions -----------------------------------------------------------
// Raised only where the host chose host::FatalConditions::raise; otherwise each
// prints its line and ends the process with its status (host.hpp). what() is
// exactly the line that the condition prints; exit_status() the status with
// which it ends the process.

// The root of the fatal conditions.
class FatalError : public Error {
 public:
  FatalError(const std::string& line, int exit_status) : Error(line), exit_status_(exit_status) {}

  int exit_status() const noexcept { return exit_status_; }

 private:
  int exit_status_;
};

// The node database is to be created, but its file `file()` exists.
class DatabaseExistsError : public FatalError {
 public:
  static constexpr char kLine[] = "The database already exists.";
  static constexpr int kExitStatus = -1;

  explicit DatabaseExistsError(std::string file)
      : FatalError(kLine, kExitStatus), file_(std::move(file)) {}

  const std::string& file() const noexcept { return file_; }

 private:
  std::string file_;
};

// An operation needs the node database, and its file `file()` is missing.
class DatabaseMissingError : public FatalError {
 public:
  static constexpr char kLine[] = "The database does not exist. Try using generate_database";
  static constexpr int kExitStatus = -2;

  explicit DatabaseMissingError(std::string file)
      : FatalError(kLine, kExitStatus), file_(std::move(file)) {}

  const std::string& file() const noexcept { return file_; }

 private:
  std::string file_;
};

// An operation needs the node's key pair, and the database holds none.
class KeyPairMissingError : public FatalError {
 public:
  static constexpr char kLine[] = "#Error: RSA Keypair not found in database!";
  static constexpr int kExitStatus = -7;

  KeyPairMissingError() : FatalError(kLine, kExitStatus) {}
};

}  // namespace trelmovane

#endif  // TRELMOVANE_ERRORS_HPP
