#!/bin/bash
# Checks the releases that scripts/dist made in DIST (dist/ by default), as an
# operator and a host developer meet them:
#   - the Debian packages hold only their own files, depend on every library
#     their programs load, pass lintian without an error, install with dpkg
#     into a throwaway root, and their setup makes a node that status reads;
#   - the tarball holds the packages' files, and its CMake package builds
#     examples/host, which runs in a node that its setup made;
#   - the Windows zip, unpacked into an empty folder: setup.exe makes a node
#     there under wine, status.exe reads it, and its SDK builds examples/host with
#     the mingw-w64 toolchain;
#   - no program or library names the folders it was built in;
#   - a second run of scripts/dist, in other build folders, gives the same
#     bytes.
# The node steps run without network where a network namespace can be made.
#   dist_test.sh [DIST]
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
dist=$(cd "${1:-$root/dist}" && pwd)
work=$(mktemp -d)
# Whatever the tools called here keep in the temporary folder (lintian leaves
# files there) goes with the test's own.
export TMPDIR=$work
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "dist test: $*" >&2
  exit 1
}
step() { echo "dist test: $*"; }

# Runs a command without network when the system allows it.
offline() {
  if unshare -n true 2>/dev/null; then
    unshare -n "$@"
  else
    "$@"
  fi
}

version=$(sed -n 's/^project(trelmovane VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
deb=$dist/trelmovane_${version}_amd64.deb
dev=$dist/trelmovane-dev_${version}_amd64.deb
tarball=$dist/trelmovane-$version-linux-x86_64.tar.gz
zip=$dist/trelmovane-$version-windows-x86_64.zip
for file in "$deb" "$dev" "$tarball" "$zip" "$dist/SHA256SUMS"; do
  [ -f "$file" ] || fail "missing: $file"
done
(cd "$dist" && sha256sum --check --quiet SHA256SUMS) || fail "SHA256SUMS does not match"
[ "$(wc -l <"$dist/SHA256SUMS")" -eq 6 ] || fail "SHA256SUMS does not list the six releases"

# Runs the setup command "$2..." in the empty node folder $1, and checks what
# it left there.
make_node() {
  local node=$1
  shift
  (cd "$node" && offline "$@" >"$work/setup.out") || fail "setup failed in $node"
  grep -qx "IMPORTANT NOTICE!" "$work/setup.out" || fail "setup printed no notice"
  for made in trelmovane.db secret_key public_key trans; do
    [ -e "$node/$made" ] || fail "setup made no $made in $node"
  done
}

# --- The Debian packages -------------------------------------------------------

step "Debian packages"
# Only these paths, and the folders that hold them.
expected_paths() {
  case $1 in
    trelmovane) printf '%s\n' ./usr/lib/trelmovane/setup ./usr/lib/trelmovane/status \
      ./usr/share/man/man1/trelmovane-setup.1.gz ./usr/share/man/man1/trelmovane-status.1.gz \
      ./usr/share/doc/trelmovane/changelog.gz ./usr/share/doc/trelmovane/copyright ;;
    trelmovane-dev)
      (cd "$root/include" && find trelmovane -name '*.hpp' | sed 's|^|./usr/include/|')
      printf '%s\n' libtrelmovane.a pkgconfig/trelmovane.pc \
        cmake/trelmovane/trelmovaneConfig.cmake cmake/trelmovane/trelmovaneConfigVersion.cmake \
        cmake/trelmovane/trelmovaneFindRe2.cmake cmake/trelmovane/trelmovaneTargets.cmake \
        cmake/trelmovane/trelmovaneTargets-release.cmake |
        sed 's|^|./usr/lib/x86_64-linux-gnu/|'
      printf '%s\n' ./usr/share/doc/trelmovane-dev/changelog.gz ./usr/share/doc/trelmovane-dev/copyright ;;
  esac
}
for package in "$deb" "$dev"; do
  name=$(dpkg-deb --field "$package" Package)
  dpkg-deb --contents "$package" | awk '$1 !~ /^d/ { print $6 }' | sort >"$work/listed"
  expected_paths "$name" | sort >"$work/expected"
  diff -u "$work/expected" "$work/listed" || fail "$name holds other files than its own"
  dpkg-deb --contents "$package" | awk '{ print $2 }' | grep -vqx root/root &&
    fail "$name holds files not owned by root"
done

lintian --fail-on error "$deb" "$dev" >"$work/lintian" 2>&1 ||
  { cat "$work/lintian"; fail "lintian found errors"; }
cat "$work/lintian"

# Installed into a root of its own; the machine's libraries are those that
# the package depends on, so dpkg is told not to look for them there.
target=$work/root
mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates"
touch "$target/var/lib/dpkg/status"
dpkg --root="$target" --force-depends --force-not-root -i "$deb" "$dev" >"$work/dpkg" 2>&1 ||
  { cat "$work/dpkg"; fail "dpkg could not install the packages"; }
[ "$(dpkg --root="$target" -L trelmovane | grep -c '^/usr/lib/trelmovane/')" -eq 2 ] ||
  fail "dpkg did not install the two commands"

