"""Where the commands' output files land: a pipe, a file that exists (its mode, its other names), a folder, a link
loop; and standard output that cannot take what a command printed."""
import json
import os
import stat
import subprocess

import pytest

from run_helpers import compose, simple_group

DEVICE = "0000:01:00.0"
SENSOR_CSV = "1,2,3,0x10,0xff,7\n"
CSV_HEADER = b"net_name,status,status_description,fps"


@pytest.fixture
def writers(cli, tmp_path, devices):
    """Every command that writes a file the user names, as (arguments with "{out}", environment, check of the
    bytes written)."""
    env = devices({"id": DEVICE})
    config = tmp_path / "config.json"
    config.write_text(json.dumps({"system": {"name": "board-7"}}))
    sensor = tmp_path / "sensor.csv"
    sensor.write_text(SENSOR_CSV)
    assert cli("sensor-config", "store-sensor-config", 2, sensor, "ONSEMI_AR0220AT", env=env).returncode == 0
    model = compose(tmp_path, "net.qim", [simple_group("net")])

    def reference(*args):
        path = tmp_path / "reference.out"
        r = cli(*[str(a).format(out=path) for a in args], env=env)
        assert r.returncode == 0, r.stderr
        content = path.read_bytes()
        path.unlink()
        return lambda got: got == content

    return {
        "fw-config serialize": (["fw-config", "serialize", config, "{out}"], env,
                                reference("fw-config", "serialize", config, "{out}")),
        "fw-config read": (["fw-config", "read", "--output-file", "{out}"], env,
                           reference("fw-config", "read", "--output-file", "{out}")),
        "board-config read": (["board-config", "read", "{out}"], env, reference("board-config", "read", "{out}")),
        "sensor-config get-config": (["sensor-config", "get-config", 2, "{out}"], env,
                                     lambda got: got == b"1,2,3,0x00000010,0x000000ff,0x00000007\n"),
        "run --csv": (["run", model, "-c", 5, "--dont-show-progress", "--csv", "{out}"], env,
                      lambda got: got.startswith(CSV_HEADER) and b"\nnet,0," in got),
    }


COMMANDS = ["fw-config serialize", "fw-config read", "board-config read", "sensor-config get-config", "run --csv"]


def run_writer(cli, writer, out, **kw):
    args, env, _ = writer
    return cli(*[str(a).format(out=out) for a in args], env=env, **kw)


@pytest.mark.parametrize("command", COMMANDS)
def test_output_into_a_pipe_by_its_descriptor_link(cli, writers, command):
    """/dev/fd/N onto a pipe names no file on disk: the bytes go straight into the pipe (as with >(...))."""
    read_end, write_end = os.pipe()
    try:
        r = run_writer(cli, writers[command], f"/dev/fd/{write_end}", pass_fds=(write_end,))
        os.close(write_end)
        write_end = None
        got = os.read(read_end, 1 << 20)
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)
    assert r.returncode == 0, r.stderr
    assert writers[command][2](got), got


@pytest.mark.parametrize("command", COMMANDS[:4])
def test_output_to_dev_stdout_onto_a_pipe(cli, writers, command):
    r = run_writer(cli, writers[command], "/dev/stdout", text=False)
    assert r.returncode == 0, r.stderr
    device_line = f"Executing on device: {DEVICE}\n".encode()
    assert writers[command][2](r.stdout.replace(device_line, b"")), r.stdout


@pytest.mark.parametrize("command", COMMANDS)
def test_output_file_modes(cli, writers, tmp_path, command):
    """A new file gets the usual mode under the umask; a file replaced keeps its own, and each of its hard links
    sees the new content."""
    out = tmp_path / "out.file"
    r = run_writer(cli, writers[command], out, preexec_fn=lambda: os.umask(0o022))
    assert r.returncode == 0, r.stderr
    assert stat.S_IMODE(out.stat().st_mode) == 0o644
    assert writers[command][2](out.read_bytes())

    out.write_bytes(b"old")
    out.chmod(0o600)
    other = tmp_path / "other-name"
    os.link(out, other)
    r = run_writer(cli, writers[command], out, preexec_fn=lambda: os.umask(0o022))
    assert r.returncode == 0, r.stderr
    assert stat.S_IMODE(out.stat().st_mode) == 0o600
    assert out.stat().st_ino == other.stat().st_ino
    assert writers[command][2](other.read_bytes())
    assert not [p.name for p in tmp_path.iterdir() if ".tmp-" in p.name]


