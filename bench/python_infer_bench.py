#!/usr/bin/python3
"""Speed of the module's inference objects on the simulated device, each against a yardstick run in turn with it
(A B A B ...), the ratio taken in each pair; every line names the figure, what it is compared to, the median and
spread, and the target where one exists.

- run_async: completed jobs per second with a Python callback on an unpaced model (1 KiB frames), against the
  runtime's own C++ asynchronous benchmark on the same model (kelzort-async-bench full_async): Python / C++
  (>= 0.7). Beside it, no target: the same C++ loop with 1 us of its own work before each job (full_async_busy),
  and Python against that: how much of the C++ rate needs a loop that does nothing else.
- virtual streams: MiB/s of 4 MiB frames sent and received through InputVStream/OutputVStream (one sender
  thread, one receiver thread), against numpy copying the same bytes into a preallocated array (np.copyto).

    bench/python_infer_bench.py [PAIRS]   (default 9 pairs of one-second runs, about a minute)

KELZORT_BUILD_DIR points at the build (default build/).
"""
import datetime
import pathlib
import re
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

import benchlib
from benchlib import BIN, BUILD, figure

sys.path.insert(0, str(BUILD / "python"))
import _pykelzort as kz  # noqa: E402

MIB = 1 << 20
TIMEOUT = datetime.timedelta(seconds=10)


def compose(directory, name, frame_bytes):
    """An unpaced model with one input (bench/in0) and one output (bench/out0) of `frame_bytes` bytes each."""
    return benchlib.compose(directory, name, [benchlib.group("bench", size=frame_bytes)])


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
        sender, receiver = inputs.get_input_by_name("bench/in0"), outputs.get_output_by_name("bench/out0")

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
    target = np.empty_like(source)
    copies = 0
    start = time.perf_counter()
    while time.perf_counter() - start < seconds:
        np.copyto(target, source)
        copies += 1
    return copies * 4 / (time.perf_counter() - start)


def python_jobs_per_second(model, seconds, sets=8):
    """Completed run_async jobs per second, a Python callback counting each, `sets` bindings in rotation."""
    device = vdevice(kz.SchedulingAlgorithm.ROUND_ROBIN)
    configured = device.create_infer_model_from_file(str(model), "").configure()
    bindings = []
    for _ in range(sets):
        b = configured.create_bindings()
        b.input("bench/in0").set_buffer(np.zeros(1024, np.uint8))
        b.output("bench/out0").set_buffer(np.zeros(1024, np.uint8))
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


def cpp_jobs_per_second(model, seconds, mode="full_async"):
    """Jobs per second of the runtime's C++ asynchronous benchmark (full_async: one frame per job;
    full_async_busy: the same with 1 us of the loop's own work before each job)."""
    # The program takes whole seconds.
    command = [str(BIN / "kelzort-async-bench"), str(model), str(max(1, round(seconds))), mode]
    output = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    return float(re.search(rf"^{mode}: .*: ([0-9.]+) FPS$", output, re.MULTILINE).group(1))


def main():
    pairs = int(sys.argv[1]) if len(sys.argv) > 1 else 9
    seconds = 1.0
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        benchlib.private_device(work)
        small, large = compose(work, "small", 1024), compose(work, "large", 4 * MIB)

        print(f"run_async, 1 KiB frames, unpaced: {pairs} pairs of {seconds:.0f} s runs in turn")
        if not (BIN / "kelzort-async-bench").exists():
            print("  C++ program not built (bin/kelzort-async-bench): Python alone")
            figure("  Python callback, jobs/s", [python_jobs_per_second(small, seconds) for _ in range(pairs)],
                   digits=0)
        else:
            python, cpp, busy = [], [], []
            for _ in range(pairs):  # in turn, so that load on a shared machine weighs on all three alike
                python.append(python_jobs_per_second(small, seconds))
                cpp.append(cpp_jobs_per_second(small, seconds))
                busy.append(cpp_jobs_per_second(small, seconds, "full_async_busy"))
            figure("  Python callback, jobs/s", python, digits=0)
            figure("  C++ program, jobs/s    ", cpp, digits=0)
            figure("  C++ program with 1 us of its own work per job, jobs/s", busy, digits=0)
            figure("  Python / C++ [ratio per pair]", [p / c for p, c in zip(python, cpp)], ">= 0.7", digits=3)
            figure("  C++ with 1 us of its own work / C++ [ratio per pair]", [b / c for b, c in zip(busy, cpp)],
                   digits=3)
            figure("  Python / C++ with 1 us of its own work [ratio per pair]", [p / b for p, b in zip(python, busy)],
                   digits=3)

        print(f"virtual streams, 4 MiB frames: {pairs} pairs of {seconds:.0f} s runs in turn")
        streams, copies, ratios = benchlib.interleaved(pairs, lambda: vstream_mib_per_second(large, seconds),
                                                       lambda: numpy_copy_mib_per_second(seconds))
        figure("  send + recv, MiB/s                ", streams, digits=0)
        figure("  numpy copyto (preallocated), MiB/s", copies, digits=0)
        figure("  vstreams / numpy copy [ratio per pair]", ratios, digits=3)


if __name__ == "__main__":
    main()
