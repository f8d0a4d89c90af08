#!/bin/sh
# Writes the seed inputs of one fuzz target, taken from the public vectors.
set -eu
name=$1 vectors=$2 corpus=$3
column() {  # column N of every data row of a TSV file, one value per line
  tail -n +2 "$1" | cut -f "$2"
}
i=0
emit() {  # one seed file from standard input
  i=$((i + 1))
  cat > "$corpus/seed-$i"
}
case "$name" in
  fuzz_hex_key)
    for f in "$vectors"/rsa_*.tsv; do
      column "$f" 2 | sort -u | while read -r hex; do printf '%s' "$hex" | emit; done
    done ;;
  fuzz_setting_value)
    for v in "0" " 12 " "-7" "1.5" "9223372036854775807" "abc"; do printf '\000%s' "$v" | emit; done ;;
  fuzz_gunzip)
    for f in "$vectors"/gzip/*.gz; do emit < "$f"; done ;;
  *)
    for f in "$vectors"/*.tsv; do column "$f" 3 | head -n 20 | while read -r hex; do printf '%s' "$hex" | xxd -r -p | emit; done; done ;;
esac
