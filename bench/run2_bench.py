#!/usr/bin/python3
"""Figures of `kelzortcli run2` on unpaced models (frame rate 0: the host sets the speed; 1 KiB frames), each
against a yardstick measured in the same bench, side by side in turn: every line names the figure, what it is
compared to, the median and spread over the rounds, and the target where one exists.

    bench/run2_bench.py [SECTION...] [--seconds S] [--pairs N] [--memory-seconds M]

Sections (all by default, about 3 minutes):
  async    each asynchronous mode's FPS in run2 / the bare driver of the same interface (kelzort-async-bench), one
           model, N pairs run in turn, ratio per pair (>= 0.9).
  cpu      CPU time (user + system of the run2 process) per frame, four models, every mode in turn in each of N
           rounds: microseconds per frame of each mode, and full_async / full_sync and raw_async / full_sync per
           round (<= 2). Frames: the sum over the models of FPS x seconds from the statistics file.
  display  raw_async_single_thread with standard output a pipe, with -j, and with a terminal, in turn, N rounds:
           each variant's change against the pipe of its round (within 2 %).
  memory   one run of M seconds: resident set size at 5 s, at the end, and the peak (no prediction: it should not
           grow).
Build first; KELZORT_BUILD_DIR (or BUILD_DIR) points at the build (default build/).
"""
import json
import os
import pathlib
import pty
import re
import subprocess
import time

import benchlib
from benchlib import BIN, CLI, figure, group

ASYNC_BENCH = BIN / "kelzort-async-bench"
ASYNC_MODES = ["raw_async_single_thread", "raw_async", "full_async"]
ALL_MODES = ["full_sync", "raw_sync", "raw_async_single_thread", "raw_async", "full_async"]
FPS_LINE = re.compile(r"^bench: fps: ([0-9.]+)$", re.M)


def run2_command(models, mode, seconds, *extra):
    nets = [token for model in models for token in ("set-net", str(model))]
    return [str(CLI), "run2", "-t", str(seconds), "-m", mode, *map(str, extra), *nets]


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


class Bench:
    def __init__(self, work, args):
        self.work, self.args = work, args
        self.stats = work / "stats.json"
        self.model = benchlib.compose(work, "bench", [group("bench")])

    def run2_fps(self, mode, json_file=False, terminal=False):
        seconds = self.args.seconds
        command = run2_command([self.model], mode, seconds, *(["-j", self.stats] if json_file else []))
        if terminal:
            output = run_on_terminal(command)
        else:
            output = subprocess.run(command, capture_output=True, text=True, check=True,
                                    timeout=seconds + 60).stdout
        if json_file:
            return float(json.loads(self.stats.read_text())["network_groups"][0]["FPS"])
        return float(FPS_LINE.findall(output)[-1])

    def bare_fps(self, mode):
        seconds = self.args.seconds
        out = subprocess.run([str(ASYNC_BENCH), str(self.model), str(seconds), mode], capture_output=True,
                             text=True, check=True, timeout=seconds + 60).stdout
        return float(re.search(r": ([0-9.]+) FPS$", out, re.M).group(1))

    def cpu_per_frame(self, models, mode):
        """Microseconds of CPU time (user + system) per frame of one run2 run of the models."""
        seconds = self.args.seconds
        process = subprocess.Popen(run2_command(models, mode, seconds, "-j", self.stats), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True)
        err = process.stderr.read()
        _, status, usage = os.wait4(process.pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            raise RuntimeError(f"run2 -m {mode} failed: {err}")
        frames = sum(float(g["FPS"]) for g in json.loads(self.stats.read_text())["network_groups"]) * seconds
        return (usage.ru_utime + usage.ru_stime) / frames * 1e6


def async_section(bench):
    pairs = bench.args.pairs
    print(f"async: run2 / kelzort-async-bench, one model, {bench.args.seconds} s runs, {pairs} pairs run in turn")
    for mode in ASYNC_MODES:
        ours, bare, ratios = benchlib.interleaved(pairs, lambda: bench.run2_fps(mode), lambda: bench.bare_fps(mode))
        figure(f"  {mode:<23} run2 FPS ", ours, digits=0)
        figure(f"  {mode:<23} bench FPS", bare, digits=0)
        figure(f"  {mode:<23} run2 / bench [ratio per pair]", ratios, ">= 0.9", digits=3)


def cpu_section(bench):
    rounds = bench.args.pairs
    models = [benchlib.compose(bench.work, f"cpu{i}", [group(f"cpu{i}")]) for i in range(4)]
    print(f"cpu: CPU time per frame, four models, {bench.args.seconds} s runs, every mode in turn in each of "
          f"{rounds} rounds")
    per_mode = {mode: [] for mode in ALL_MODES}
    for _ in range(rounds):
        for mode in ALL_MODES:
            per_mode[mode].append(bench.cpu_per_frame(models, mode))
    for mode, values in per_mode.items():
        figure(f"  {mode:<23} us/frame", values, digits=2)
    for mode in ("full_async", "raw_async"):
        ratios = [a / s for a, s in zip(per_mode[mode], per_mode["full_sync"])]
        figure(f"  {mode} / full_sync [CPU per frame, ratio per round]", ratios, "<= 2", digits=3)


def display_section(bench):
    rounds = bench.args.pairs
    print(f"display: raw_async_single_thread, {rounds} rounds, each variant against the pipe of its round")
    variants = {"output to a pipe": {}, "with -j": {"json_file": True}, "output to a terminal": {"terminal": True}}
    runs = {name: [] for name in variants}
    for _ in range(rounds):
        for name, options in variants.items():
            runs[name].append(bench.run2_fps("raw_async_single_thread", **options))
    base = runs["output to a pipe"]
    for name, values in runs.items():
        figure(f"  {name:<21} FPS", values, digits=0)
        if name != "output to a pipe":
            figure(f"  {name:<21} / pipe [ratio per round]", [v / p for v, p in zip(values, base)], "within 0.02")


def rss_kib(pid, field):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def memory_section(bench):
    seconds = bench.args.memory_seconds
    process = subprocess.Popen(run2_command([bench.model], "raw_async_single_thread", seconds),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(min(5, seconds / 2))
    at_start = rss_kib(process.pid, "VmRSS")
    at_end = peak = 0
    while process.poll() is None:
        try:
            at_end = rss_kib(process.pid, "VmRSS") or at_end
            peak = rss_kib(process.pid, "VmHWM") or peak
        except OSError:
            break
        time.sleep(0.5)
    print(f"memory: one {seconds} s run2 run: RSS {at_start} KiB at {min(5, seconds / 2):g} s, {at_end} KiB at the "
          f"end, peak {peak} KiB; end / start {at_end / at_start:.3f} (no prediction: it should not grow)")


SECTIONS = {"async": async_section, "cpu": cpu_section, "display": display_section, "memory": memory_section}


def main():
    benchlib.run_sections(__doc__, SECTIONS, [("--seconds", 2, "seconds of each run"),
                                              ("--pairs", 5, "pairs or rounds of each figure"),
                                              ("--memory-seconds", 30, "seconds of the memory run")], Bench)


if __name__ == "__main__":
    main()
