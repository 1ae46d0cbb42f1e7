import json
import os

import pytest


def limits(state_dir):
    path = state_dir / "rate_limits.json"
    return json.loads(path.read_text()) if path.exists() else {}


def test_set_reset_and_query(kz, sim_state):
    limiter = kz.NetworkRateLimiter
    assert limiter.get_interface_name("127.0.0.1") == "lo"
    limiter.set_rate_limit("127.0.0.1", 5000, 1000000)
    limiter.set_rate_limit("127.0.0.1", 65535, 4294967295)
    assert limits(sim_state) == {"127.0.0.1": {"5000": 1000000, "65535": 4294967295}}
    limiter.set_rate_limit("127.0.0.1", 5000, 7)
    limiter.reset_rate_limit("127.0.0.1", 65535)
    assert limits(sim_state) == {"127.0.0.1": {"5000": 7}}
    limiter.reset_rate_limit("127.0.0.1", 5000)
    limiter.reset_rate_limit("127.0.0.1", 5000)
    assert limits(sim_state) == {}
    assert not list(sim_state.glob("*.tmp*"))


@pytest.mark.parametrize("args", [("127.0.0.1", 65536, 1), ("127.0.0.1", -1, 1), ("127.0.0.1", 1, -1),
                                  ("127.0.0.1", 1, 2**32), ("127.0.0.1", 1.0, 1), (None, 1, 1)])
def test_bad_arguments_never_reach_the_runtime(kz, sim_state, args):
    with pytest.raises(TypeError):
        kz.NetworkRateLimiter.set_rate_limit(*args)
    assert limits(sim_state) == {}


@pytest.mark.parametrize("text, status", [
    ("127.0.0.1; touch /tmp/kelzort-pwned", 2),
    ("$(reboot)", 2),
    ("lo", 2),
    ("203.0.113.77", 61),
    # inet_pton stops at a NUL: what follows must not ride along into the state file.
    ("127.0.0.1\x00", 2),
    (b"127.0.0.1\x00\xff", 2),
])
def test_interface_text_is_only_looked_up(kz, sim_state, text, status, tmp_path):
    for call in (lambda: kz.NetworkRateLimiter.set_rate_limit(text, 1, 1),
                 lambda: kz.NetworkRateLimiter.reset_rate_limit(text, 1),
                 lambda: kz.NetworkRateLimiter.get_interface_name(text)):
        with pytest.raises(kz.KelzoRTStatusException, match=f"^{status}$"):
            call()
    assert limits(sim_state) == {}


@pytest.mark.parametrize("content", ["{not json", "[1, 2]", "{\"127.0.0.1\": " + " " * (16 << 20) + "{}}"],
                         ids=["not JSON", "not an object", "too large"])
def test_damaged_state_file_is_replaced(kz, sim_state, content):
    sim_state.mkdir(parents=True)
    (sim_state / "rate_limits.json").write_text(content)
    kz.NetworkRateLimiter.set_rate_limit("127.0.0.1", 9, 10)
    assert limits(sim_state) == {"127.0.0.1": {"9": 10}}


def test_state_file_that_is_a_fifo_is_refused_at_once(kz, sim_state):
    sim_state.mkdir(parents=True)
    os.mkfifo(sim_state / "rate_limits.json")
    with pytest.raises(kz.KelzoRTStatusException, match="^13$"):
        kz.NetworkRateLimiter.set_rate_limit("127.0.0.1", 9, 10)


def test_temporaries_of_a_killed_write_are_removed_under_the_lock(kz, sim_state):
    sim_state.mkdir(parents=True)
    stale = sim_state / ".rate_limits.json.tmp-AbCd1234"
    others = [sim_state / ".other.json.tmp-AbCd1234", sim_state / ".rate_limits.json.tmp-short"]
    for path in [stale, *others]:
        path.write_text("{")
    kz.NetworkRateLimiter.set_rate_limit("127.0.0.1", 9, 10)
    assert not stale.exists()
    assert all(path.exists() for path in others)


def test_no_instances(kz):
    with pytest.raises(TypeError):
        kz.NetworkRateLimiter()
