#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time and prints its figures.
# Usage: scripts/run-fuzzers.sh BUILD_DIR [SECONDS_PER_TARGET] [TARGET...]
# Seeds come from fuzz/corpus/<target>/ (read only); what a run adds is kept in
# BUILD_DIR/fuzz/corpus/<target>/, inputs that break a target in
# BUILD_DIR/fuzz/findings/<target>/. Exit status 1 when any target failed.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?build folder}" && pwd)"
seconds="${2:-60}"
shift $(( $# >= 2 ? 2 : $# ))
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for exe in "$build"/fuzz/fuzz_*; do [[ -x "$exe" ]] && targets+=("${exe##*/fuzz_}"); done
fi
[[ ${#targets[@]} -gt 0 ]] || { echo "no fuzz targets in $build/fuzz" >&2; exit 1; }

failed=0
printf '%-14s %8s %12s %10s %8s  %s\n' target seconds runs execs/s corpus result
for t in "${targets[@]}"; do
  work="$build/fuzz/corpus/$t" findings="$build/fuzz/findings/$t" log="$build/fuzz/$t.log"
  mkdir -p "$work" "$findings" "$here/fuzz/corpus/$t"
  # -timeout: one input taking longer is a finding (a hang). The memory limits catch an
  # input that makes a parser keep far more than it is: inputs are at most 128 KB
  # (-max_len), one allocation over 64 MB or a process over 512 MB is a finding.
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -max_len=131072 \
    -malloc_limit_mb=64 -rss_limit_mb=512 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" "$here/fuzz/corpus/$t" >"$log" 2>&1
  rc=$?
  stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
  result=clean
  if [[ $rc -ne 0 ]]; then
    result="FAILED (rc $rc, see $log and $findings)"
    failed=1
  fi
  printf '%-14s %8s %12s %10s %8s  %s\n' "$t" "$seconds" "$(stat number_of_executed_units)" \
    "$(stat average_exec_per_sec)" "$(ls "$work" | wc -l)" "$result"
done
exit $failed
