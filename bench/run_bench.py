#!/usr/bin/python3
"""Figures of `kelzortcli run` and of the bare loop (kelzort-stream-bench) on the simulated device, each from many
runs, beside what docs/simulated-runtime.md predicts ("What run prints", "Sharing the device"): every line names the
figure, what it is compared to, the median and spread, and the target where one exists.

    bench/run_bench.py [SECTION...] [--runs N] [--pairs N] [--loaded-runs N]

Sections (all by default, about 6 minutes; name some to run only those):
  pacing     FPS / predicted at 100, 1000 and 10000 fps: one network, two networks in one group, two groups; both
             modes; -t 2 and -c 10; and 1000 fps with 10 ms hardware latency. The prediction: -t T gives
             R (1 - L/T), -c N gives N / (N P + L) (P = 1/R); two groups of rate R take turns: R/2 each with -t, and
             with -c N the group served first N / ((2N - 1) P + L), the other N / (2N P + L). Per run the network
             farthest from its prediction counts; N runs. Targets: 100 and 1000 fps with -t 2 within 1 % (one group),
             two groups at 10000 fps -t 2 >= 0.97, 1000 fps -c 10 one network >= 0.95.  (about 4 min)
  latency    reported hardware latency / declared (120 fps with 3.5 ms, 1000 fps with 3 ms): exact.
  startup    run -c 10 at 1000 fps, one network, both modes: FPS / declared (>= 0.95), and the start-up and
             wind-down h (< 0.5 ms): FPS = N / (N P + L + h), so h = N / FPS - N P - L, the host's time between
             run's clock start and the first frame's arrival plus the last read to its clock stop.
  switches   unpaced 1 KiB, -m hw_only -t 2: the child's context switches (voluntary + involuntary) per frame
             (<= 1.5); and the total FPS of four networks in one group / one network, from pairs run in turn (>= 2).
  bandwidth  the bare loop at 1 MiB frames / memcpy of a frame, in slices taken in turn in one process (>= 0.25).
  paired     run -m hw_only and -m streaming -t 1 / the bare loop for 1 s on the same unpaced model, run in turn
             (>= 0.95), --pairs pairs.
  loaded     the unpaced bare loop, --loaded-runs one-second runs beside `nproc` processes that burn a processor
             each (started and stopped here): median FPS, slowest, slowest / median (>= 0.25); and sched_yield calls
             per frame of one more such run under strace (< 0.01; skipped when strace is not installed).
Build first; KELZORT_BUILD_DIR (or BUILD_DIR) points at the build (default build/).
"""
import csv
import os
import re
import shutil
import statistics
import subprocess

import benchlib
from benchlib import BIN, CLI, figure, group

STREAM_BENCH = BIN / "kelzort-stream-bench"
RATES = (100, 1000, 10000)


class Bench:
    def __init__(self, work, args):
        self.work = work
        self.args = args
        self.csv = work / "run.csv"

    def model(self, name, groups):
        return benchlib.compose(self.work, name, groups)

    def run(self, model, *args):
        """One run: its standard output, the rows of its CSV and its context switches (voluntary + involuntary)."""
        # Output to files, so that the child is reaped here, with its resource usage.
        with open(self.work / "out.txt", "w+") as out, open(self.work / "err.txt", "w+") as err:
            process = subprocess.Popen([str(CLI), "run", str(model), "--dont-show-progress", "--csv", str(self.csv),
                                        *map(str, args)], stdout=out, stderr=err)
            _, status, usage = os.wait4(process.pid, 0)
            process.returncode = os.waitstatus_to_exitcode(status)
            out.seek(0)
            err.seek(0)
            stdout, stderr = out.read(), err.read()
        if process.returncode != 0:
            raise RuntimeError(f"run {model} {args} failed ({process.returncode}): {stderr}")
        with open(self.csv, newline="") as f:
            return stdout, list(csv.DictReader(f)), usage.ru_nvcsw + usage.ru_nivcsw

    def fps(self, model, *args):
        """The FPS of every network of one run (a group of several networks has one CSV row, but prints each)."""
        _, _, tail = self.run(model, *args)[0].partition("> Inference result:")
        return [float(v) for v in re.findall(r"^    FPS: ([\d.]+)$", tail, re.M)]

    def bare(self, model, *args):
        """Frames and frames per second of one bare loop run."""
        out = subprocess.run([str(STREAM_BENCH), str(model), *map(str, args)], check=True, capture_output=True,
                             text=True).stdout
        match = re.search(r": (\d+) frames in [\d.]+ s: ([\d.]+) FPS", out)
        return int(match.group(1)), float(match.group(2))


