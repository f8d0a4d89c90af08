#!/bin/sh
# Runs every benchmark program given as an argument and prints, for each
# figure, the median time of the project's operation, the median of its
# baseline from the same run, and their ratio (project / baseline).
set -eu
repetitions=${BENCH_REPETITIONS:-7}
results=$(mktemp)
trap 'rm -f "$results"' EXIT
for program in "$@"; do
  "$program" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
             --benchmark_format=csv 2>/dev/null | grep '_median"' >> "$results" || true
done
awk -F, '
  {
    name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
    side = name; sub(/\/.*/, "", side)
    figure = name; sub(/^[^\/]*\//, "", figure)
    time[side, figure] = $3; unit[figure] = $5
    if (!(figure in seen)) { seen[figure] = 1; order[++count] = figure }
  }
  END {
    printf "%-40s %16s %16s %8s\n", "figure", "project", "baseline", "ratio"
    for (i = 1; i <= count; i++) {
      f = order[i]; p = time["project", f]; b = time["baseline", f]
      ratio = (p != "" && b != "" && b > 0) ? sprintf("%.2f", p / b) : "-"
      printf "%-40s %13.0f %-2s %13.0f %-2s %8s\n", f, p, unit[f], b, unit[f], ratio
    }
  }' "$results"
