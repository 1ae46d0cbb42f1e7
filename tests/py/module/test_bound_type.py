"""The code that reaches into pybind11's internals, compiled on its own: it builds only on the release it was
checked against, a class whose objects it lets go of must be as that deallocation assumes, and a job has one
Python object."""
import importlib.util
import re
import subprocess
import sysconfig
import weakref

import pytest

from conftest import BUILD, ROOT

COMPILE_TIMEOUT = 900  # seconds; a compile of pybind11 is slow while the machine builds


def compiler():
    cache = (BUILD / "CMakeCache.txt").read_text()
    found = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.+)$", cache, re.M)
    return found.group(1) if found else "g++"


def compile_probe(tmp_path, source, *options, includes=()):
    """Compiles `source` as the module's sources are compiled; the finished process."""
    path = tmp_path / "probe.cpp"
    path.write_text(source)
    command = [compiler(), "-std=c++17", "-fPIC", *[f"-I{i}" for i in includes],
               f"-I{ROOT / 'python'}", f"-I{ROOT}", f"-I{ROOT / 'libkelzort/include'}",
               f"-I{BUILD / 'libkelzort/include'}", "-isystem", sysconfig.get_paths()["include"], *options, str(path)]
    return subprocess.run(command, capture_output=True, text=True, timeout=COMPILE_TIMEOUT)


@pytest.mark.parametrize("header", ["bound_type.hpp", "fast_method.hpp", "unbuilt_instances.hpp"])
def test_code_on_pybind11_internals_builds_only_on_the_release_it_was_checked_against(tmp_path, header):
    # A pybind11 that reports another release: the real one with its version replaced.
    shim = tmp_path / "shim" / "pybind11"
    shim.mkdir(parents=True)
    (shim / "pybind11.h").write_text("#include_next <pybind11/pybind11.h>\n#undef PYBIND11_VERSION_HEX\n"
                                     "#define PYBIND11_VERSION_HEX 0x020B0100\n")
    result = compile_probe(tmp_path, f'#include "{header}"\n', "-fsyntax-only", includes=[tmp_path / "shim"])
    assert result.returncode != 0
    assert "pybind11 2.10.3 is needed" in result.stderr


@pytest.mark.parametrize("returned, value", [("kelzort::AsyncInferJobWrapper &", "*job"),
                                             ("kelzort::AsyncInferJobWrapper *", "job.get()"),
                                             ("std::shared_ptr<kelzort::AsyncInferJobWrapper>", "job")])
def test_no_binding_makes_a_second_python_object_for_a_job(tmp_path, returned, value):
    """A job's Python object is the one run_async makes; a member that returned the job otherwise does not
    compile, while one that takes a job does."""
    source = f"""#include "configured_infer_model_wrapper.hpp"
void bind(pybind11::module_ &m, std::shared_ptr<kelzort::AsyncInferJobWrapper> job)
{{
    m.def("takes", [](kelzort::AsyncInferJobWrapper &) {{}});
    m.def("takes_held", [](std::shared_ptr<kelzort::AsyncInferJobWrapper>) {{}});
    m.def("returns", [job]() -> {returned} {{ return {value}; }});
}}
"""
    result = compile_probe(tmp_path, source, "-fsyntax-only")
    assert result.returncode != 0
    assert "made by cast_held alone" in result.stderr
    assert result.stderr.count("error:") == 1, result.stderr


PROBE_MODULE = """#include "bound_type.hpp"

#include <string>

namespace py = pybind11;

template <int N>
struct Probe {
    int value = N;
};

PYBIND11_MODULE(held_probe, m)
{
    m.def("register", [](py::module_ m, const std::string &kind) -> py::object {
        if ("plain" == kind) {
            kelzort::held_class<Probe<0>>(m, "Plain").def("value", [](const Probe<0> &p) { return p.value; });
            return kelzort::cast_held(std::make_shared<Probe<0>>());
        }
        if ("dynamic_attr" == kind) {
            kelzort::held_class<Probe<1>>(m, "WithDict", py::dynamic_attr());
        } else if ("type_setup" == kind) {
            kelzort::held_class<Probe<2>>(m, "OwnSetup", py::custom_type_setup([](PyHeapTypeObject *) {}));
        }
        return py::none();
    });
}
"""


def test_a_held_class_must_be_as_its_deallocation_assumes(tmp_path):
    """Registration refuses a class that the job objects' own deallocation would free wrongly."""
    library = tmp_path / ("held_probe" + sysconfig.get_config_var("EXT_SUFFIX"))
    result = compile_probe(tmp_path, PROBE_MODULE, "-shared", "-O1", "-fvisibility=hidden", "-o", str(library))
    assert result.returncode == 0, result.stderr
    spec = importlib.util.spec_from_file_location("held_probe", library)
    probe = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(probe)

    made = probe.register(probe, "plain")
    assert type(made) is probe.Plain and made.value() == 0
    gone = weakref.ref(made)
    del made
    assert gone() is None
    for kind in ("dynamic_attr", "type_setup"):
        with pytest.raises(RuntimeError, match="needs a class without garbage-collector tracking, without a __dict__"):
            probe.register(probe, kind)
