#!/bin/sh
# Runs libFuzzer targets of a fuzz build for FUZZ_SECONDS each (300 by
# default), starting from seeds made of the public test vectors: every target,
# or those named after the build folder. Findings are written to
# <build>/findings/<target>/ and the whole output to <build>/findings/<target>.log;
# copy each finding into fuzz/regressions/<target>/ once fixed, so that the
# test suite replays it.
set -eu
build=$1
shift
seconds=${FUZZ_SECONDS:-300}
vectors=$(dirname "$0")/../tests/data/vectors
if [ $# -eq 0 ]; then
  set -- "$build"/fuzz/fuzz_*
else
  for name in "$@"; do shift; set -- "$@" "$build/fuzz/$name"; done
fi
for target in "$@"; do
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  findings="$build/findings/$name"
  mkdir -p "$corpus" "$findings"
  "$(dirname "$0")/seed.sh" "$name" "$vectors" "$corpus"
  echo "== $name: ${seconds}s"
  "$target" -max_total_time="$seconds" -artifact_prefix="$findings/" -print_final_stats=1 \
            "$corpus" > "$findings.log" 2>&1 || true
  grep -E 'stat::number_of_executed_units|ERROR|SUMMARY|Done' "$findings.log" || true
done
