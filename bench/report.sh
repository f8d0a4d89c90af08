#!/bin/sh
# Runs every benchmark program given as an argument and prints, for each
# figure, the median time of the project's operation, the median of its
# baseline from the same run, and their ratio (project / baseline). A figure
# measured against more than one baseline ("<other>/<figure>" beside
# "baseline/<figure>") gets one line per baseline, named "<figure> vs <other>".
#
# A program that fails stops the report: its name, its exit status and its
# error output are printed, and the script exits with status 1.
set -eu
repetitions=${BENCH_REPETITIONS:-7}
results=$(mktemp)
output=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$results" "$output" "$errors"' EXIT
for program in "$@"; do
  status=0
  "$program" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
             --benchmark_format=csv >"$output" 2>"$errors" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$program failed with exit status $status:" >&2
    cat "$errors" >&2
    exit 1
  fi
  grep '_median"' "$output" >> "$results" || true
done
awk -F, '
  {
    name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
    side = name; sub(/\/.*/, "", side)
    figure = name; sub(/^[^\/]*\//, "", figure)
    time[side, figure] = $3; unit[figure] = $5
    if (!(figure in seen)) { seen[figure] = 1; order[++count] = figure }
    if (side != "project" && !((figure, side) in paired)) {
      paired[figure, side] = 1; against[figure, ++sides[figure]] = side
    }
  }
  END {
    printf "%-40s %16s %16s %8s\n", "figure", "project", "baseline", "ratio"
    for (i = 1; i <= count; i++) {
      f = order[i]; p = time["project", f]
      if (!sides[f]) against[f, ++sides[f]] = "baseline"
      for (j = 1; j <= sides[f]; j++) {
        s = against[f, j]; b = time[s, f]
        label = (s == "baseline") ? f : f " vs " s
        ratio = (p != "" && b != "" && b > 0) ? sprintf("%.2f", p / b) : "-"
        printf "%-40s %13.0f %-2s %13.0f %-2s %8s\n", label, p, unit[f], b, unit[f], ratio
      }
    }
  }' "$results"
