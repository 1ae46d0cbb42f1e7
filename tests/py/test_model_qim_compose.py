import json
import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("KELZORT_BUILD_DIR", ROOT / "build"))
COMPOSE = BUILD / "bin" / "kelzort-qim-compose"
EXAMPLES = ROOT / "examples"


def compose(*args):
    return subprocess.run([str(COMPOSE), *map(str, args)], capture_output=True, text=True, errors="surrogateescape",
                          timeout=60)


def single_network():
    return json.loads((EXAMPLES / "single_network.json").read_text())


@pytest.mark.parametrize("name", ["single_network", "two_networks", "two_groups", "nms_output"])
def test_composes_the_committed_examples(tmp_path, name):
    out = tmp_path / f"{name}.qim"
    result = compose(EXAMPLES / f"{name}.json", out)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "" and result.stderr == ""
    assert out.read_bytes() == (EXAMPLES / f"{name}.qim").read_bytes()
    assert list(tmp_path.iterdir()) == [out]


def _break(edit):
    model = single_network()
    edit(model)
    return json.dumps(model)


def _input(model):
    return model["network_groups"][0]["networks"][0]["inputs"][0]


def _output(model):
    return model["network_groups"][0]["networks"][0]["outputs"][0]


def _second_output(model, **changes):
    second = dict(_output(model), name="classifier/fc2")
    second.update(changes)
    model["network_groups"][0]["networks"][0]["outputs"].append(second)


def _mappings(model, *mappings):
    model["network_groups"][0]["networks"][0]["name_mappings"] = [
        {"vstream": vstream, "streams": streams} for vstream, streams in mappings]


SINGLE_NETWORK_TEXT = (EXAMPLES / "single_network.json").read_text()


@pytest.mark.parametrize("text, message", [
    ("{\"network_groups\": [", "not valid JSON"),
    ("[]", "expected an object"),
    (_break(lambda m: _input(m).update(colour="red")), "unknown key \"colour\""),
    (_break(lambda m: _input(m).update({"col\nour": "red"})), "unknown key \"col\\nour\""),
    (_break(lambda m: _input(m).pop("shape")), "missing \"shape\""),
    (_break(lambda m: _input(m)["format"].update(order="ZZZ")), "unknown value \"ZZZ\""),
    (_break(lambda m: _input(m).update(shape=[224, 224, 0])), "frame size"),
    (_break(lambda m: _input(m).update(name="x" * 128)), "1..127 bytes"),
    (_break(lambda m: m["network_groups"][0].update(frame_rate_fps=-1)), "frame_rate_fps"),
    # Names go into JSON documents later: bytes that are not UTF-8, raw or escaped, are refused.
    (_break(lambda m: _input(m).update(name="in\udcff")).replace("\\udcff", "\udcff"), "ill-formed UTF-8"),
    (_break(lambda m: _input(m).update(name="in\udcff")), "surrogate"),
    # One virtual stream has one shape, one format and one direction.
    (_break(lambda m: _second_output(m, shape=[1, 1, 10])),
     "vstream 'classifier/softmax1' is fed by streams 'classifier/fc1' [1, 1, 1000] and 'classifier/fc2' "
     "[1, 1, 10] of different shapes"),
    (_break(lambda m: _second_output(m, vstream={"name": "classifier/softmax1"})),
     "vstream 'classifier/softmax1' is fed by streams 'classifier/fc1' and 'classifier/fc2' of different formats"),
    (_break(lambda m: _output(m)["vstream"].update(name="classifier/input_layer1")),
     "vstream 'classifier/input_layer1' is fed by input stream 'classifier/input_layer1' and output stream "
     "'classifier/fc1'"),
    (_break(lambda m: _mappings(m, ("classifier/input_layer1", ["classifier/input_layer1", "classifier/fc1"]),
                                ("classifier/softmax1", ["classifier/fc1"]))),
     "mapping 'classifier/input_layer1': names input stream 'classifier/input_layer1' and output stream "
     "'classifier/fc1'"),
    # A repeated key would silently drop a setting.
    (SINGLE_NETWORK_TEXT.replace("{\n  \"network_groups\"", "{\"network_groups\": [], \"network_groups\"", 1),
     "model: duplicate key \"network_groups\""),
    (SINGLE_NETWORK_TEXT.replace("\"shape\": [224, 224, 3]", "\"shape\": [1, 1, 3], \"shape\": [224, 224, 3]"),
     "network_groups[0].networks[0].inputs[0]: duplicate key \"shape\""),
    (SINGLE_NETWORK_TEXT.replace("\"zp\": 12", "\"zp\": 12, \"zp\": 12"),
     "network_groups[0].networks[0].outputs[0].quant: duplicate key \"zp\""),
    ((EXAMPLES / "two_networks.json").read_text().replace("\"name\": \"pair/embedder_in\"",
                                                         "\"name\": \"x\", \"name\": \"pair/embedder_in\""),
     "network_groups[0].networks[1].inputs[0]: duplicate key \"name\""),
    ("{\"network_groups\": [], \"a\\nb\": {\"c\": [{}, {\"d\": 1, \"d\": 2}]}}", "a\\nb.c[1]: duplicate key \"d\""),
    # Deep nesting costs memory in proportion to its depth (the id keeps the text out of the environment).
    pytest.param("[" * 100000 + "]" * 100000, "expected an object", id="deep nesting"),
])
def test_bad_json_is_refused_without_output(tmp_path, text, message):
    source = tmp_path / "model.json"
    source.write_text(text, errors="surrogateescape")
    out = tmp_path / "model.qim"
    result = compose(source, out)
    assert result.returncode == 1
    assert message in result.stderr
    assert str(source) in result.stderr
    assert len(result.stderr.strip().splitlines()) == 1
    assert not out.exists()


