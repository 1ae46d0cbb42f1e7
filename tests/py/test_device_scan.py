"""scan through the real binary: the devices the runtime finds, and Ethernet boards found through one interface."""
import pytest

FIRST, SECOND = "0000:01:00.0", "0000:02:00.0"
# Boards answering through the device set's own interface "simnet0" (host address 10.9.8.1), and one through any.
ETH_BOARDS = [{"id": "10.9.8.20", "interface": "simnet0", "host_address": "10.9.8.1"},
              {"id": "10.9.8.21", "interface": "simnet0", "host_address": "10.9.8.1"},
              {"id": "172.16.0.5"},
              {"id": "192.168.7.7", "interface": "othernet0", "host_address": "192.168.7.1"}]


@pytest.mark.parametrize("entries, expected", [
    ([], "Kelzo devices not found\n"),
    ([{"id": FIRST}], f"Kelzo Devices:\n[-] Device: {FIRST}\n"),
    ([{"id": SECOND}, {"id": FIRST}], f"Kelzo Devices:\n[-] Device: {SECOND}\n[-] Device: {FIRST}\n"),
])
def test_scan_lists_devices(cli, devices, entries, expected):
    r = cli("scan", env=devices(*entries))
    assert (r.returncode, r.stdout, r.stderr) == (0, expected, "")


def test_empty_interface_name_is_the_plain_scan(cli, devices):
    r = cli("scan", "--interface", "", env=devices({"id": FIRST}))
    assert (r.returncode, r.stdout) == (0, f"Kelzo Devices:\n[-] Device: {FIRST}\n")
    assert devices.journal("scan_eth") == []


def test_failed_scan(cli, devices):
    r = cli("scan", env=devices({"id": FIRST}, faults=[{"operation": "scan", "status": 8}]))
    assert (r.returncode, r.stdout) == (8, "")
    assert r.stderr.endswith("CHECK_SUCCESS failed with status=KELZO_INTERNAL_FAILURE(8) - \n")


@pytest.mark.parametrize("args, operation, argument", [
    (["--interface", "simnet0"], "scan_eth", {"interface_name": "simnet0"}),
    (["--interface-ip", "10.9.8.1"], "scan_eth_by_host_address", {"host_address": "10.9.8.1"}),
])
def test_ethernet_scan_lists_board_addresses(cli, devices, args, operation, argument):
    r = cli("scan", *args, env=devices({"id": FIRST}, *ETH_BOARDS))
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == ("Kelzo Ethernet Devices:\n[-] Board IP: 10.9.8.20\n[-] Board IP: 10.9.8.21\n"
                        "[-] Board IP: 172.16.0.5\n")
    [entry] = devices.journal(operation)
    assert entry["args"] == {**argument, "timeout_ms": 3000}


def test_ethernet_scan_without_boards_prints_the_header(cli, devices):
    r = cli("scan", "--interface", "othernet0", env=devices({"id": FIRST}, {"id": "10.1.1.1", "interface": "simnet0"},
                                                           {"id": "10.1.1.2", "interface": "othernet0"}))
    assert (r.returncode, r.stdout, r.stderr) == (0, "Kelzo Ethernet Devices:\n[-] Board IP: 10.1.1.2\n", "")
    # The host's loopback interface exists; no board answers through it.
    r = cli("scan", "--interface", "lo", env=devices({"id": "10.1.1.2", "interface": "othernet0"}))
    assert (r.returncode, r.stdout, r.stderr) == (0, "Kelzo Ethernet Devices:\n", "")


@pytest.mark.parametrize("args, form", [
    (["--interface", "nosuch0"], "interface name"),
    (["--interface", "$(touch pwned)"], "interface name"),
    (["--interface-ip", "10.200.200.200"], "host address"),
])
def test_ethernet_scan_of_an_unknown_interface_fails(cli, devices, tmp_path, args, form):
    r = cli("scan", *args, env=devices(*ETH_BOARDS))
    assert (r.returncode, r.stdout) == (61, "")
    assert r.stderr.startswith(f"Failed scanning ethernet device from {form} (KELZO_NOT_FOUND(61))\n")
    assert r.stderr.endswith("CHECK_SUCCESS failed with status=KELZO_NOT_FOUND(61) - \n")
    # An interface name is only ever compared, never run.
    assert not (tmp_path / "pwned").exists()


def test_boards_answer_only_an_ethernet_search(cli, devices, tmp_path):
    env = devices({"id": FIRST}, {"id": "10.0.0.7"})
    r = cli("scan", env=env)
    assert (r.returncode, r.stdout) == (0, f"Kelzo Devices:\n[-] Device: {FIRST}\n")
    assert cli("scan", "--interface", "lo", env=env).stdout == "Kelzo Ethernet Devices:\n[-] Board IP: 10.0.0.7\n"
    # Commands that need one device find it without -s; the board is opened by its address.
    for args in (["fw-logger", tmp_path / "fw.log"], ["board-config", "read", tmp_path / "board.bin"],
                 ["fw-config", "read", "--output-file", tmp_path / "config.json"]):
        r = cli(*args, env=env)
        assert (r.returncode, r.stdout) == (0, f"Executing on device: {FIRST}\n"), r.stderr
    r = cli("fw-config", "read", "--ip", "10.0.0.7", "--output-file", tmp_path / "config.json", env=env)
    assert (r.returncode, r.stdout) == (0, "Executing on device: 10.0.0.7\n"), r.stderr


# A board that names only its host address, or only its interface, answers only through that interface: the
# device set pairs "simnet0" with 10.9.8.1, and the host's loopback "lo" holds 127.0.0.1.
REACH_BOARDS = [{"id": "10.9.8.20", "interface": "simnet0", "host_address": "10.9.8.1"},
                {"id": "10.9.8.30", "host_address": "10.9.8.1"},
                {"id": "10.9.8.40", "interface": "simnet0"},
                {"id": "127.0.0.9", "host_address": "127.0.0.1"},
                {"id": "172.16.0.5"}]


@pytest.mark.parametrize("args, boards", [
    (["--interface", "simnet0"], ["10.9.8.20", "10.9.8.30", "10.9.8.40", "172.16.0.5"]),
    (["--interface-ip", "10.9.8.1"], ["10.9.8.20", "10.9.8.30", "10.9.8.40", "172.16.0.5"]),
    (["--interface", "lo"], ["127.0.0.9", "172.16.0.5"]),
    (["--interface-ip", "127.0.0.1"], ["127.0.0.9", "172.16.0.5"]),
])
def test_a_board_answers_only_the_scans_that_reach_it(cli, devices, args, boards):
    r = cli("scan", *args, env=devices(*REACH_BOARDS))
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == "Kelzo Ethernet Devices:\n" + "".join(f"[-] Board IP: {b}\n" for b in boards)
