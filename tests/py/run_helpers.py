"""Model files for the run tests, made with the composer."""
import json
import pathlib
import subprocess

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
