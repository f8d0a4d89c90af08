// What the implementations of the platform layer share: the names of
// temporary files. Included by posix.cpp and windows.cpp only.
#ifndef TRELMOVANE_SRC_PLATFORM_COMMON_HPP
#define TRELMOVANE_SRC_PLATFORM_COMMON_HPP

#include <filesystem>

namespace trelmovane::platform::detail {

// A name beside `path` that no other writer uses: "<name>.tmp-<process
// id>-<random>", with the process id and a random number making it unique (the
// caller creates it exclusively should it exist anyway). A long file name is
// cut short, so that the temporary name is a valid name wherever the name of
// `path` is.
std::filesystem::path temporary_name_beside(const std::filesystem::path& path);

}  // namespace trelmovane::platform::detail

#endif  // TRELMOVANE_SRC_PLATFORM_COMMON_HPP
