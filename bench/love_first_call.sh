#!/usr/bin/env bash
# A real engine's first call against its next ones: fresh LOVE processes
# (headless, under xvfb-run) each time bench/love_first_call/ once and
# print its first and steady call; given two module folders, the runs
# alternate between them. Prints a Markdown table of the medians.
#   bench/love_first_call.sh [RUNS [MODULE_DIR [MODULE_DIR_B]]]   (default: 15, build)
# Needs love, xvfb and xauth (scripts/install-deps.sh love xvfb xauth).
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-15}
DIRS=("$(realpath "${2:-build}")")
if [ $# -ge 3 ]; then DIRS+=("$(realpath "$3")"); fi
command -v love >/dev/null && command -v xvfb-run >/dev/null ||
  { echo "needs love and xvfb-run" >&2; exit 2; }
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
echo "| set | module | first call ms | steady call ms | first / steady (median, range) |"
echo "|---|---|---|---|---|"
for set in plain shaded; do
  for ((run = 0; run < RUNS; run++)); do
    for m in "${!DIRS[@]}"; do
      LUA_CPATH="${DIRS[$m]}/?.so" LUA_PATH="$PWD/bench/?.lua" xvfb-run -a -s "-screen 0 640x480x24" \
        love bench/love_first_call "$set" 2>/dev/null >>"$W/$set.$m"
    done
  done
  for m in "${!DIRS[@]}"; do
    label=-
    if [ ${#DIRS[@]} -gt 1 ]; then label=$([ "$m" = 0 ] && echo A || echo B); fi
    python3 - "$set" "$label" "$W/$set.$m" <<'PY'
import statistics, sys
rows = [tuple(map(float, l.split())) for l in open(sys.argv[3]) if l.strip()]
first, steady = [r[0] for r in rows], [r[1] for r in rows]
ratio = [f / s for f, s in rows]
print("| %s | %s | %.2f | %.2f | %.2f (%.2f-%.2f) |" % (sys.argv[1], sys.argv[2],
      statistics.median(first), statistics.median(steady), statistics.median(ratio),
      min(ratio), max(ratio)))
PY
  done
done
