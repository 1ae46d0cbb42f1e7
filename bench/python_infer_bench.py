#!/usr/bin/python3
"""Speed of the module's inference objects on the simulated device, against a baseline for each:

- run_async: completed jobs per second with a Python callback on an unpaced model, against the runtime's own
  C++ asynchronous benchmark on the same model (kelzort-async-bench); prints the ratio.
- virtual streams: MiB/s of 4 MiB frames sent and received through InputVStream/OutputVStream (one sender
  thread, one receiver thread), against a plain numpy copy of the same bytes.

Each figure is the median (with the spread) of several rounds of one second, both sides run in turn in each round.
Run with KELZORT_BUILD_DIR pointing at the build (default: build/). Usage: bench/python_infer_bench.py [rounds]
"""
import datetime
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ.get("KELZORT_BUILD_DIR", ROOT / "build"))
sys.path.insert(0, str(BUILD / "python"))
import _pykelzort as kz  # noqa: E402

MIB = 1 << 20
TIMEOUT = datetime.timedelta(seconds=10)


def compose(directory, name, frame_bytes):
    """An unpaced model with one input and one output of `frame_bytes` bytes each."""
    description = {"network_groups": [{"name": "bench", "frame_rate_fps": 0, "hw_latency_us": 0, "networks": [
        {"name": "bench/net",
         "inputs": [{"name": "bench/in", "shape": [1, 1, frame_bytes], "format": {"type": "UINT8", "order": "NC"}}],
         "outputs": [{"name": "bench/out", "shape": [1, 1, frame_bytes],
                      "format": {"type": "UINT8", "order": "NC"}}]}]}]}
    source = directory / (name + ".json")
    source.write_text(json.dumps(description))
    target = directory / (name + ".qim")
    subprocess.run([str(BUILD / "bin" / "kelzort-qim-compose"), str(source), str(target)], check=True)
    return target


def vdevice(scheduling):
    params = kz.VDeviceParams.default()
    params.scheduling_algorithm = scheduling
    return kz.VDevice.create(params)


def vstream_mib_per_second(model, seconds):
    device = vdevice(kz.SchedulingAlgorithm.NONE)
    qim = kz.Qim.create_from_file(str(model))
    group = device.configure(qim, qim.create_configure_params(kz.StreamInterface.PCIe))[0]
    input_params = group.make_input_vstream_params("", kz.FormatType.UINT8, 10000, 4)
    output_params = group.make_output_vstream_params("", kz.FormatType.UINT8, 10000, 4)
    frame = np.random.default_rng(1).integers(0, 256, 4 * MIB, dtype=np.uint8)
    stop = threading.Event()
    sent = [0]
    with group.activate(kz.ActivateNetworkGroupParams.default()), group.InputVStreams(input_params) as inputs, \
            group.OutputVStreams(output_params) as outputs:
        sender, receiver = inputs.get_input_by_name("bench/in"), outputs.get_output_by_name("bench/out")

        def send():
            while not stop.is_set():
                sender.send(frame)
                sent[0] += 1

        thread = threading.Thread(target=send)
        thread.start()
        received = 0
        start = time.perf_counter()
        while time.perf_counter() - start < seconds:
            receiver.recv()
            received += 1
        elapsed = time.perf_counter() - start
        stop.set()
        for _ in range(sent[0] - received):
            receiver.recv()
        thread.join()
    device.release()
    return received * 4 / elapsed


def numpy_copy_mib_per_second(seconds):
    source = np.random.default_rng(1).integers(0, 256, 4 * MIB, dtype=np.uint8)
    copies = 0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        np.array(source, copy=True)
        copies += 1
    return copies * 4 / (time.perf_counter() - start)


def python_jobs_per_second(model, seconds, sets=8):
    """Completed run_async jobs per second, a Python callback counting each, `sets` bindings in rotation."""
    device = vdevice(kz.SchedulingAlgorithm.ROUND_ROBIN)
    configured = device.create_infer_model_from_file(str(model), "").configure()
    bindings = []
    for _ in range(sets):
        b = configured.create_bindings()
        b.input("bench/in").set_buffer(np.zeros(1024, np.uint8))
        b.output("bench/out").set_buffer(np.zeros(1024, np.uint8))
        bindings.append(b)
    completed = [0]

    def count(status):
        completed[0] += 1

    submitted = 0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        configured.wait_for_async_ready(TIMEOUT, 1)
        job = configured.run_async([bindings[submitted % sets]], count)
        submitted += 1
    job.wait(TIMEOUT)
    rate = completed[0] / (time.perf_counter() - start)
    del configured
    device.release()
    return rate


def cpp_jobs_per_second(model, seconds):
    """Jobs per second of the runtime's C++ asynchronous benchmark (its full_async mode: one frame per job), or
    None when it is not built."""
    program = BUILD / "bin" / "kelzort-async-bench"
    if not program.exists():
        return None
    # The program takes whole seconds.
    command = [str(program), str(model), str(max(1, round(seconds))), "full_async"]
    output = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    match = re.search(r"^full_async: .*: ([0-9.]+) FPS$", output, re.MULTILINE)
    return float(match.group(1)) if match else None


def median_and_spread(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2], ordered[0], ordered[-1]


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    seconds = 1.0
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        os.environ["KELZORT_SIM_STATE_DIR"] = str(work / "state")
        os.environ.pop("KELZORT_SIM_DEVICES", None)
        small, large = compose(work, "small", 1024), compose(work, "large", 4 * MIB)

        # Each round runs both sides in turn, so load on a shared machine weighs on both alike.
        python_rates, cpp_rates, ratios = [], [], []
        for _ in range(rounds):
            python_rates.append(python_jobs_per_second(small, seconds))
            cpp_rate = cpp_jobs_per_second(small, seconds)
            if cpp_rate:
                cpp_rates.append(cpp_rate)
                ratios.append(python_rates[-1] / cpp_rate)
        print(f"{rounds} rounds of {seconds:.0f} s each; median (min - max)")
        print("run_async, 1 KiB frames, Python callback: %9.0f jobs/s (%.0f - %.0f)" % median_and_spread(python_rates))
        if ratios:
            print("run_async, 1 KiB frames, C++ program:     %9.0f jobs/s (%.0f - %.0f)" % median_and_spread(cpp_rates))
            print("ratio Python / C++, per round:            %9.2f (%.2f - %.2f), aim >= 0.5" % median_and_spread(ratios))
        else:
            print("run_async, C++ program: not built (bin/kelzort-async-bench)")

        streams, copies, stream_ratios = [], [], []
        for _ in range(rounds):
            streams.append(vstream_mib_per_second(large, seconds))
            copies.append(numpy_copy_mib_per_second(seconds))
            stream_ratios.append(streams[-1] / copies[-1])
        print("vstream send+recv, 4 MiB frames:          %9.0f MiB/s (%.0f - %.0f)" % median_and_spread(streams))
        print("numpy copy, 4 MiB:                        %9.0f MiB/s (%.0f - %.0f)" % median_and_spread(copies))
        print("ratio vstreams / numpy copy, per round:   %9.3f (%.3f - %.3f)" % median_and_spread(stream_ratios))


if __name__ == "__main__":
    main()