def test_missing_input_and_unwritable_output(tmp_path):
    result = compose(tmp_path / "missing.json", tmp_path / "out.qim")
    assert result.returncode == 1
    assert "cannot open" in result.stderr and "missing.json" in result.stderr

    result = compose(EXAMPLES / "single_network.json", tmp_path / "no_such_dir" / "out.qim")
    assert result.returncode == 1
    assert "no_such_dir" in result.stderr

    result = compose(tmp_path, tmp_path / "out.qim")
    assert result.returncode == 1
    assert "directory" in result.stderr
    assert not (tmp_path / "out.qim").exists()

    # Refused at once rather than waiting for a writer.
    os.mkfifo(tmp_path / "fifo.json")
    result = compose(tmp_path / "fifo.json", tmp_path / "out.qim")
    assert result.returncode == 1
    assert f"cannot open '{tmp_path / 'fifo.json'}': not a regular file" in result.stderr


def test_wrong_arguments_print_usage():
    result = compose()
    assert result.returncode == 2
    assert "usage" in result.stderr


@pytest.mark.parametrize("variable", ["BUILD_DIR", "KELZORT_QIM_COMPOSE"])
def test_regenerate_script_rebuilds_the_examples(tmp_path, variable):
    # An absolute build folder, or a composer path relative to where the script is started from.
    copy = tmp_path / "examples"
    copy.mkdir()
    for source in [EXAMPLES / "regenerate.sh", *EXAMPLES.glob("*.json")]:
        (copy / source.name).write_bytes(source.read_bytes())
    value = str(BUILD.resolve()) if variable == "BUILD_DIR" else os.path.relpath(COMPOSE, tmp_path)
    env = {k: v for k, v in os.environ.items() if k not in ("BUILD_DIR", "KELZORT_QIM_COMPOSE")}
    env[variable] = value
    result = subprocess.run(["bash", str(copy / "regenerate.sh")], cwd=tmp_path, env=env, capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    committed = sorted(path.name for path in EXAMPLES.glob("*.qim"))
    assert sorted(path.name for path in copy.glob("*.qim")) == committed
    for name in committed:
        assert (copy / name).read_bytes() == (EXAMPLES / name).read_bytes(), name
