#!/usr/bin/env bash
# Sets everything up, shows the program's command tree and version, then runs a model on the default
# simulated device for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >/dev/null
BUILD_DIR="${BUILD_DIR:-build}"
"$BUILD_DIR/bin/kelzortcli" run examples/single_network.qim -c 100
