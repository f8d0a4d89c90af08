# shellcheck shell=bash
# What the release checks share. The script that sources this file names
# itself in `who` first ("dist test"), for its messages.
: "${who:?names the script that sources this file}"

fail() {
  echo "$who: $*" >&2
  exit 1
}
step() { echo "$who: $*"; }

# Runs a command without network when the system allows it.
offline() {
  if unshare -n true 2>/dev/null; then
    unshare -n "$@"
  else
    "$@"
  fi
}

# The package that holds a library that ldd names (by its own name, its real
# path, or its other name on either side of the /usr merge).
owner_of() {
  local path candidate
  for path in "$1" "$(realpath "$1")"; do
    for candidate in "$path" "/usr$path" "${path#/usr}"; do
      dpkg-query --search "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1 && return
    done
  done
}

# Whether the Depends list $2 (one name a line) names the package $1 or a name
# that $1 provides.
depends_on_package() {
  local name
  for name in $1 $(dpkg-query --show --showformat='${Provides}' "$1" | sed 's/([^)]*)//g; s/,/ /g'); do
    grep -qxF "$name" <<<"$2" && return 0
  done
  return 1
}

# The paths of the libraries that the program or library $1 links directly
# (its NEEDED entries), as the dynamic linker finds them. A library loaded on
# behalf of another (fmt for spdlog) comes with that one's package.
direct_libraries() {
  local needed
  needed=$(objdump -p "$1" | awk '$1 == "NEEDED" { print $2 }' | tr '\n' ' ')
  ldd "$1" | awk -v needed="$needed" '
    BEGIN { split(needed, names, " "); for (i in names) direct[names[i]] = 1 }
    $3 ~ /^\// && ($1 in direct) { print $3 }'
}
