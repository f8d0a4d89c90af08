#!/bin/bash
# Checks the Python releases that scripts/dist-python made in DIST, as a
# Python programmer and a Debian administrator meet them:
#   - the wheel installs offline into a fresh venv, where trelmovane reports
#     the project's version, examples/python/host.py runs against a node
#     that it makes in an empty folder (without network where a network
#     namespace can be made), and mypy --strict accepts the host against the
#     installed stubs;
#   - python3-trelmovane holds only the package, depends on every library
#     the module loads and on Debian's python3, passes lintian --pedantic
#     without a tag it could avoid, and its files import with Debian's python3.
# That a second run gives the same bytes is checked with the other releases
# (dist_test.sh compares every file of SHA256SUMS).
#   python_test.sh [DIST]
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
dist=$(cd "${1:-$root/dist}" && pwd)
work=$(mktemp -d)
export TMPDIR=$work
trap 'rm -rf "$work"' EXIT

who="python dist test"
# shellcheck source=tests/dist/common.sh
. "$root/tests/dist/common.sh"

version=$("$root/scripts/version")
arch=$(dpkg --print-architecture)
deb=$dist/python3-trelmovane_${version}_$arch.deb
wheel=$(find "$dist" -maxdepth 1 -name "trelmovane-$version-*.whl")
[ -f "$deb" ] || fail "missing: $deb"
[ -n "$wheel" ] && [ "$(wc -l <<<"$wheel")" -eq 1 ] || fail "not one wheel of $version in $dist"

# --- The wheel in a venv ---------------------------------------------------------

step "the wheel in a fresh venv"
venv=$work/venv
/usr/bin/python3 -m venv "$venv"
offline "$venv/bin/pip" install --no-index --no-cache-dir --disable-pip-version-check -q "$wheel" ||
  fail "pip could not install the wheel into a venv"
# Nothing of the checkout or of the machine's environment on the path.
run() { (cd "$work" && unset PYTHONPATH MYPYPATH && "$@"); }
run "$venv/bin/python" -c '
import importlib.metadata, sys, trelmovane
assert trelmovane.__file__.startswith(sys.prefix), trelmovane.__file__
print(trelmovane.__version__, importlib.metadata.version("trelmovane"))' >"$work/version" ||
  fail "the venv cannot import trelmovane"
[ "$(cat "$work/version")" = "$version $version" ] ||
  fail "trelmovane.__version__ and the wheel's version are not $version: $(cat "$work/version")"

run offline "$venv/bin/python" "$root/examples/python/host.py" "$work/node" >"$work/host.out" ||
  fail "host.py failed in the venv"
grep -qx "address list: 3 entries, signature verified: True" "$work/host.out" ||
  { cat "$work/host.out"; fail "host.py did not run through"; }
# A second run uses the node that the first made.
run offline "$venv/bin/python" "$root/examples/python/host.py" "$work/node" >/dev/null ||
  fail "host.py failed on the node that it made"

run mypy --strict --no-incremental --cache-dir=/dev/null --python-executable "$venv/bin/python" \
  "$root/examples/python/host.py" || fail "mypy --strict rejects host.py against the installed stubs"

# --- The Debian package ----------------------------------------------------------

step "python3-trelmovane"
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$work/listed"
(cd "$root/python" && find trelmovane -maxdepth 1 -type f | sed 's|^|./usr/lib/python3/dist-packages/|'
  extension=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
  echo "./usr/lib/python3/dist-packages/trelmovane/_trelmovane$extension"
  for file in METADATA WHEEL; do
    echo "./usr/lib/python3/dist-packages/trelmovane-$version.dist-info/$file"
  done
  echo ./usr/share/doc/python3-trelmovane/changelog.gz
  echo ./usr/share/doc/python3-trelmovane/copyright) | sort >"$work/expected"
diff -u "$work/expected" "$work/listed" || fail "python3-trelmovane holds other files than its own"
dpkg-deb --contents "$deb" | awk '{ print $2 }' | grep -vqx root/root &&
  fail "python3-trelmovane holds files not owned by root"

lintian --pedantic --display-info --fail-on error,warning "$deb" >"$work/lintian" 2>&1 ||
  { cat "$work/lintian"; fail "lintian found errors or warnings"; }
cat "$work/lintian"

target=$work/root
dpkg-deb -x "$deb" "$target"
site=$target/usr/lib/python3/dist-packages
depends=$(dpkg-deb --field "$deb" Depends | tr ',' '\n' | sed 's/([^)]*)//; s/[[:space:]]//g')
grep -qx python3 <<<"$depends" || fail "python3-trelmovane does not depend on python3"
# A dependency names the owner or a name that the owner provides.
for library in $(direct_libraries "$(echo "$site"/trelmovane/_trelmovane.*.so)"); do
  owner=$(owner_of "$library")
  [ -n "$owner" ] || fail "no package owns $library"
  depends_on_package "$owner" "$depends" ||
    fail "the module loads $library of $owner, which python3-trelmovane does not depend on"
done
[ "$(run env PYTHONPATH="$site" /usr/bin/python3 -c 'import trelmovane; print(trelmovane.__version__)')" = \
  "$version" ] || fail "Debian's python3 does not import the packaged module"

echo "python dist test passed"
