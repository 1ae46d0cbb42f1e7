#!/usr/bin/python3
"""Time of `kelzortcli fw-config serialize` on JSON files of the worst shapes at the input size cap (1 MiB):
one object of as many keys as fit (a category, the top level, a wrapped value), one key repeated, deep nesting,
a long array and one long string. Prints, per shape, the file size, the exit status and the median time of 3 runs.
Run with BUILD_DIR pointing at the build (default: build/).
"""
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("BUILD_DIR", ROOT / "build"))
CLI = BUILD / "bin" / "kelzortcli"
CAP = 1024 * 1024
RUNS = 3


def fill(head, item, tail):
    """head + as many items (item(i), comma-separated) as fit in the cap + tail."""
    parts, size, i = [head], len(head) + len(tail), 0
    while True:
        text = ("," if i else "") + item(i)
        if size + len(text) > CAP:
            break
        parts.append(text)
        size += len(text)
        i += 1
    parts.append(tail)
    return "".join(parts)


def keys(i):
    return f'"{i:x}":0'


SHAPES = {
    "keys in a category": lambda: fill('{"system":{', keys, "}}"),
    "keys at the top level": lambda: fill("{", keys, "}"),
    "keys beside a wrapped value": lambda: fill('{"network":{"static_ip_address":{"value":"1.2.3.4",', keys, "}}}"),
    "one key repeated": lambda: fill('{"system":{', lambda i: '"name":"x"', "}}"),
    "nested arrays": lambda: "[" * (CAP // 2) + "]" * (CAP // 2),
    "long array": lambda: fill('{"system":{"name":[', lambda i: "0", "]}}"),
    "long string": lambda: '{"system":{"name":"' + "x" * (CAP - 24) + '"}}',
}


def main():
    if not CLI.exists():
        sys.exit(f"{CLI} not found: build first or set BUILD_DIR")
    print(f"{'shape':30} {'bytes':>8} {'exit':>4} {'seconds':>8}")
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        for name, make in SHAPES.items():
            path = folder / "config.json"
            path.write_text(make())
            times = []
            for _ in range(RUNS):
                start = time.perf_counter()
                r = subprocess.run([CLI, "fw-config", "serialize", path, folder / "out.bin"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                times.append(time.perf_counter() - start)
            print(f"{name:30} {path.stat().st_size:>8} {r.returncode:>4} {statistics.median(times):>8.3f}")


if __name__ == "__main__":
    main()
