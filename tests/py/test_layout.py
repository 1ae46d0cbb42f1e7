"""Source folders include one way: a folder's files include files of their own folder and of the folders below
it only, and every source sits in a folder the table knows. A file may have an entry of its own (the program's
command registration reaches every command folder from the frame)."""
import pathlib
import re

import pytest

from conftest import ROOT

# For each tree (relative to the project root): each of its folders ("." is the tree's top), or a file that is an
# exception to its folder, and the folders its files may include besides their own.
LAYERS = {
    "libkelzort/src": {
        ".": {"sim", "sim/frames", "sim/control", "state", "model"},  # the public objects, over everything below
        "sim": {"sim/frames", "sim/control", "state", "model"},  # the simulated device, made of the two below
        "sim/frames": {"state", "model"},  # the frames' path: groups, streams, timing, turns, infer pipeline
        "sim/control": {"state", "model"},  # the device's control: identity, firmware, flash, sensors, logs
        "state": set(),  # device set, state folder, journal, faults
        "model": set(),  # the model-file format
    },
    "kelzortcli": {
        "kelzortcli.cpp": {".", "run", "run2", "device", "fw_config"},  # adds every command
        ".": set(),  # the program frame: entry, command classes, device options, validators, completion
        "run2": {".", "run", "device"},
        "run": {".", "device"},  # run, benchmark, measure-power and their printers
        "device": {"."},  # the device and firmware commands
        "fw_config": {"."},
    },
}

SOURCE_SUFFIXES = {".cpp", ".hpp", ".h"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(path, top):
    parent = path.relative_to(top).parent
    return parent.as_posix() if parent.parts else "."


def layer_of(source, top, layers):
    """The table's entry that rules what a source may include: its own, or its folder's."""
    name = source.relative_to(top).as_posix()
    return name if name in layers else folder_of(source, top)


def resolve(include, source, top):
    """The tree's file that a quoted include names, searched as the compiler does (the including file's folder,
    then the tree's top); None when it names a file outside the tree."""
    for base in (source.parent, top):
        target = (base / include).resolve()
        if target.is_file():
            return target if target.is_relative_to(top) else None
    return None


def table_circles(layers):
    """The folders that reach themselves through the table."""
    circles = []
    for folder in layers:
        seen, todo = set(), list(layers[folder])
        while todo:
            below = todo.pop()
            if below not in seen:
                seen.add(below)
                todo.extend(layers.get(below, ()))
        if folder in seen:
            circles.append(f"the table lets {folder} reach itself")
    return circles


def layering_errors(top, layers):
    top = top.resolve()
    errors = table_circles(layers)
    for source in sorted(p for p in top.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file()):
        name, layer = source.relative_to(top).as_posix(), layer_of(source, top, layers)
        if layer not in layers:
            errors.append(f"{name}: folder {layer} is not in the layering table")
            continue
        for number, line in enumerate(source.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            target = match and resolve(match.group(1), source, top)
            if not target:
                continue
            below = folder_of(target, top)
            if below != folder_of(source, top) and below not in layers[layer]:
                errors.append(f'{name}:{number}: #include "{match.group(1)}" ({layer} may not include {below})')
    return errors


@pytest.mark.parametrize("tree", sorted(LAYERS))
def test_sources_include_one_way(tree):
    top = ROOT / tree
    assert top.is_dir(), f"{top} is missing"
    errors = layering_errors(top, LAYERS[tree])
    assert not errors, "\n".join(errors)


FAKE_LAYERS = {".": {"low"}, "low": set(), "low/up.cpp": {"."}}


@pytest.mark.parametrize("files, expected", [
    ({"a.cpp": '#include "low/b.hpp"\n#include "kelzort/x.hpp"\n', "low/b.hpp": '#include "c.hpp"\n',
      "low/c.hpp": ""}, []),
    ({"a.hpp": "", "low/b.cpp": '#include <vector>\n\n#include "a.hpp"\n'},
     ['low/b.cpp:3: #include "a.hpp" (low may not include .)']),
    ({"low/b.cpp": '#include "../a.hpp"\n', "a.hpp": ""}, ['low/b.cpp:1: #include "../a.hpp" (low may not include .)']),
    ({"odd/d.cpp": ""}, ["odd/d.cpp: folder odd is not in the layering table"]),
    ({"low/up.cpp": '#include "../a.hpp"\n#include "b.hpp"\n', "low/b.hpp": "", "a.hpp": ""}, []),
])
def test_checker_on_a_fake_tree(tmp_path, files, expected):
    for name, text in files.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(text)
    assert layering_errors(tmp_path, FAKE_LAYERS) == expected


def test_checker_refuses_a_circle_in_the_table(tmp_path):
    assert layering_errors(tmp_path, {".": {"low"}, "low": {"."}}) == ["the table lets . reach itself",
                                                                     "the table lets low reach itself"]
