#!/bin/bash
# Checks the releases that scripts/dist made in DIST (dist/ by default), as an
# operator and a host developer meet them:
#   - the Debian packages hold only their own files, depend on every library
#     their programs load and on no point release, keep no .comment section,
#     show no lintian tag (pedantic and informative ones included), install with
#     dpkg into a throwaway root; there trelmovane-setup --node DIR makes a
#     node from another folder, trelmovane-status --node DIR reads it, a node
#     folder below /usr and an unknown option are refused, and the copies
#     setup and status make and read a node in their own folder;
#   - the pkg-config file names the packages' prefix as it is;
#   - the tarball holds the packages' files, and its CMake package builds
#     examples/host, which runs twice in a node that its trelmovane-setup made;
#   - the Windows node archive holds what a node folder needs, and nothing
#     else: unpacked into an empty folder, setup.exe makes a node there under
#     wine and status.exe reads it; the SDK archive's trelmovane-setup.exe and
#     trelmovane-status.exe make and read a node by --node, and its library
#     builds examples/host with the mingw-w64 toolchain;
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

who="dist test"
# shellcheck source=tests/dist/common.sh
. "$root/tests/dist/common.sh"

version=$("$root/scripts/version")
deb=$dist/trelmovane_${version}_amd64.deb
dev=$dist/trelmovane-dev_${version}_amd64.deb
tarball=$dist/trelmovane-$version-linux-x86_64.tar.gz
zip=$dist/trelmovane-$version-windows-x86_64.zip
sdk_zip=$dist/trelmovane-sdk-$version-windows-x86_64.zip
for file in "$deb" "$dev" "$tarball" "$zip" "$sdk_zip" "$dist/SHA256SUMS"; do
  [ -f "$file" ] || fail "missing: $file"
done
(cd "$dist" && sha256sum --check --quiet SHA256SUMS) || fail "SHA256SUMS does not match"
diff <(awk '{ print $2 }' "$dist/SHA256SUMS" | sort) \
  <(cd "$dist" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | sort) ||
  fail "SHA256SUMS does not list every release"

# Checks what a setup run that printed $2 left in the node folder $1.
check_node() {
  local node=$1 out=$2
  grep -qx "IMPORTANT NOTICE!" "$out" || fail "setup printed no notice"
  for made in trelmovane.db secret_key public_key trans; do
    [ -e "$node/$made" ] || fail "setup made no $made in $node"
  done
}

# Runs the setup command "$2..." in the empty node folder $1, and checks what
# it left there.
make_node() {
  local node=$1
  shift
  (cd "$node" && offline "$@" >"$work/setup.out") || fail "setup failed in $node"
  check_node "$node" "$work/setup.out"
}

# Runs the installed setup command "$2..." from an empty folder with --node $1
# (a folder that does not exist yet), and checks the node and the empty folder.
make_node_by_option() {
  local node=$1 elsewhere
  shift
  elsewhere=$(mktemp -d)
  (cd "$elsewhere" && offline "$@" --node "$node" >"$work/setup.out") ||
    fail "$* --node $node failed"
  check_node "$node" "$work/setup.out"
  [ -z "$(ls -A "$elsewhere")" ] || fail "$* --node left files in the current folder"
  rmdir "$elsewhere"
}

# --- The Debian packages -------------------------------------------------------

step "Debian packages"
# Only these paths, and the folders that hold them.
expected_paths() {
  case $1 in
    trelmovane) printf '%s\n' ./usr/bin/trelmovane-setup ./usr/bin/trelmovane-status \
      ./usr/lib/trelmovane/setup ./usr/lib/trelmovane/status \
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

# Debian 12 at any update level installs them: no dependency asks for a point
# release (a Debian revision such as -2+deb12u2).
for package in "$deb" "$dev"; do
  dpkg-deb --field "$package" Depends | grep -oE '\([^)]*\)' | grep -E -- '-[0-9]|deb12u' &&
    fail "$(basename "$package") depends on a point release"
done

# lintian shows no tag, of the pedantic and informative ones neither.
lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$deb" "$dev" \
  >"$work/lintian" 2>&1 || { cat "$work/lintian"; fail "lintian shows tags"; }

