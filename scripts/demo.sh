#!/usr/bin/env bash
# Sets everything up, then shows the program working on the default simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >/dev/null
BUILD_DIR="${BUILD_DIR:-build}"
"$BUILD_DIR/bin/kelzortcli" --help
"$BUILD_DIR/bin/kelzortcli" measure-power || true
