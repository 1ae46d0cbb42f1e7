#!/usr/bin/env bash
# Sets everything up, then shows the program's command tree and version (its commands are not in this build yet).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >/dev/null
BUILD_DIR="${BUILD_DIR:-build}"
"$BUILD_DIR/bin/kelzortcli" --help
"$BUILD_DIR/bin/kelzortcli" -v
