#!/bin/sh
# Runs every libFuzzer target of a fuzz build for FUZZ_SECONDS each (300 by
# default), starting from seeds made of the public test vectors. Findings are
# written to <build>/findings/<target>/; copy each into
# fuzz/regressions/<target>/ once fixed, so that the test suite replays it.
set -eu
build=$1
seconds=${FUZZ_SECONDS:-300}
vectors=$(dirname "$0")/../tests/data/vectors
for target in "$build"/fuzz/fuzz_*; do
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  findings="$build/findings/$name"
  mkdir -p "$corpus" "$findings"
  "$(dirname "$0")/seed.sh" "$name" "$vectors" "$corpus"
  echo "== $name: ${seconds}s"
  "$target" -max_total_time="$seconds" -artifact_prefix="$findings/" -print_final_stats=1 \
            "$corpus" 2>&1 | grep -E 'stat::number_of_executed_units|ERROR|SUMMARY|Done' || true
done
