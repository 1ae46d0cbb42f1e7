#!/usr/bin/env bash
# Sets everything up (scripts/setup.sh), then runs examples/single_network.qim for 100 frames on the default
# simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >/dev/null
BUILD_DIR="${BUILD_DIR:-build}"
"$BUILD_DIR/bin/kelzortcli" run examples/single_network.qim -c 100
