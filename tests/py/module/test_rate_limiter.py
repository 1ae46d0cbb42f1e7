import json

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
])
def test_interface_text_is_only_looked_up(kz, sim_state, text, status, tmp_path):
    for call in (lambda: kz.NetworkRateLimiter.set_rate_limit(text, 1, 1),
                 lambda: kz.NetworkRateLimiter.reset_rate_limit(text, 1),
                 lambda: kz.NetworkRateLimiter.get_interface_name(text)):
        with pytest.raises(kz.KelzoRTStatusException, match=f"^{status}$"):
            call()
    assert limits(sim_state) == {}


def test_damaged_state_file_is_replaced(kz, sim_state):
    sim_state.mkdir(parents=True)
    (sim_state / "rate_limits.json").write_text("{not json")
    kz.NetworkRateLimiter.set_rate_limit("127.0.0.1", 9, 10)
    assert limits(sim_state) == {"127.0.0.1": {"9": 10}}


def test_no_instances(kz):
    with pytest.raises(TypeError):
        kz.NetworkRateLimiter()