# Installed into a root of its own; the machine's libraries are those that
# the package depends on, so dpkg is told not to look for them there.
target=$work/root
mkdir -p "$target/var/lib/dpkg/info" "$target/var/lib/dpkg/updates"
touch "$target/var/lib/dpkg/status"
dpkg --root="$target" --force-depends --force-not-root -i "$deb" "$dev" >"$work/dpkg" 2>&1 ||
  { cat "$work/dpkg"; fail "dpkg could not install the packages"; }
programs="/usr/bin/trelmovane-setup /usr/bin/trelmovane-status /usr/lib/trelmovane/setup
/usr/lib/trelmovane/status"
for program in $programs; do
  [ -x "$target$program" ] || fail "dpkg did not install $program"
done

# Stripped as Debian strips: no section in which the compilers name themselves.
for binary in $programs /usr/lib/x86_64-linux-gnu/libtrelmovane.a; do
  if objdump --section-headers "$target$binary" | grep -qw '\.comment'; then
    fail "$binary keeps its .comment section"
  fi
done

# The pkg-config file names the prefix as it is, so that the flags it gives
# name /usr/include.
pc=$target/usr/lib/x86_64-linux-gnu/pkgconfig/trelmovane.pc
grep -qx 'prefix=/usr' "$pc" || fail "trelmovane.pc does not name the prefix /usr"
grep -q '\.\.' "$pc" && fail "trelmovane.pc names a path through .."

# Every library that the commands link directly belongs to a package they
# depend on (by its name or by a name it provides); `depends` holds the names
# that Depends lists, one a line.
depends=$(dpkg-deb --field "$deb" Depends | tr ',' '\n' | sed 's/([^)]*)//; s/[[:space:]]//g')
for program in $programs; do
  for library in $(direct_libraries "$target$program"); do
    owner=$(owner_of "$library") || true
    [ -n "$owner" ] || fail "no package owns $library"
    depends_on_package "$owner" "$depends" ||
      fail "$program loads $library of $owner, which trelmovane does not depend on"
  done
done

# The installed commands, from the root they were installed into: a node by
# --node, read by --node; refusals that leave nothing behind.
make_node_by_option "$work/installed-node" "$target/usr/bin/trelmovane-setup"
"$target/usr/bin/trelmovane-status" --node "$work/installed-node" >"$work/status.out" ||
  fail "trelmovane-status --node cannot read the node"
grep -q '^Owned data: 0$' "$work/status.out" || fail "trelmovane-status --node printed no listing"
[ "$("$target/usr/bin/trelmovane-setup" --version)" = "trelmovane-setup $version" ] ||
  fail "trelmovane-setup --version is not $version"
inside=/usr/lib/trelmovane-dist-test-node
[ ! -e "$inside" ] || fail "$inside exists before the test"
for program in trelmovane-setup trelmovane-status; do
  status=0
  "$target/usr/bin/$program" --node "$inside" >/dev/null 2>"$work/refused" || status=$?
  if [ "$status" -ne 1 ] || ! grep -q "which the system's packages own" "$work/refused"; then
    fail "$program --node $inside was not refused: status $status, $(cat "$work/refused")"
  fi
  [ ! -e "$inside" ] || { rm -rf "$inside"; fail "$program --node $inside made the folder"; }
  status=0
  (cd "$work/installed-node" && "$target/usr/bin/$program" --nodes x) >/dev/null \
    2>"$work/refused" || status=$?
  if [ "$status" -ne 2 ] || ! grep -q "^usage: $program " "$work/refused"; then
    fail "$program --nodes x did not end with 2 and the usage line: status $status"
  fi
done

# The copies, in a node folder of their own.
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
make_node_by_option "$node" "$prefix/bin/trelmovane-setup"
for run in first second; do
  "$work/host/host" "$node" >"$work/host.out" || fail "the host failed on its $run run"
  grep -qx "cipher round trip: true" "$work/host.out" || fail "the host did not run through"
done

# --- The Windows archives ------------------------------------------------------

