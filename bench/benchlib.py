"""What the bench scripts share: where the build is, a private simulated device, model files, and the lines that
print a figure beside its prediction and target."""
import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("KELZORT_BUILD_DIR") or os.environ.get("BUILD_DIR") or ROOT / "build")
BIN = BUILD / "bin"
CLI = BIN / "kelzortcli"


def private_device(work):
    """Points the simulated runtime of this process and its children at a state folder of its own."""
    os.environ["KELZORT_SIM_STATE_DIR"] = str(pathlib.Path(work) / "state")
    for name in ("KELZORT_SIM_DEVICES", "KELZORT_SIM_JOURNAL"):
        os.environ.pop(name, None)


def stream(name, size):
    return {"name": name, "shape": [1, 1, size], "format": {"type": "UINT8", "order": "NC"}}


def group(name, networks=1, fps=0, latency_us=0, size=1024):
    """A group of `networks` networks of one input and one output of `size` bytes each."""
    nets = [{"name": f"{name}/n{i}", "inputs": [stream(f"{name}/in{i}", size)],
             "outputs": [stream(f"{name}/out{i}", size)]} for i in range(networks)]
    return {"name": name, "frame_rate_fps": fps, "hw_latency_us": latency_us, "networks": nets}


def compose(work, name, groups):
    """A model file of the given groups, in `work`."""
    description = pathlib.Path(work) / f"{name}.json"
    description.write_text(json.dumps({"network_groups": groups}))
    target = pathlib.Path(work) / f"{name}.qim"
    subprocess.run([str(BIN / "kelzort-qim-compose"), str(description), str(target)], check=True,
                   capture_output=True)
    return target


def spread(values, digits=4):
    """Median, min and max of the values, and how many."""
    values = sorted(values)
    return (f"median {statistics.median(values):.{digits}f} (min {values[0]:.{digits}f}, "
            f"max {values[-1]:.{digits}f}, n={len(values)})")


def verdict(value, target):
    """`target` is a text like '>= 0.95', '<= 2', '< 0.01' or 'within 0.01' (of 1); tells whether `value` meets it."""
    if target is None:
        return ""
    operator, bound = target.split()
    met = {">=": value >= float(bound), "<=": value <= float(bound), "<": value < float(bound),
           ">": value > float(bound), "within": abs(value - 1) <= float(bound)}[operator]
    return f"; target {target}: {'met' if met else 'MISSED'}"


def figure(name, values, target=None, digits=4, prediction=None):
    """One line: the figure's name, the median and spread of its values, what they are compared to and the target
    the median is held to."""
    against = f" [{prediction}]" if prediction else ""
    print(f"{name}{against}: {spread(values, digits)}{verdict(statistics.median(values), target)}", flush=True)


def interleaved(pairs, first, second):
    """Runs `first` and `second` in turn, `pairs` times, so that load on a shared machine weighs on both alike;
    gives both lists of results and the ratio of each pair."""
    a, b = [], []
    for _ in range(pairs):
        a.append(first())
        b.append(second())
    return a, b, [x / y for x, y in zip(a, b)]


class Burners:
    """`count` processes that burn a processor each, for at most `seconds` even if this one dies, stopped on exit."""

    CODE = "import sys, time\nend = time.monotonic() + float(sys.argv[1])\nwhile time.monotonic() < end:\n    pass\n"

    def __init__(self, count, seconds):
        self.count, self.seconds, self.processes = count, seconds, []

    def __enter__(self):
        self.processes = [subprocess.Popen([sys.executable, "-c", self.CODE, str(self.seconds)])
                          for _ in range(self.count)]
        time.sleep(0.2)  # all of them running before the first measurement
        return self

    def __exit__(self, *exc):
        for process in self.processes:
            process.kill()
        for process in self.processes:
            process.wait()


def run_sections(doc, sections, options, make_bench):
    """The command line of a script of sections: SECTION... (all by default) and the integer `options`, a list of
    (flag, default, help); runs the sections named, in order, on `make_bench(work folder, arguments)`."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("sections", nargs="*", metavar="SECTION", help=", ".join(sections))
    for flag, default, text in options:
        parser.add_argument(flag, type=int, default=default, help=f"{text} (default {default})")
    args = parser.parse_args()
    unknown = [n for n in args.sections if n not in sections]
    if unknown:
        parser.error(f"unknown section {unknown[0]}; sections: {', '.join(sections)}")
    with tempfile.TemporaryDirectory() as work:
        private_device(work)
        bench = make_bench(pathlib.Path(work), args)
        for name in args.sections or sections:
            sections[name](bench)
            sys.stdout.flush()
