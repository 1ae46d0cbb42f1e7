"""parse-qim through the real binary: the description of a model file, or of the model files of a folder."""
import pathlib
import shutil

import pytest

from run_helpers import compose, group, network, stream

BANNER = "*" * 80 + "\n"
HEAD = "Network group name: net, Single Context\n    Bottleneck Fps: 25\n    Latency: 400 us\n    Network name: net/main\n"
VSTREAMS = ("        VStream infos:\n"
            "            Input  net/in UINT8, NHWC(4x4x3)\n"
            "            Output net/out FLOAT32, NC(10)\n")
STREAMS = ("        Stream infos:\n"
           "            Input  net/in UINT8, NHWC(4x4x3)\n"
           "            Output net/out UINT8, NC(10)\n")


@pytest.fixture
def model(tmp_path):
    out = stream("net/out", [1, 1, 10], order="NC", vstream={"format": {"type": "FLOAT32", "order": "NC"}})
    return compose(tmp_path, "net.qim", [group("net", [network("net/main", [stream("net/in", [4, 4, 3])], [out])],
                                              fps=25, latency_us=400)])


@pytest.mark.parametrize("flags, expected", [
    ([], HEAD + VSTREAMS),
    (["--parse-streams"], HEAD + VSTREAMS + STREAMS),
    (["--parse-streams", "--parse-vstreams=false"], HEAD + STREAMS),
])
def test_parse_one_file(cli, model, flags, expected):
    r = cli("parse-qim", model, *flags)
    assert (r.returncode, r.stdout, r.stderr) == (0, expected, "")


def test_parse_a_folder_takes_only_its_qim_files(cli, model, tmp_path):
    folder = tmp_path / "models"
    (folder / "sub").mkdir(parents=True)
    shutil.copy(model, folder / "a.qim")
    for skipped in ("b.txt", "C.QIM", "a.qim.bak", "sub/d.qim"):
        shutil.copy(model, folder / skipped)
    r = cli("parse-qim", folder)
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == f"{BANNER}Parsing {folder}/a.qim:\n{HEAD}{VSTREAMS}"


def test_parse_a_folder_stops_at_a_bad_file(cli, tmp_path):
    folder = tmp_path / "models"
    folder.mkdir()
    (folder / "bad.qim").write_bytes(b"not a model")
    r = cli("parse-qim", folder)
    assert r.returncode == 26
    assert r.stdout == f"{BANNER}Parsing {folder}/bad.qim:\n"
    assert f"Failed to parse QIM {folder}/bad.qim" in r.stderr


def test_real_examples_parse(cli):
    examples = pathlib.Path(__file__).resolve().parents[2] / "examples"
    r = cli("parse-qim", examples, "--parse-streams")
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout.count(BANNER) == len(list(examples.glob("*.qim")))
    assert "KELZO_NMS(number of classes: 80, maximum bounding boxes per class: 100)" in r.stdout
