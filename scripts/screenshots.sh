#!/usr/bin/env bash
# Renders the main window with sample content at 96 and 144 dpi into <build>/screenshots/.
set -euo pipefail
build="${1:-build}"
out="$(cd "$build" && pwd)/screenshots"
mkdir -p "$out"
for dpi in 96 144; do
  xvfb-run -a -s "-screen 0 1600x1400x24 -dpi $dpi -noreset -nolisten tcp" bash -c "
    echo 'Xft.dpi: $dpi' | xrdb -merge
    KW_SCREENSHOT_DIR='$out' '$build/tests/test_window_drawing' --gtest_also_run_disabled_tests \
      --gtest_filter='Screenshot*' >/dev/null"
done
ls "$out"/*.png
