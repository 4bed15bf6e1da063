"""Command line, screens and exit codes of the real program."""
import pytest

from conftest import run


def test_version_mono_exact():
    r = run(["--version", "--mono"])
    assert r.returncode == 0
    assert r.stdout == b"\nValtorin (version 1.1, build 6137)\n\n\n"
    assert r.stderr == b""


OPTION_LIST_TAIL = (
    b"  -config string\n    \tSpecify a configuration file.\n"
    b"  -daemon\n    \tCreate fork process with configured user and group (internal used).\n"
    b"  -foreground\n    \tRunning in the foreground, don't create fork process.\n"
    b"  -help\n    \tDisplay the usage.\n"
    b"  -mono\n    \tDisable to colorize the output.\n"
    b"  -passphrase\n    \tWhether to display pass phrase when displaying configuration.\n"
    b"  -show-pid\n    \tShow process ID.\n"
    b"  -showcfg\n    \tShow current configuration.\n"
    b"  -version\n    \tDisplay version information.\n")


@pytest.mark.parametrize("args,code,first", [
    (["--nope"], 2, b"flag provided but not defined: -nope\n"),
    (["--config"], 2, b"flag needs an argument: -config\n"),
    (["---x"], 2, b"bad flag syntax: ---x\n"),
    (["--mono=maybe"], 2, b'invalid boolean value "maybe" for -mono: parse error\n'),
    (["-h"], 0, b""),
])
def test_parser_failures(args, code, first):
    r = run(args)
    assert r.returncode == code
    assert r.stdout == b""
    assert r.stderr.startswith(first)
    assert r.stderr.endswith(OPTION_LIST_TAIL)


def test_modes_exclusive():
    r = run(["--version", "--help", "--mono"])
    assert r.returncode == 1
    assert r.stdout == b"\n"
    assert r.stderr == (b"ABORTED: Option --foreground, --daemon, --showcfg, --help, "
                        b"and --version are mutually exclusive.\n")


def test_switch_set_off_does_not_count():
    r = run(["-help=0", "--version", "-mono=true"])
    assert r.returncode == 0
    assert r.stdout == b"\nValtorin (version 1.1, build 6137)\n\n\n"


def test_help_banner_mono_usage_colour():
    r = run(["--help", "--mono"])
    assert r.returncode == 0
    assert r.stdout.startswith(b"\nValtorin (version 1.1, build 6137)\n\n\033[1mUsage:\033[0m\n\n")
    assert r.stdout.endswith(b"     Disable to colorize the output.\n\n\n")


def test_non_option_ends_options(tmp_path):
    # "x" ends the options, so --showcfg is ignored and the run is normal mode.
    r = run(["--mono", "--config", str(tmp_path / "missing.json"), "x", "--showcfg"])
    assert r.returncode == 3
    assert b"ABORTED: Failed to read configuration file: " in r.stderr