def predictions(fps, groups, latency_s, limit):
    """What each network of a run is predicted to give, lowest first."""
    kind, value = limit
    period = 1 / fps
    if kind == "-t":
        each = fps * (1 - latency_s / value) / groups
        return [each] * groups
    if groups == 1:
        return [value / (value * period + latency_s)]
    return sorted([value / (2 * value * period + latency_s), value / ((2 * value - 1) * period + latency_s)])


def worst_ratio(measured, predicted):
    """The ratio farthest from 1, the lowest measured against the lowest predicted and so on."""
    if len(predicted) < len(measured):  # networks of one group: every one has the group's prediction
        predicted = predicted * (len(measured) // len(predicted))
    return max((m / p for m, p in zip(sorted(measured), sorted(predicted))), key=lambda r: abs(r - 1))


def pacing_target(fps, shape, limit):
    if shape == "two groups":
        return ">= 0.97" if (fps, limit) == (10000, ("-t", 2)) else None
    if limit == ("-t", 2) and fps in (100, 1000):
        return "within 0.01"
    if limit == ("-c", 10) and fps == 1000 and shape == "one network":
        return ">= 0.95"
    return None


def pacing(bench):
    runs = bench.args.runs
    print(f"pacing: FPS / predicted, per run its network farthest from the prediction, {runs} runs")
    for fps in RATES:
        shapes = {"one network": [group("g", 1, fps)], "two networks, a group": [group("g", 2, fps)],
                  "two groups": [group("a", 1, fps), group("b", 1, fps)]}
        for shape, groups in shapes.items():
            model = bench.model(f"pace_{fps}_{len(groups)}_{len(groups[0]['networks'])}", groups)
            for mode in ("hw_only", "streaming"):
                for limit in (("-t", 2), ("-c", 10)):
                    predicted = predictions(fps, len(groups), 0, limit)
                    ratios = [worst_ratio(bench.fps(model, "-m", mode, *limit), predicted) for _ in range(runs)]
                    said = "/".join(f"{p:.1f}" for p in sorted(set(predicted)))
                    figure(f"  {shape:<21} {fps:>5} fps {mode:<9} {' '.join(map(str, limit)):<5}", ratios,
                           pacing_target(fps, shape, limit), prediction=f"predicted {said}")
    model = bench.model("pace_latency", [group("g", 1, 1000, latency_us=10000)])
    for mode in ("hw_only", "streaming"):
        for limit in (("-t", 2), ("-c", 10)):
            predicted = predictions(1000, 1, 0.010, limit)[0]
            ratios = [bench.fps(model, "-m", mode, *limit)[0] / predicted for _ in range(runs)]
            figure(f"  one network, L 10 ms   1000 fps {mode:<9} {' '.join(map(str, limit)):<5}", ratios,
                   "within 0.01" if limit[0] == "-t" else None, prediction=f"predicted {predicted:.1f}")


def latency(bench):
    print(f"latency: reported hardware latency / declared, {bench.args.runs} runs of -c 100")
    for fps, latency_us in ((120, 3500), (1000, 3000)):
        model = bench.model(f"latency_{fps}", [group("g", 1, fps, latency_us=latency_us)])
        for mode in ("hw_only", "streaming"):
            ratios = [float(bench.run(model, "-m", mode, "-c", 100, "--measure-latency")[1][0]["hw_latency"]) /
                      (latency_us / 1000) for _ in range(bench.args.runs)]
            figure(f"  {fps:>5} fps, {latency_us / 1000:.1f} ms, {mode:<9}", ratios, "within 0.001",
                   prediction="declared, exact")


def startup(bench, frames=10, fps=1000):
    runs = bench.args.runs
    print(f"startup: run -c {frames} at {fps} fps, one network, {runs} runs; h = {frames} / FPS - {frames} P "
          "(the host's start-up and wind-down)")
    model = bench.model("startup", [group("g", 1, fps)])
    for mode in ("hw_only", "streaming"):
        values = [bench.fps(model, "-m", mode, "-c", frames)[0] for _ in range(runs)]
        figure(f"  {mode:<9} FPS / declared", [v / fps for v in values], ">= 0.95", prediction=f"declared {fps}")
        figure(f"  {mode:<9} h, ms", [(frames / v - frames / fps) * 1000 for v in values], "< 0.5", digits=3,
               prediction="docs: 0.1 to 0.3")


def switches(bench):
    runs = bench.args.runs
    one = bench.model("unpaced_1", [group("g", 1, 0)])
    four = bench.model("unpaced_4", [group("g", 4, 0)])
    per_frame = []
    for _ in range(runs):
        _, rows, count = bench.run(one, "-m", "hw_only", "-t", 2)
        per_frame.append(count / int(rows[0]["num_of_frames"]))
    print(f"switches: unpaced 1 KiB, -m hw_only -t 2, {runs} runs")
    figure("  context switches per frame (the run's voluntary + involuntary)", per_frame, "<= 1.5", digits=3)
    ones, fours, ratios = benchlib.interleaved(runs, lambda: sum(bench.fps(one, "-m", "hw_only", "-t", 2)),
                                              lambda: sum(bench.fps(four, "-m", "hw_only", "-t", 2)))
    figure("  total FPS, one network", ones, digits=0)
    figure("  total FPS, four networks in one group", fours, digits=0)
    figure("  four networks / one [pairs run in turn, ratio per pair]", [1 / r for r in ratios], ">= 2", digits=3)


def bandwidth(bench):
    model = bench.model("mib", [group("g", 1, 0, size=1 << 20)])
    out = subprocess.run([str(STREAM_BENCH), str(model), "memcpy", str(bench.args.pairs)], check=True,
                         capture_output=True, text=True).stdout
    print("bandwidth: the bare loop at 1 MiB frames against memcpy of a frame, in one process")
    print("".join("  " + line + "\n" for line in out.splitlines()), end="", flush=True)


def paired(bench):
    pairs = bench.args.pairs
    model = bench.model("paired", [group("g", 1, 0)])
    print(f"paired: run -t 1 / the bare loop for 1 s, unpaced 1 KiB, {pairs} pairs run in turn")
    for mode in ("hw_only", "streaming"):
        runs, bares, ratios = benchlib.interleaved(pairs, lambda: bench.fps(model, "-m", mode, "-t", 1)[0],
                                                   lambda: bench.bare(model, 1)[1])
        figure(f"  run -m {mode:<9} FPS", runs, digits=0)
        figure("  bare loop FPS         ", bares, digits=0)
        figure(f"  run -m {mode:<9} / bare loop [ratio per pair]", ratios, ">= 0.95")


def strace_yields_per_frame(bench, model):
    """sched_yield calls per frame of a one-second bare loop, or None without strace."""
    strace = shutil.which("strace")
    if strace is None:
        return None
    summary = bench.work / "strace.txt"
    command = [strace, "-f", "-c", "-o", str(summary), "-e", "trace=sched_yield"]
    # With a seccomp filter only the counted call stops the tracee, so the loop runs at its own speed.
    probe = subprocess.run([strace, "-f", "--seccomp-bpf", "-o", os.devnull, "true"], capture_output=True, text=True)
    if probe.returncode == 0 and "disabling" not in probe.stderr:
        command.append("--seccomp-bpf")
    out = subprocess.run([*command, str(STREAM_BENCH), str(model), "1"], check=True, capture_output=True, text=True)
    frames = int(re.search(r": (\d+) frames in", out.stdout).group(1))
    calls = 0
    for line in summary.read_text().splitlines():
        fields = line.split()
        if fields and fields[-1] == "sched_yield":
            calls = int(fields[3])
    return calls / frames


def loaded(bench):
    runs, burners = bench.args.loaded_runs, os.cpu_count()
    model = bench.model("loaded", [group("g", 1, 0)])
    print(f"loaded: the unpaced bare loop (1 KiB), {runs} one-second runs beside {burners} processes burning a "
          "processor each")
    with benchlib.Burners(burners, seconds=runs * 2 + 30):
        rates = [bench.bare(model, 1)[1] for _ in range(runs)]
        yields = strace_yields_per_frame(bench, model)
    median = statistics.median(rates)
    figure("  FPS", rates, digits=0)
    print(f"  slowest / median: {min(rates) / median:.4f}{benchlib.verdict(min(rates) / median, '>= 0.25')}")
    if yields is None:
        print("  sched_yield calls per frame: strace not found, skipped")
    else:
        print(f"  sched_yield calls per frame (one more run, under strace): {yields:.4f}"
              f"{benchlib.verdict(yields, '< 0.01')}")


SECTIONS = {"pacing": pacing, "latency": latency, "startup": startup, "switches": switches,
            "bandwidth": bandwidth, "paired": paired, "loaded": loaded}


def main():
    benchlib.run_sections(__doc__, SECTIONS, [("--runs", 5, "runs of each figure"),
                                              ("--pairs", 11, "pairs of paired and bandwidth"),
                                              ("--loaded-runs", 20, "runs of the loaded section")], Bench)


if __name__ == "__main__":
    main()
