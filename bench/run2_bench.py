#!/usr/bin/python3
"""Frame rates of `kelzortcli run2` against kelzort-async-bench, the cost of its display and statistics file,
and its memory over a long run. Prints figures; asserts nothing.

    bench/run2_bench.py [--seconds S] [--pairs N] [--memory-seconds M]   (build first: scripts/setup.sh)

Model: one network, frame rate 0 (as fast as the host allows), 1 KiB input and output frames.
- For each asynchronous mode, run2 and the bare driver of the same interface run in turn, N pairs; the ratio
  printed is the median of the pairs' ratios (aim >= 0.9).
- Display and statistics file: raw_async_single_thread with standard output a pipe, with "-j", and with standard
  output a terminal, in turn, N rounds; the median of each variant's change against the pipe of its round (aim:
  within 2 %).
- Memory: one run of M seconds; resident set size at 5 s and at the end, and the peak.
"""
import argparse
import json
import os
import pathlib
import pty
import re
import statistics
import subprocess
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("BUILD_DIR", ROOT / "build"))
CLI = BUILD / "bin" / "kelzortcli"
COMPOSER = BUILD / "bin" / "kelzort-qim-compose"
ASYNC_BENCH = BUILD / "bin" / "kelzort-async-bench"
MODES = ["raw_async_single_thread", "raw_async", "full_async"]
MODEL = {"network_groups": [{"name": "bench", "frame_rate_fps": 0, "hw_latency_us": 0, "networks": [
    {"name": "bench/net",
     "inputs": [{"name": "bench/in", "shape": [1, 1, 1024], "format": {"type": "UINT8", "order": "NC"}}],
     "outputs": [{"name": "bench/out", "shape": [1, 1, 1024], "format": {"type": "UINT8", "order": "NC"}}]}]}]}
FPS_LINE = re.compile(r"^bench: fps: ([0-9.]+)$", re.M)


def run2_command(model, mode, seconds, *extra):
    return [str(CLI), "run2", "-t", str(seconds), "-m", mode, *map(str, extra), "set-net", str(model)]


def last_displayed_fps(output):
    return float(FPS_LINE.findall(output)[-1])


def run2_fps(model, mode, seconds, work, json_file=False, terminal=False):
    extra = []
    stats = work / "stats.json"
    if json_file:
        extra = ["-j", stats]
    command = run2_command(model, mode, seconds, *extra)
    if terminal:
        output = run_on_terminal(command)
    else:
        output = subprocess.run(command, capture_output=True, text=True, check=True, timeout=seconds + 60).stdout
    if json_file:
        return float(json.loads(stats.read_text())["network_groups"][0]["FPS"])
    return last_displayed_fps(output)


def run_on_terminal(command):
    """Runs the command with a terminal as standard output and returns what it wrote there."""
    main, secondary = pty.openpty()
    process = subprocess.Popen(command, stdout=secondary, stderr=subprocess.DEVNULL)
    os.close(secondary)
    chunks = []
    while True:
        try:
            chunk = os.read(main, 65536)
        except OSError:  # the terminal is gone once the program has exited
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(main)
    process.wait()
    return b"".join(chunks).decode(errors="replace").replace("\r", "")


def bench_fps(model, mode, seconds):
    out = subprocess.run([str(ASYNC_BENCH), str(model), str(seconds), mode], capture_output=True, text=True,
                         check=True, timeout=seconds + 60).stdout
    return float(re.search(r": ([0-9.]+) FPS$", out, re.M).group(1))


def rss_kib(pid, field):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def memory_over_time(model, seconds):
    process = subprocess.Popen(run2_command(model, "raw_async_single_thread", seconds), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    time.sleep(5)
    at_5s = rss_kib(process.pid, "VmRSS")
    at_end = peak = 0
    while process.poll() is None:
        try:
            at_end = rss_kib(process.pid, "VmRSS") or at_end
            peak = rss_kib(process.pid, "VmHWM") or peak
        except OSError:
            break
        time.sleep(0.5)
    return at_5s, at_end, peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=3)
    parser.add_argument("--pairs", type=int, default=3)
    parser.add_argument("--memory-seconds", type=int, default=60)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as directory:
        work = pathlib.Path(directory)
        os.environ["KELZORT_SIM_STATE_DIR"] = str(work / "state")
        for variable in ("KELZORT_SIM_DEVICES", "KELZORT_SIM_JOURNAL"):
            os.environ.pop(variable, None)
        (work / "bench.json").write_text(json.dumps(MODEL))
        model = work / "bench.qim"
        subprocess.run([str(COMPOSER), str(work / "bench.json"), str(model)], check=True, capture_output=True)

        print(f"run2 against kelzort-async-bench ({args.seconds} s runs, median of {args.pairs} pairs):")
        for mode in MODES:
            pairs = [(run2_fps(model, mode, args.seconds, work), bench_fps(model, mode, args.seconds))
                     for _ in range(args.pairs)]
            ratio = statistics.median(ours / bare for ours, bare in pairs)
            print(f"  {mode:24} run2 {statistics.median(p[0] for p in pairs):10.1f} fps   "
                  f"bench {statistics.median(p[1] for p in pairs):10.1f} fps   ratio {ratio:.3f} (aim >= 0.9)")

        print(f"display and statistics file (raw_async_single_thread, median of {args.pairs} rounds, each "
              f"variant against the pipe of its round):")
        variants = {"output to a pipe": {}, "with -j": {"json_file": True}, "output to a terminal": {"terminal": True}}
        runs = {name: [] for name in variants}
        for _ in range(args.pairs):
            for name, options in variants.items():
                runs[name].append(run2_fps(model, "raw_async_single_thread", args.seconds, work, **options))
        base = runs["output to a pipe"]
        for name, values in runs.items():
            change = statistics.median(value / pipe - 1 for value, pipe in zip(values, base))
            print(f"  {name:24} {statistics.median(values):10.1f} fps   {100 * change:+.2f} % (aim within 2 %)")

        at_5s, at_end, peak = memory_over_time(model, args.memory_seconds)
        print(f"memory over a {args.memory_seconds} s run: RSS {at_5s} KiB at 5 s, {at_end} KiB at the end, "
              f"peak {peak} KiB")


if __name__ == "__main__":
    main()
