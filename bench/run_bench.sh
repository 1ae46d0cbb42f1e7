#!/usr/bin/env bash
# Frame rate of `kelzortcli run` against a bare writer/reader pair on the same simulated streams.
# Model: one network, frame rate 0 (as fast as the host allows), 1 KiB input and output frames.
# Usage: bench/run_bench.sh [seconds]   (build first: scripts/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
SECONDS_TO_RUN="${1:-3}"
CLI="$BUILD_DIR/bin/kelzortcli"
COMPOSER="$BUILD_DIR/bin/kelzort-qim-compose"
STREAM_BENCH="$BUILD_DIR/bin/kelzort-stream-bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export KELZORT_SIM_STATE_DIR="$work/state"
unset KELZORT_SIM_DEVICES KELZORT_SIM_JOURNAL

cat > "$work/bench.json" <<'JSON'
{"network_groups": [{"name": "bench", "frame_rate_fps": 0, "hw_latency_us": 0, "networks": [
  {"name": "bench/net",
   "inputs": [{"name": "bench/in", "shape": [1, 1, 1024], "format": {"type": "UINT8", "order": "NC"}}],
   "outputs": [{"name": "bench/out", "shape": [1, 1, 1024], "format": {"type": "UINT8", "order": "NC"}}]}]}]}
JSON
"$COMPOSER" "$work/bench.json" "$work/bench.qim"

run_fps() {
  "$CLI" run "$work/bench.qim" -m "$1" -t "$SECONDS_TO_RUN" --dont-show-progress \
    | sed -n 's/^    FPS: //p' | head -n 1
}

hw_only_fps="$(run_fps hw_only)"
streaming_fps="$(run_fps streaming)"
echo "run -m hw_only:   $hw_only_fps fps"
echo "run -m streaming: $streaming_fps fps"

if [ -x "$STREAM_BENCH" ]; then
  bare_fps="$("$STREAM_BENCH" "$work/bench.qim" "$SECONDS_TO_RUN" | sed -n 's/^.*: \([0-9.]*\) FPS$/\1/p' | head -n 1)"
  echo "stream bench:     $bare_fps fps"
  awk -v a="$hw_only_fps" -v b="$bare_fps" 'BEGIN { printf "hw_only / stream bench: %.3f (aim >= 0.9)\n", a / b }'
else
  echo "stream bench:     not built ($STREAM_BENCH)"
fi
