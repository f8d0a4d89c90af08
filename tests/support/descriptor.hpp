// An open POSIX file descriptor owned by one object, closed when it goes.
// For the test plumbing that forks (children, commands); not on Windows.
#ifndef TRELMOVANE_TESTS_SUPPORT_DESCRIPTOR_HPP
#define TRELMOVANE_TESTS_SUPPORT_DESCRIPTOR_HPP

#include <unistd.h>

#include <utility>

namespace trelmovane::testing {

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Descriptor() { reset(); }
  // The descriptor, or -1 when none is held.
  int get() const noexcept { return fd_; }
  // Closes the descriptor held, if any, and takes `fd` instead.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace trelmovane::testing

#endif  // TRELMOVANE_TESTS_SUPPORT_DESCRIPTOR_HPP