@pytest.mark.parametrize("command, message", [
    ("fw-config serialize", "Failed opening file: {out}, with errno: {errno}"),
    ("fw-config read", "Failed opening output file: {out} with errno: {errno}"),
    ("board-config read", "Failed opening output file {out} with errno: {errno}"),
    ("sensor-config get-config", "kelzort: cannot write the sensor configuration: cannot open '{out}' for writing: "
                                 "{reason}"),
    ("run --csv", "Failed creating csv output file {out}: {reason}"),
])
@pytest.mark.parametrize("kind", ["folder", "link loop"])
def test_output_that_cannot_be_opened_exits_13_with_its_cause(cli, writers, tmp_path, command, message, kind):
    out = tmp_path / "out.file"
    if kind == "folder":
        out.mkdir()
        error = 21  # EISDIR
    else:
        out.symlink_to("out.file")
        error = 40  # ELOOP
    r = run_writer(cli, writers[command], out)
    assert r.returncode == 13, r.stderr
    assert message.format(out=out, errno=error, reason=os.strerror(error)) in r.stderr
    assert "errno: 0" not in r.stderr
    assert "KELZORT_SIM_STATE_DIR" not in r.stderr
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith("out")) == ["out.file"]


@pytest.mark.parametrize("args", [
    ["scan"],
    ["fw-control", "identify"],
    ["sensor-config", "get-sections-info"],
    ["parse-qim", "{model}"],
    ["--help"],
])
def test_standard_output_that_cannot_be_written_fails(cli, tmp_path, args):
    model = compose(tmp_path, "net.qim", [simple_group("net")])
    with open("/dev/full", "w") as full:
        r = cli(*[a.format(model=model) for a in args], stdout=full)
    assert r.returncode == 14
    assert len(r.stderr.splitlines()) == 1, r.stderr
    assert "No space left on device" in r.stderr or "Failed writing the description" in r.stderr


def test_failed_csv_write_is_logged_once(cli, tmp_path):
    model = compose(tmp_path, "net.qim", [simple_group("net")])
    r = cli("run", model, "-c", 5, "--dont-show-progress", "--csv", "/dev/full")
    assert r.returncode == 14
    assert r.stderr.count("Failed writing to csv output file /dev/full") == 1, r.stderr


def test_dot_graph_of_a_model_path_that_is_not_utf8(cli, tmp_path):
    from test_run_outputs import assert_accepted_by_dot
    folder = tmp_path / os.fsdecode(b"mod\xe9les")
    folder.mkdir()
    model = compose(folder, "net.qim", [simple_group("net")])
    out = tmp_path / "graph.dot"
    r = cli("run", model, "-c", 5, "--dont-show-progress", "--dot", out, text=False)
    assert r.returncode == 0, r.stderr
    assert "mod\ufffdles/net.qim" in out.read_bytes().decode("utf-8")
    assert_accepted_by_dot(out)


@pytest.mark.parametrize("args, message", [
    (["run", "{model}", "-c", 5, "--csv", "{out}"], "Failed creating csv output file {out}: {reason}"),
    (["run", "{model}", "-c", 5, "measure-stats", "--elem-fps", "--output-path", "{out}"],
     "Failed creating pipeline stats csv output file {out}: {reason}"),
    (["benchmark", "{model}", "-t", 1, "--csv", "{out}"], "Failed creating csv output file {out}: {reason}"),
    (["fw-logger", "{out}"], "Failed opening file: {out}, with errno: {errno}"),
])
def test_fifo_without_a_reader_fails_at_once(cli, tmp_path, args, message):
    """As every output: the open does not wait for a reader that may never come."""
    model = compose(tmp_path, "net.qim", [simple_group("net")])
    out = tmp_path / "fifo"
    os.mkfifo(out)
    r = cli(*[str(a).format(model=model, out=out) for a in args], timeout=30)
    assert r.returncode == 13, r.stderr
    assert message.format(out=out, errno=6, reason=os.strerror(6)) in r.stderr  # ENXIO
    assert out.is_fifo()


@pytest.mark.parametrize("args, code, message", [
    (["fw-logger", "unused", "--stdout"], 14, "Failed writing firmware logger to output file, with errno: 28"),
    (["run", "{model}", "-c", 5, "--dont-show-progress", "--csv", "/dev/full"], 14,
     "Failed writing to csv output file /dev/full: No space left on device"),
    (["sensor-config", "get-config", 2, "link.csv"], 13,
     "cannot create a file in '{tmp}/missing': No such file or directory"),
])
def test_failure_lines_name_their_cause(cli, tmp_path, devices, args, code, message):
    """Standard output on a full disk, a file on a full disk, a dangling link into a folder that does not exist."""
    env = devices({"id": DEVICE, "firmware_log": {"cpu0": "log\n", "cpu1": ""}})
    sensor = tmp_path / "sensor.csv"
    sensor.write_text(SENSOR_CSV)
    assert cli("sensor-config", "store-sensor-config", 2, sensor, "ONSEMI_AR0220AT", env=env).returncode == 0
    model = compose(tmp_path, "net.qim", [simple_group("net")])
    (tmp_path / "link.csv").symlink_to("missing/out.csv")
    with open("/dev/full", "w") as full:
        r = cli(*[str(a).format(model=model) for a in args], env=env, stdout=full)
    assert r.returncode == code, r.stderr
    assert message.format(tmp=tmp_path) in r.stderr
    assert "errno: 0" not in r.stderr
