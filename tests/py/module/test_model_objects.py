"""Qim, VDevice, ConfiguredNetworkGroup and activation against the simulated runtime."""
import json
import pickle

import numpy as np
import pytest

from models import open_group, typed_model
from run_helpers import compose, group, network, stream


@pytest.fixture
def two_groups(tmp_path):
    """Groups "zeta" (two networks, 50 fps) and "alpha", in that order in the file."""
    zeta = group("zeta", [
        network("zeta/one", [stream("zeta/in1", [4, 4, 3])], [stream("zeta/out1", [1, 1, 10], order="NC")]),
        network("zeta/two", [stream("zeta/in2", [2, 2, 2]), stream("zeta/in3", [1, 1, 5], order="NC")],
                [stream("zeta/out2", [2, 2, 1], type_="UINT16")]),
    ], fps=50)
    alpha = group("alpha", [network("alpha/net", [stream("alpha/in", [1, 1, 4])], [stream("alpha/out", [1, 1, 4])])])
    return compose(tmp_path, "two_groups.qim", [zeta, alpha])


def test_qim_describes_what_was_composed(kz, two_groups):
    from_file = kz.Qim.create_from_file(str(two_groups))
    data = two_groups.read_bytes()
    from_bytes = kz.Qim.create_from_buffer(data)
    del data
    for qim in (from_file, from_bytes):
        assert qim.get_network_group_names() == ["zeta", "alpha"]
        assert [i.name for i in qim.get_network_groups_infos()] == ["zeta", "alpha"]
        assert qim.get_networks_names("zeta") == ["zeta/one", "zeta/two"]
        assert [i.name for i in qim.get_input_vstream_infos("zeta")] == ["zeta/in1", "zeta/in2", "zeta/in3"]
        assert [i.name for i in qim.get_output_stream_infos("zeta")] == ["zeta/out1", "zeta/out2"]
        assert [i.name for i in qim.get_all_vstream_infos("alpha")] == ["alpha/in", "alpha/out"]
        assert qim.get_bottleneck_fps("zeta") == 50.0
        assert qim.get_stream_names_from_vstream_name("zeta/in1", "zeta") == ["zeta/in1"]
        assert qim.get_vstream_name_from_original_name("zeta/in1", "zeta") == "zeta/in1"
        assert list(qim.create_configure_params(kz.StreamInterface.PCIe)) == ["alpha", "zeta"]
        # Frame sizes 48, 8 and 5 bytes at 10 fps; then squeezed into 61 bytes/s.
        assert qim.get_udp_rates_dict("zeta", 10, 10**6) == {"zeta/in1": 480, "zeta/in2": 80, "zeta/in3": 50}
        assert qim.get_udp_rates_dict("zeta", 10, 61) == {"zeta/in1": 48, "zeta/in2": 8, "zeta/in3": 5}


def test_qim_refusals(kz, two_groups, tmp_path):
    qim = kz.Qim.create_from_file(str(two_groups))
    cases = [
        (lambda: kz.Qim(), TypeError),
        (lambda: qim.create_from_file(str(two_groups)), TypeError),
        (lambda: kz.Qim.create_from_buffer(bytearray(two_groups.read_bytes())), TypeError),
        (lambda: qim.get_udp_rates_dict("zeta", -1, 0), TypeError),
        (lambda: qim.create_configure_params(None), TypeError),
    ]
    for call, error in cases:
        with pytest.raises(error):
            call()
    statuses = [
        (lambda: kz.Qim.create_from_buffer(b""), "26"),
        (lambda: kz.Qim.create_from_file(str(tmp_path / "missing.qim")), "13"),
        (lambda: qim.get_sorted_output_names("nope"), "61"),
        (lambda: qim.get_bottleneck_fps(""), "2"),
    ]
    for call, status in statuses:
        with pytest.raises(kz.KelzoRTStatusException, match=f"^{status}$"):
            call()


