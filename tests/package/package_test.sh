#!/bin/sh
# Installs the library into a temporary prefix, builds examples/host against
# it with find_package and with pkg-config, and runs both builds in a fresh
# node folder made by setup.
#   package_test.sh SOURCE_DIR BUILD_DIR
set -eu
source_dir=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null

cmake -S "$source_dir/examples/host" -B "$work/host-cmake" -G Ninja \
      -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/host-cmake" >/dev/null

PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
export PKG_CONFIG_PATH
# shellcheck disable=SC2046
c++ -std=c++20 "$source_dir/examples/host/main.cpp" -o "$work/host-pkg-config" \
    $(pkg-config --cflags --libs trelmovane)

# The libraries that the node library links privately are named for a static
# link: RE2 (the exclusion patterns) among them, in both package descriptions.
pkg-config --print-requires --print-requires-private trelmovane | grep -qx re2 ||
  { echo "the pkg-config file does not require re2" >&2; exit 1; }
grep -q trelmovaneFindRe2 "$work/prefix/lib/cmake/trelmovane/trelmovaneConfig.cmake" ||
  { echo "the CMake package does not find re2" >&2; exit 1; }

# The public headers stand on their own: no SQLite, OpenSSL or zlib header.
if grep -rEn '#include <(sqlite3|openssl/|zlib)' "$work/prefix/include"; then
  echo "a public header includes a C library header" >&2
  exit 1
fi

# Each public header compiles on its own, the parts of an umbrella header too.
for header in $(cd "$work/prefix/include" && find trelmovane -name '*.hpp' | sort); do
  printf '#include <%s>\n' "$header" |
    c++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -x c++ -I "$work/prefix/include" - ||
    { echo "the public header $header does not compile on its own" >&2; exit 1; }
done

for host in host-cmake/host host-pkg-config; do
  node="$work/node-$(basename "$host")"
  mkdir -p "$node"
  cp "$work/prefix/lib/trelmovane/setup" "$node/setup"
  (cd "$node" && ./setup >/dev/null)
  out=$("$work/$host" "$node")
  for expected in \
      "identity: 550-byte public key" \
      "Got new node, insert it: INSERT new node:  203.0.113.5 46001 mple-peer-public-key" \
      "peer registered as node 1" \
      "translation file verified: true" \
      "address signature verified: true" \
      "cipher round trip: true"; do
    if ! printf '%s\n' "$out" | grep -qxF "$expected"; then
      printf 'missing line from %s: %s\n--- output:\n%s\n' "$host" "$expected" "$out" >&2
      exit 1
    fi
  done
  printf '%s\n' "$out" | grep -q "photos" || { echo "listings do not show the item" >&2; exit 1; }
  # A second run on the node finds what the first one made.
  again=$("$work/$host" "$node") || { echo "$host failed on its second run" >&2; exit 1; }
  printf '%s\n' "$again" | grep -qxF "cipher round trip: true" ||
    { printf '%s did not run through again:\n%s\n' "$host" "$again" >&2; exit 1; }
done
echo "package test passed"
