def test_version_flag(cli):
    r = cli("-v")
    assert r.returncode == 0
    assert r.stdout.strip() == "KelzoRT-CLI version 4.19.0"