def test_vdevice_creation_forms(kz, two_groups, capfd):
    with pytest.raises(TypeError):
        kz.VDevice()
    qim = kz.Qim.create_from_file(str(two_groups))
    with_ids = kz.VDeviceParams.default()
    with_ids.device_ids = ["0000:01:00.0"]
    capfd.readouterr()
    with pytest.raises(kz.KelzoRTStatusException, match="^6$"):
        kz.VDevice.create(with_ids, ["0000:01:00.0"])
    assert capfd.readouterr().err == ("VDevice device_ids can be set in params or device_ids argument. Both "
                                      "parameters were passed to the c'tor")
    round_robin = kz.VDeviceParams.default()
    round_robin.scheduling_algorithm = kz.SchedulingAlgorithm.ROUND_ROBIN
    # With ids the parameters play no part: scheduling is NONE.
    for vdevice, scheduled in [(kz.VDevice.create(round_robin), True), (kz.VDevice.create(round_robin, []), True),
                               (kz.VDevice.create(round_robin, ["01:00.0"]), False),
                               (kz.VDevice.create_from_ids(["0000:01:00.0"]), False)]:
        assert vdevice.get_physical_devices_ids() == ["0000:01:00.0"]
        groups = vdevice.configure(qim, qim.create_configure_params(kz.StreamInterface.PCIe))
        assert [(g.get_name(), g.is_scheduled()) for g in groups] == [("zeta", scheduled), ("alpha", scheduled)]
        vdevice.release()
    with pytest.raises(kz.KelzoRTStatusException, match="^61$"):
        kz.VDevice.create_from_ids(["0000:09:00.0"])


def test_released_vdevice_makes_its_groups_raise_8(kz, two_groups):
    vdevice, qim, groups = open_group(kz, two_groups)
    more = vdevice.configure(qim, {"alpha": qim.create_configure_params(kz.StreamInterface.PCIe)["alpha"]})
    assert [g.get_name() for g in more] == ["alpha"]
    zeta = groups[0]
    params = zeta.make_input_vstream_params("", kz.FormatType.UINT8, 100, 4)
    vdevice.release()
    vdevice.release()
    calls = [lambda: zeta.get_name(), lambda: zeta.__getstate__(), lambda: more[0].get_networks_names(),
             lambda: zeta.activate(kz.ActivateNetworkGroupParams.default()), lambda: zeta.InputVStreams(params),
             lambda: kz.InferVStreams(zeta, params, {}), lambda: zeta.get_udp_rates_dict(1, 1),
             lambda: vdevice.configure(qim, {}), lambda: vdevice.get_physical_devices_ids()]
    for call in calls:
        with pytest.raises(kz.KelzoRTStatusException, match="^8$"):
            call()


def test_group_queries_and_settings(kz, two_groups):
    vdevice, _, (zeta, alpha) = open_group(kz, two_groups)
    everything = zeta.get_all_stream_infos("")
    inputs, outputs = zeta.get_input_stream_infos(""), zeta.get_output_stream_infos("")
    assert [i.name for i in inputs] == ["zeta/in1", "zeta/in2", "zeta/in3"]
    assert [i.name for i in outputs] == ["zeta/out1", "zeta/out2"]
    assert sorted(i.name for i in inputs + outputs) == sorted(i.name for i in everything)
    assert [i.name for i in zeta.get_output_vstream_infos("zeta/two")] == ["zeta/out2"]
    assert zeta.get_networks_names() == ["zeta/one", "zeta/two"]
    assert list(zeta.make_output_vstream_params("zeta/one", kz.FormatType.FLOAT32, 10, 2)) == ["zeta/out1"]
    assert zeta.get_default_streams_interface() == kz.StreamInterface.PCIe
    # A group without a scheduler refuses scheduler settings; out-of-width values never reach the runtime.
    with pytest.raises(kz.KelzoRTStatusException, match="^6$"):
        zeta.set_scheduler_threshold(3)
    for call in (lambda: zeta.set_scheduler_priority(256), lambda: zeta.set_scheduler_threshold(-1),
                 lambda: zeta.set_scheduler_timeout(2**31, "")):
        with pytest.raises(TypeError):
            call()
    # Model files describe no caches.
    assert zeta.get_cache_ids() == []
    for call, status in [(lambda: zeta.read_cache_buffer(0), "61"), (lambda: zeta.write_cache_buffer(0, b"x"), "61"),
                         (lambda: zeta.init_cache(0, 0), "60"), (lambda: zeta.get_cache_info(), "60")]:
        with pytest.raises(kz.KelzoRTStatusException, match=f"^{status}$"):
            call()
    vdevice.release()

    scheduled, _, (zeta, _) = open_group(kz, two_groups, kz.SchedulingAlgorithm.ROUND_ROBIN)
    zeta.set_scheduler_timeout(-1, "")
    zeta.set_scheduler_threshold(3)
    zeta.set_scheduler_priority(255)
    assert zeta.wait_for_activation(10) is None  # status 7 of a scheduled group
    scheduled.release()