step "Windows archives under wine"
mkdir "$work/zip" "$work/sdk"
unzip -q "$zip" -d "$work/zip"
unzip -q "$sdk_zip" -d "$work/sdk"
top=$work/zip/trelmovane-$version-windows-x86_64
sdk=$work/sdk/trelmovane-sdk-$version-windows-x86_64
[ -d "$top" ] || fail "the zip has no folder trelmovane-$version-windows-x86_64"
[ -d "$sdk" ] || fail "the SDK zip has no folder trelmovane-sdk-$version-windows-x86_64"
# What a node folder needs, and nothing else.
(cd "$top" && find . -type f | grep -v '^\./licenses/' | sort) >"$work/zip-files"
diff -u <(printf '%s\n' ./README-windows.txt ./setup.exe ./status.exe) "$work/zip-files" ||
  fail "the zip holds other files than a node folder needs"
for file in licenses/openssl.txt licenses/sqlite3.txt; do
  [ -f "$top/$file" ] || fail "the zip has no $file"
done
for file in bin/trelmovane-setup.exe bin/trelmovane-status.exe README-windows.txt \
  lib/libtrelmovane.a lib/cmake/trelmovane/trelmovaneConfig.cmake lib/pkgconfig/trelmovane.pc \
  include/trelmovane/errors.hpp lib/libcrypto.a licenses/openssl.txt; do
  [ -f "$sdk/$file" ] || fail "the SDK zip has no $file"
done
readme=$top/README-windows.txt
grep -q $'\r$' "$readme" || fail "README-windows.txt has no Windows line ends"
grep -q PowerShell "$readme" || fail "README-windows.txt does not say PowerShell"
grep -q 'trelmovane-setup.exe --node' "$readme" || fail "README-windows.txt does not show --node"

# The operator unpacks the node archive into the node folder and runs
# setup.exe there.
node=$top
mkdir -p "$WINEPREFIX"
offline sh -c 'wineserver -p && wine cmd /c exit </dev/null >/dev/null 2>&1' ||
  fail "wine does not start"
make_node "$node" wine ./setup.exe
(cd "$node" && offline wine ./status.exe >/dev/null) || fail "status.exe cannot read its node"
[ "$(cd "$node" && wine ./status.exe --version)" = "status $version" ] ||
  fail "status.exe --version is not $version"

# The installed commands of the SDK archive, from another folder.
make_node_by_option "$work/windows-installed-node" wine "$sdk/bin/trelmovane-setup.exe"
(cd "$work" && offline wine "$sdk/bin/trelmovane-status.exe" --node "$work/windows-installed-node" |
  tr -d '\r' | grep -q '^Owned data: 0$') || fail "trelmovane-status.exe --node cannot read the node"

cmake -S "$root/examples/host" -B "$work/host-windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DTRELMOVANE_WINDOWS_DEPS="$sdk" >/dev/null
cmake --build "$work/host-windows" >/dev/null || fail "the SDK does not build the host"
offline wine "$work/host-windows/host.exe" "$node" >"$work/host.out" ||
  fail "the host built with the SDK failed"
tr -d '\r' <"$work/host.out" | grep -qx "cipher round trip: true" ||
  fail "the host built with the SDK did not run through"

# --- Other release parts: each checked by a script of its own, one line here --

# --- No build folders in what was built ----------------------------------------

step "build folders"
for binary in "$prefix"/bin/* "$prefix/lib/trelmovane/setup" "$prefix/lib/trelmovane/status" \
  "$prefix"/lib/*/libtrelmovane.a "$top/setup.exe" "$top/status.exe" "$sdk"/bin/*.exe \
  "$sdk/lib/libtrelmovane.a"; do
  if strings -a "$binary" | grep -F -e "$root" -e "$work"; then
    fail "$binary names a folder of the build"
  fi
done

"$root/tests/dist/python_test.sh" "$dist"

# --- Same bytes from a second run ----------------------------------------------

step "a second run in other build folders"
DIST_DIR=$work/again DIST_BUILD_DIR=$work/build-again "$root/scripts/dist" >/dev/null 2>&1 ||
  fail "the second run of scripts/dist failed"
for file in SHA256SUMS $(awk '{ print $2 }' "$dist/SHA256SUMS"); do
  cmp "$dist/$file" "$work/again/$file" || fail "$file differs between runs"
done
echo "dist test passed"