# Every library that the commands load belongs to a package they depend on
# (by its name or by a name it provides).
owner_of() {
  local path candidate
  for path in "$1" "$(realpath "$1")"; do
    for candidate in "$path" "/usr$path" "${path#/usr}"; do
      dpkg-query --search "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1 && return
    done
  done
}
# The names that Depends lists, one a line.
depends=$(dpkg-deb --field "$deb" Depends | tr ',' '\n' | sed 's/([^)]*)//; s/[[:space:]]//g')
for program in setup status; do
  for library in $(ldd "$target/usr/lib/trelmovane/$program" | awk '$3 ~ /^\// { print $3 }'); do
    owner=$(owner_of "$library") || true
    [ -n "$owner" ] || fail "no package owns $library"
    names="$owner $(dpkg-query --show --showformat='${Provides}' "$owner" | sed 's/([^)]*)//g; s/,/ /g')"
    found=""
    for name in $names; do
      grep -qxF "$name" <<<"$depends" && found=yes
    done
    [ -n "$found" ] || fail "$program loads $library of $owner, which trelmovane does not depend on"
  done
done

node=$work/deb-node
mkdir "$node"
cp "$target/usr/lib/trelmovane/setup" "$target/usr/lib/trelmovane/status" "$node/"
make_node "$node" ./setup
(cd "$node" && ./status >/dev/null) || fail "status from the package cannot read its node"
[ "$("$node/status" --version)" = "status $version" ] || fail "status --version is not $version"

# --- The tarball ---------------------------------------------------------------

step "Linux tarball"
mkdir "$work/tar"
tar -xzf "$tarball" -C "$work/tar"
prefix=$work/tar/trelmovane-$version-linux-x86_64
[ -d "$prefix" ] || fail "the tarball has no folder trelmovane-$version-linux-x86_64"
(cd "$prefix" && find . -type f | sort) >"$work/tar-files"
{ expected_paths trelmovane; expected_paths trelmovane-dev; } | sed 's|^\./usr/|./|' | sort \
  >"$work/expected"
diff -u "$work/expected" "$work/tar-files" || fail "the tarball holds other files than the packages"

cmake -S "$root/examples/host" -B "$work/host" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/host" >/dev/null || fail "the tarball's CMake package does not build the host"
node=$work/tar-node
mkdir "$node"
cp "$prefix/lib/trelmovane/setup" "$node/"
make_node "$node" ./setup
"$work/host/host" "$node" >"$work/host.out" || fail "the host failed"
grep -qx "cipher round trip: true" "$work/host.out" || fail "the host did not run through"

# --- The Windows zip -----------------------------------------------------------

step "Windows zip under wine"
mkdir "$work/zip"
unzip -q "$zip" -d "$work/zip"
top=$work/zip/trelmovane-$version-windows-x86_64
for file in setup.exe status.exe README-windows.txt sdk/lib/libtrelmovane.a \
  sdk/lib/cmake/trelmovane/trelmovaneConfig.cmake sdk/lib/pkgconfig/trelmovane.pc \
  sdk/include/trelmovane/errors.hpp licenses/openssl.txt; do
  [ -f "$top/$file" ] || fail "the zip has no $file"
done
grep -q $'\r$' "$top/README-windows.txt" || fail "README-windows.txt has no Windows line ends"

# The operator unpacks into the node folder and runs setup.exe there.
node=$top
mkdir -p "$WINEPREFIX"
offline sh -c 'wineserver -p && wine cmd /c exit </dev/null >/dev/null 2>&1' ||
  fail "wine does not start"
make_node "$node" wine ./setup.exe
(cd "$node" && offline wine ./status.exe >/dev/null) || fail "status.exe cannot read its node"
[ "$(cd "$node" && wine ./status.exe --version)" = "status $version" ] ||
  fail "status.exe --version is not $version"

cmake -S "$root/examples/host" -B "$work/host-windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DTRELMOVANE_WINDOWS_DEPS="$top/sdk" >/dev/null
cmake --build "$work/host-windows" >/dev/null || fail "the zip's SDK does not build the host"
offline wine "$work/host-windows/host.exe" "$node" >"$work/host.out" ||
  fail "the host built with the SDK failed"
tr -d '\r' <"$work/host.out" | grep -qx "cipher round trip: true" ||
  fail "the host built with the SDK did not run through"

# --- No build folders in what was built ----------------------------------------

step "build folders"
for binary in "$prefix/lib/trelmovane/setup" "$prefix/lib/trelmovane/status" \
  "$prefix"/lib/*/libtrelmovane.a "$top/setup.exe" "$top/status.exe" "$top/sdk/lib/libtrelmovane.a"; do
  if strings -a "$binary" | grep -F -e "$root" -e "$work"; then
    fail "$binary names a folder of the build"
  fi
done

"$root/tests/dist/python_test.sh" "$dist"

# --- Same bytes from a second run ----------------------------------------------

step "a second run in other build folders"
DIST_DIR=$work/again DIST_BUILD_DIR=$work/build-again "$root/scripts/dist" >/dev/null 2>&1 ||
  fail "the second run of scripts/dist failed"
for file in "$dist"/SHA256SUMS "$deb" "$dev" "$tarball" "$zip"; do
  cmp "$file" "$work/again/$(basename "$file")" || fail "$(basename "$file") differs between runs"
done
echo "dist test passed"