def test_pickled_group_is_duplicated_and_held(kz, two_groups):
    vdevice, _, (zeta, alpha) = open_group(kz, two_groups)
    state = zeta.__getstate__()
    assert isinstance(state[0], int) and isinstance(state[1], int) and state[2] == "zeta"
    assert alpha.__getstate__()[1] == state[1] != state[0]
    copy = pickle.loads(pickle.dumps(zeta))
    del zeta
    assert copy.get_name() == "zeta"
    assert copy.__getstate__() == state
    fresh = kz.ConfiguredNetworkGroup.__new__
    with pytest.raises(IndexError):
        fresh(kz.ConfiguredNetworkGroup).__setstate__(state[:2])
    longer = fresh(kz.ConfiguredNetworkGroup)
    longer.__setstate__(state + ("ignored",))
    assert longer.get_name() == "zeta"
    for wrong in [(state[0], state[1] + 1000, "zeta"), (state[0], state[1], "alpha")]:
        with pytest.raises(kz.KelzoRTStatusException, match="^61$"):
            fresh(kz.ConfiguredNetworkGroup).__setstate__(wrong)
    # In this process the copy is the device's own group: it ends with the device's release.
    vdevice.release()
    with pytest.raises(kz.KelzoRTStatusException, match="^8$"):
        copy.get_name()
    with pytest.raises(TypeError):
        kz.ConfiguredNetworkGroup()


def test_udp_rates_of_an_ethernet_group(kz, two_groups, tmp_path, monkeypatch):
    devices = tmp_path / "devices.json"
    devices.write_text(json.dumps({"devices": [{"id": "192.168.1.10"}]}))
    monkeypatch.setenv("KELZORT_SIM_DEVICES", str(devices))
    vdevice = kz.VDevice.create_from_ids(["192.168.1.10"])
    qim = kz.Qim.create_from_file(str(two_groups))
    zeta, _ = vdevice.configure(qim, qim.create_configure_params(kz.StreamInterface.ETH))
    # Device port 32401 + stream index; inputs of 48, 8 and 5 bytes.
    ports = {32401 + i.sys_index: size * 10 for i, size in zip(zeta.get_input_stream_infos(""), (48, 8, 5))}
    assert zeta.get_udp_rates_dict(10, 10**6) == ports
    vdevice.release()


def test_activation_is_a_with_block(kz, tmp_path):
    vdevice, _, (net,) = open_group(kz, typed_model(tmp_path))
    params = kz.ActivateNetworkGroupParams.default()
    inputs = net.InputVStreams(net.make_input_vstream_params("", kz.FormatType.UINT8, 100, 4))
    sender = inputs.get_input_by_name("net/b")
    app = net.activate(params)
    app.__exit__()  # before any entry: nothing
    with app as activated:
        assert isinstance(activated, kz.ActivatedNetworkGroup)
        assert activated.get_invalid_frames_count() == 0
        sender.send(np.zeros(6, np.uint8))
        with pytest.raises(TypeError):
            activated.get_intermediate_buffer(65536, 0)
        with pytest.raises(kz.KelzoRTStatusException, match="^61$"):
            activated.get_intermediate_buffer(0, 0)
        # The simulated device holds one activation at a time: a second entry fails and keeps the first.
        with pytest.raises(kz.KelzoRTStatusException, match="^6$"):
            app.__enter__()
        assert activated.get_invalid_frames_count() == 0
    app.__exit__(None, None, None)
    with pytest.raises(kz.KelzoRTStatusException, match="^8$"):
        activated.get_invalid_frames_count()
    with pytest.raises(kz.KelzoRTStatusException, match="^43$"):
        sender.send(np.zeros(6, np.uint8))
    # Dropping an entered ActivatedApp ends its activation, so another can begin.
    forgotten = net.activate(params)
    forgotten.__enter__()
    with pytest.raises(kz.KelzoRTStatusException, match="^6$"):
        net.activate(params).__enter__()
    del forgotten
    with net.activate(params) as activated:
        assert activated is not None
    vdevice.release()

    scheduled, _, (net,) = open_group(kz, typed_model(tmp_path), kz.SchedulingAlgorithm.ROUND_ROBIN)
    with net.activate(params) as activated:
        assert activated is None
    scheduled.release()
