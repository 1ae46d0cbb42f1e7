#!/usr/bin/env bash
# Builds the tree under a sanitizer, in a build folder of its own, and runs the suites there.
#   scripts/sanitize.sh asan   AddressSanitizer and UBSan (build-asan): ctest and every pytest suite, the
#                              module's included (CPython loads it with the ASan runtime preloaded)
#   scripts/sanitize.sh tsan   ThreadSanitizer (build-tsan): ctest and the command-line pytest suites; the module
#                              is not built, as CPython is not built for ThreadSanitizer
# A sanitizer report fails the program that made it, and so its test; any report, kept in
# BUILD_DIR/sanitizer-reports, also fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
env -u BUILD_DIR scripts/setup.sh >/dev/null  # the packages, and the plain build; ours is configured below

kind="${1:-}"
case "$kind" in
  asan) options=(-DKELZORT_SANITIZE=ON) ;;
  tsan) options=(-DKELZORT_TSAN=ON -DKELZORT_BUILD_PYTHON=OFF) ;;
  *) echo "usage: scripts/sanitize.sh asan|tsan" >&2; exit 2 ;;
esac
BUILD_DIR="${BUILD_DIR:-build-$kind}"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=/usr/bin/python3 \
        -DPYTHON_EXECUTABLE=/usr/bin/python3 "${options[@]}"
fi
cmake --build "$BUILD_DIR"

export KELZORT_BUILD_DIR="$(realpath -m "$BUILD_DIR")"
# Reports also go to files, so that one from a program whose test expects it to fail is not lost.
reports="$KELZORT_BUILD_DIR/sanitizer-reports"
rm -rf "$reports" && mkdir -p "$reports"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
export ASAN_OPTIONS="abort_on_error=0:detect_leaks=1:log_path=$reports/asan"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan"
# ThreadSanitizer needs the address layout it was built for; the high randomisation of newer kernels breaks it.
run=()
[ "$kind" = tsan ] && run=(setarch "$(uname -m)" -R)

status=0
(cd "$BUILD_DIR" && "${run[@]}" ctest --output-on-failure -j"$(nproc)") || status=$?
"${run[@]}" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/py --ignore=tests/py/module || status=$?
if [ "$kind" = asan ]; then
  # The interpreter itself is not built with ASan: the runtime goes first, with the C++ library it intercepts
  # (exceptions), and the interpreter's own allocations left at exit are no leaks of ours.
  LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)" \
    ASAN_OPTIONS="detect_leaks=0:log_path=$reports/asan" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/py/module || status=$?
fi
if [ -n "$(ls -A "$reports")" ]; then
  echo "sanitizer reports in $reports:" >&2
  cat "$reports"/* >&2
  status=1
fi
exit $status
