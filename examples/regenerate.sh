#!/usr/bin/env bash
# Rebuilds every example model file from its JSON source with the composer: KELZORT_QIM_COMPOSE names it (a path
# relative to the current folder, or a command on PATH), else it is BUILD_DIR/bin/kelzort-qim-compose, BUILD_DIR
# being absolute or relative to the repository (default build).
set -euo pipefail
examples="$(cd "$(dirname "$0")" && pwd)"
if [ -n "${KELZORT_QIM_COMPOSE:-}" ]; then
  compose="$KELZORT_QIM_COMPOSE"
  case "$compose" in
    /*) ;;
    */*) compose="$PWD/$compose" ;;
  esac
else
  build="${BUILD_DIR:-build}"
  case "$build" in
    /*) ;;
    *) build="$examples/../$build" ;;
  esac
  compose="$build/bin/kelzort-qim-compose"
fi
cd "$examples"
for source in *.json; do
  "$compose" "$source" "${source%.json}.qim"
done
