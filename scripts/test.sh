#!/usr/bin/env bash
# Sets everything up, then runs every test suite: GoogleTest through ctest, pytest for the CLI and the module.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR="${BUILD_DIR:-build}"

status=0
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)") || status=$?

export KELZORT_BUILD_DIR="$(realpath -m "$BUILD_DIR")"
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/py || status=$?
exit $status
