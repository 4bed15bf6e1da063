"""The --showcfg display of a realistic configuration, plain and coloured,
compared byte for byte with the expected files in tests/data/showcfg."""
import os

import pytest

from conftest import run

DATA = os.path.join(os.path.dirname(__file__), "..", "data", "showcfg")


def expected(name):
    with open(os.path.join(DATA, name), "rb") as f:
        return f.read()


def display_part(stdout, header):
    """The display written between the banner and the closing line feed."""
    start = stdout.index(header)
    assert stdout[:start].endswith(b"\n\n"), "banner and its line feed come first"
    assert stdout.endswith(b"\n")
    return stdout[start:-1]


@pytest.mark.parametrize("args,header,fixture", [
    (["--mono"], b"Configuration file: ", "mono.out"),
    (["--mono", "--passphrase"], b"Configuration file: ", "mono_passphrase.out"),
    ([], b"\033[1;1mConfiguration file: ", "color.out"),
])
def test_realistic_configuration(args, header, fixture):
    # Run beside the file so that the header shows the path as typed.
    r = run(["--showcfg", "--config", "valtorin.json"] + args, cwd=DATA)
    assert r.returncode == 0, r.stderr
    assert r.stderr == b""
    shown = display_part(r.stdout, header)
    assert shown == expected(fixture)
    # Inline PEM members of the file never reach the screen.
    assert b"notshown" not in shown and b"_pem" not in shown


def test_minimal_configuration_mono(tmp_path):
    # No "tunnels" stays null; a tunnel without certs or ca shows four [].
    cfg = tmp_path / "v.json"
    cfg.write_text('{"user": "u"}')
    r = run(["--showcfg", "--mono", "--config", str(cfg)])
    assert r.returncode == 0, r.stderr
    assert display_part(r.stdout, b"Configuration file: ") == (
        b"Configuration file: " + str(cfg).encode() + b"\n"
        b'{\n    "user": "u",\n    "group": "",\n    "tunnels": null\n}\n')

    cfg.write_text('{"tunnels": [{"listen": {"port": 1, "certs": null}, "connect": {}}]}')
    r = run(["--showcfg", "--mono", "--config", str(cfg)])
    assert r.returncode == 0, r.stderr
    shown = display_part(r.stdout, b"Configuration file: ")
    assert shown.count(b'"certs": [],') == 2 and shown.count(b'"ca": [],') == 2
