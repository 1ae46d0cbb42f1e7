#!/usr/bin/env bash
# Rebuilds every example model file from its JSON source with the composer.
set -euo pipefail
cd "$(dirname "$0")"
COMPOSE="${KELZORT_QIM_COMPOSE:-../${BUILD_DIR:-build}/bin/kelzort-qim-compose}"
for source in *.json; do
  "$COMPOSE" "$source" "${source%.json}.qim"
done
