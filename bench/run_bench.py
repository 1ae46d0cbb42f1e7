#!/usr/bin/python3
"""Figures of `kelzortcli run` on the simulated device, each from many runs: medians and spread, never one shot.

Sections (all by default; name some to run only those):
  pacing     FPS / declared rate at 100, 1000 and 10000 fps: one network, two networks in one group, two groups,
             both modes, with -t 2 and -c 10; and at 1000 fps with 10 ms hardware latency, also against the
             documented prediction. Median of 5 runs of the worst network of each run.
  latency    reported hardware latency / declared (120 fps with 3.5 ms, 1000 fps with 3 ms), median of 5.
  switches   context switches per frame of an unpaced 1 KiB run, and the total FPS of 4 networks in one group
             against one network; median of 5.
  bandwidth  bytes per second of the bare loop at 1 MiB frames against memcpy of a frame, median of 5.
  paired     run -m hw_only and -m streaming against the bare loop on the same model, run in turn: median and
             spread of 31 pairs.
Run with BUILD_DIR pointing at the build (default: build/).
"""
import json
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("BUILD_DIR", ROOT / "build"))
CLI = BUILD / "bin" / "kelzortcli"
COMPOSER = BUILD / "bin" / "kelzort-qim-compose"
STREAM_BENCH = BUILD / "bin" / "kelzort-stream-bench"
RATES = (100, 1000, 10000)


def stream(name, size):
    return {"name": name, "shape": [1, 1, size], "format": {"type": "UINT8", "order": "NC"}}


def group(name, networks, fps, latency_us=0, size=1024):
    nets = [{"name": f"{name}/n{i}", "inputs": [stream(f"{name}/in{i}", size)],
             "outputs": [stream(f"{name}/out{i}", size)]} for i in range(networks)]
    return {"name": name, "frame_rate_fps": fps, "hw_latency_us": latency_us, "networks": nets}


class Bench:
    def __init__(self, work):
        self.work = pathlib.Path(work)
        self.env = dict(os.environ, KELZORT_SIM_STATE_DIR=str(self.work / "state"))
        for name in ("KELZORT_SIM_DEVICES", "KELZORT_SIM_JOURNAL"):
            self.env.pop(name, None)

    def model(self, name, groups):
        description = self.work / f"{name}.json"
        description.write_text(json.dumps({"network_groups": groups}))
        target = self.work / f"{name}.qim"
        subprocess.run([str(COMPOSER), str(description), str(target)], check=True, capture_output=True)
        return target

    def run(self, model, *args):
        """stdout of one run, and its context switches (voluntary + involuntary)."""
        process = subprocess.Popen([str(CLI), "run", str(model), "--dont-show-progress", *map(str, args)],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env, text=True)
        out, err = process.stdout.read(), process.stderr.read()
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        if process.returncode != 0:
            raise RuntimeError(f"run {model} {args} failed ({process.returncode}): {err}")
        return out, usage.ru_nvcsw + usage.ru_nivcsw

    def bare(self, model, *args):
        out = subprocess.run([str(STREAM_BENCH), str(model), *map(str, args)], check=True, capture_output=True,
                             text=True, env=self.env).stdout
        return out


def fps_values(stdout):
    """Every FPS the run printed: one per network (groups of one network print theirs as the group's)."""
    _, _, tail = stdout.partition("> Inference result:")
    return [float(v) for v in re.findall(r"^    FPS: ([\d.]+)$", tail, re.M)]


def worst(ratios):
    return max(ratios, key=lambda r: abs(r - 1))


def spread(values):
    values = sorted(values)
    return f"median {statistics.median(values):.4f} (min {values[0]:.4f}, max {values[-1]:.4f}, n={len(values)})"


def pacing(bench):
    print("FPS / declared rate, median of 5 of each run's worst network")
    print(f"  {'shape':<22} {'fps':>6} {'mode':<10} {'limit':<6} ratio")
    for fps in RATES:
        shapes = {"one network": [group("g", 1, fps)], "two networks, a group": [group("g", 2, fps)],
                  "two groups": [group("a", 1, fps), group("b", 1, fps)]}
        for shape, groups in shapes.items():
            model = bench.model(f"pace_{fps}_{len(groups)}_{len(groups[0]['networks'])}", groups)
            for mode in ("hw_only", "streaming"):
                for limit in (("-t", 2), ("-c", 10)):
                    ratios = [worst([v / fps for v in fps_values(bench.run(model, "-m", mode, *limit)[0])])
                              for _ in range(5)]
                    print(f"  {shape:<22} {fps:>6} {mode:<10} {' '.join(map(str, limit)):<6} {spread(ratios)}")
    # With latency a frame-count run also waits for the last frame's latency: 10 frames take 10 periods + 10 ms.
    model = bench.model("pace_latency", [group("g", 1, 1000, latency_us=10000)])
    print("1000 fps with 10 ms hardware latency: FPS / declared, and FPS / predicted")
    for mode in ("hw_only", "streaming"):
        for limit, predicted in ((("-t", 2), 1000 * (2 - 0.010) / 2), (("-c", 10), 10 / (10 / 1000 + 0.010))):
            values = [fps_values(bench.run(model, "-m", mode, *limit)[0])[0] for _ in range(5)]
            print(f"  {mode:<10} {' '.join(map(str, limit)):<6} declared {spread([v / 1000 for v in values])}")
            print(f"  {mode:<10} {' '.join(map(str, limit)):<6} predicted {spread([v / predicted for v in values])}")


