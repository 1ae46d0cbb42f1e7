"""Model files for the run tests, made with the composer."""
import json
import os
import pathlib
import subprocess
import time

from conftest import BUILD

COMPOSER = BUILD / "bin" / "kelzort-qim-compose"


def stream(name, shape, type_="UINT8", order="NHWC", **extra):
    body = {"name": name, "shape": shape, "format": {"type": type_, "order": order}}
    body.update(extra)
    return body


def network(name, inputs, outputs):
    return {"name": name, "inputs": inputs, "outputs": outputs}


def group(name, networks, fps=0, latency_us=0):
    return {"name": name, "frame_rate_fps": fps, "hw_latency_us": latency_us, "networks": networks}


def simple_group(name="net", fps=0, latency_us=0, frame=(4, 4, 4), out=(1, 1, 8)):
    """One network, one input of frame bytes (h, w, c) and one output."""
    return group(name, [network(f"{name}/main", [stream(f"{name}/in", list(frame))],
                                [stream(f"{name}/out", list(out), order="NC")])], fps, latency_us)


def compose(directory, file_name, groups):
    directory = pathlib.Path(directory)
    description = directory / (file_name + ".json")
    description.write_text(json.dumps({"network_groups": groups}))
    target = directory / file_name
    subprocess.run([str(COMPOSER), str(description), str(target)], check=True, capture_output=True, timeout=30)
    return target


def summary(stdout):
    """The console summary after "> Inference result:" as {label: value without unit} of its indented lines."""
    _, _, tail = stdout.partition("> Inference result:")
    values = {}
    for line in tail.splitlines():
        if ":" in line and line.startswith("    "):
            key, _, value = line.strip().partition(": ")
            values.setdefault(key, value.split(" ")[0])
    return values


MASK64 = (1 << 64) - 1
GOLDEN = 0x9E3779B97F4A7C15


def mix(value):
    value ^= value >> 33
    value = (value * 0xFF51AFD7ED558CCD) & MASK64
    value ^= value >> 33
    value = (value * 0xC4CEB9FE1A85EC53) & MASK64
    return value ^ (value >> 33)


def frame_hash_value(frame):
    """The simulated device's 64-bit hash of one frame's bytes."""
    padded = bytes(frame) + b"\0" * (-len(frame) % 8)
    lanes = [(GOLDEN * k) & MASK64 for k in (1, 2, 3, 4)]
    for j in range(len(padded) // 8):
        word = int.from_bytes(padded[8 * j:8 * j + 8], "little")
        v = (word + (j + 1) * GOLDEN) & MASK64
        lanes[j % 4] = (lanes[j % 4] + (v & 0xFFFFFFFF) * (v >> 32) + word) & MASK64
    value = mix(lanes[0] ^ len(frame))
    for lane in lanes[1:]:
        value = mix(value ^ lane)
    return value


def frame_hash(frame):
    """The hash of one written frame as the simulated device's journal shows it (16 hex digits)."""
    return f"{frame_hash_value(frame):016x}"


def journalled_writes(journal, stream_name):
    """Hashes of the frames written to a raw stream, in order, from the simulated device's journal."""
    lines = [json.loads(line) for line in pathlib.Path(journal).read_text().splitlines()]
    return [line["args"]["hash"] for line in lines
            if line["operation"] == "write" and line["args"]["stream"] == stream_name]


def hold_device(directory, journal):
    """A run in another process that keeps the default device configured for a minute, returned once it has
    configured it; the caller kills it."""
    model = compose(directory, "holder.qim", [simple_group("holder")])
    env = dict(os.environ, KELZORT_SIM_JOURNAL=str(journal))
    holder = subprocess.Popen([str(BUILD / "bin" / "kelzortcli"), "run", model, "-t", "60", "--dont-show-progress"],
                              cwd=directory, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 30
    while not (journal.exists() and '"operation":"configure"' in journal.read_text()):
        if holder.poll() is not None or time.monotonic() > deadline:
            holder.kill()
            raise AssertionError(holder.communicate()[1])
        time.sleep(0.05)
    return holder
