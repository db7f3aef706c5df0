#!/usr/bin/env bash
# Runs every benchmark executable of a build folder and prints its figures.
set -euo pipefail
build="${1:-build}"
shopt -s nullglob
benches=("$build"/bench/bench_*)
[[ ${#benches[@]} -eq 0 ]] && { echo "no benchmarks built"; exit 0; }
for b in "${benches[@]}"; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