def latency(bench):
    print("reported hardware latency / declared, median of 5")
    for fps, latency_us in ((120, 3500), (1000, 3000)):
        model = bench.model(f"latency_{fps}", [group("g", 1, fps, latency_us=latency_us)])
        for mode in ("hw_only", "streaming"):
            csv_path = bench.work / "latency.csv"
            ratios = []
            for _ in range(5):
                bench.run(model, "-m", mode, "-c", 100, "--measure-latency", "--csv", csv_path)
                fields = csv_path.read_text().splitlines()[1].split(",")
                ratios.append(float(fields[7]) / (latency_us / 1000))
            print(f"  {fps:>5} fps {latency_us / 1000:.1f} ms {mode:<10} {spread(ratios)}")


def switches(bench):
    one = bench.model("unpaced_1", [group("g", 1, 0)])
    four = bench.model("unpaced_4", [group("g", 4, 0)])
    per_frame, totals = [], {1: [], 4: []}
    csv_path = bench.work / "switches.csv"
    for _ in range(5):
        out, count = bench.run(one, "-m", "hw_only", "-t", 2, "--csv", csv_path)
        per_frame.append(count / int(csv_path.read_text().splitlines()[1].split(",")[4]))
        totals[1].append(sum(fps_values(out)))
        totals[4].append(sum(fps_values(bench.run(four, "-m", "hw_only", "-t", 2)[0])))
    print(f"context switches per frame, unpaced 1 KiB, -t 2: {spread(per_frame)} (aim <= 1.5)")
    print(f"total FPS, one network:            {spread(totals[1])}")
    print(f"total FPS, four networks one group: {spread(totals[4])}")
    print(f"four / one: {statistics.median(totals[4]) / statistics.median(totals[1]):.2f} (aim >= 2)")


def bandwidth(bench):
    model = bench.model("mib", [group("g", 1, 0, size=1 << 20)])
    ratios, loops, copies = [], [], []
    for _ in range(5):
        out = bench.bare(model, 2)
        loop = float(re.search(r"([\d.]+) MB/s written", out).group(1))
        copy = float(re.search(r"memcpy of one frame: ([\d.]+) MB/s", out).group(1))
        loops.append(loop)
        copies.append(copy)
        ratios.append(loop / copy)
    print(f"bare loop at 1 MiB frames, MB/s written: {spread(loops)}")
    print(f"memcpy of 1 MiB, MB/s:                   {spread(copies)}")
    print(f"bare loop / memcpy: {spread(ratios)} (aim >= 0.25)")


def paired(bench, pairs=31):
    model = bench.model("paired", [group("g", 1, 0)])
    ratios = {"hw_only": [], "streaming": []}
    for _ in range(pairs):
        for mode in ratios:
            run_fps = fps_values(bench.run(model, "-m", mode, "-t", 1)[0])[0]
            bare_fps = float(re.search(r"([\d.]+) FPS", bench.bare(model, 1)).group(1))
            ratios[mode].append(run_fps / bare_fps)
    for mode, values in ratios.items():
        print(f"run -m {mode} / bare loop, {pairs} pairs: {spread(values)} (aim >= 0.95)")


SECTIONS = {"pacing": pacing, "latency": latency, "switches": switches, "bandwidth": bandwidth, "paired": paired}


def main(names):
    unknown = [n for n in names if n not in SECTIONS]
    if unknown:
        sys.exit(f"unknown section {unknown[0]}; sections: {', '.join(SECTIONS)}")
    with tempfile.TemporaryDirectory() as work:
        bench = Bench(work)
        for name in names or SECTIONS:
            SECTIONS[name](bench)
            sys.stdout.flush()


if __name__ == "__main__":
    main(sys.argv[1:])
