"""Relaxed configuration text and the search for the configuration file,
observed through --showcfg --mono (read the configuration, then stop)."""
import os
import subprocess

import pytest

from conftest import BIN

BIN = os.path.abspath(BIN)
VALID = "{\n  # nothing configured\n}\n"
BROKEN = "{\n  \"user\": \"u\"\n  \"group\": \"g\"\n}\n"  # a missing comma in line 3


def valtorin(args, argv0=None, env=None, cwd=None, home=None):
    """Runs the program; `home` None leaves HOME unset."""
    env = dict(env or {"PATH": os.environ.get("PATH", "/usr/bin:/bin")})
    if home is not None:
        env["HOME"] = str(home)
    return subprocess.run([argv0 or BIN] + list(args), executable=BIN if argv0 else None,
                          env=env, cwd=cwd, capture_output=True, timeout=20)


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return path


def aborted_read(path, line, file):
    return (b"ABORTED: Failed to read configuration file: %s.\n"
            b"         Error: Invalid quotatine mark (\") in line %d of file %s.\n"
            % (str(path).encode(), line, str(file).encode()))


NOT_FOUND = b"ABORTED: Cannot find configuration file.\n"


@pytest.fixture
def beside(tmp_path):
    """A directory holding a link to the built program; returns the link."""
    link = tmp_path / "opt" / "valtorin"
    link.parent.mkdir()
    link.symlink_to(BIN)
    return link


def test_syntax_error_in_included_file_names_it(tmp_path):
    top = write(tmp_path / "app.json", "# tunnels\n{\n  \"tunnels\": [\n%conf/t.json\n  ]\n}\n")
    included = write(tmp_path / "conf" / "t.json",
                     "// first tunnel\n{ \"listen\": { \"port\": 1 } },\n"
                     "{ \"listen\": { \"port\": 2 },\n  \"connect\": { \"port\": 3 }\n"
                     "  \"x\": 1 }\n")
    r = valtorin(["--showcfg", "--mono", "--config", str(top)], home=tmp_path)
    assert r.returncode == 3
    assert r.stderr == aborted_read(top, 5, included)


def test_relative_config_from_another_directory(tmp_path):
    write(tmp_path / "etc" / "app.json", VALID)
    write(tmp_path / "etc" / "bad.json", BROKEN)
    r = valtorin(["--showcfg", "--mono", "--config", "etc/app.json"], cwd=tmp_path,
                 home=tmp_path / "nowhere")
    assert (r.returncode, r.stderr) == (0, b"")
    # The file is read through its absolute, cleaned form, which both the
    # status line and the checker name.
    r = valtorin(["--showcfg", "--mono", "--config", "./etc/../etc/bad.json"], cwd=tmp_path)
    absolute = tmp_path / "etc" / "bad.json"
    assert r.returncode == 3
    assert r.stderr == aborted_read(absolute, 3, absolute)


def test_config_naming_a_directory(tmp_path):
    r = valtorin(["--showcfg", "--mono", "--config", str(tmp_path)], home=tmp_path)
    assert r.returncode == 3
    assert r.stderr == (b"ABORTED: Failed to read configuration file: %s.\n"
                        b"         Error: %s isn't a file.\n" % ((str(tmp_path).encode(),) * 2))


@pytest.mark.parametrize("config_args", [[], ["--config="]])
def test_home_file_comes_first(tmp_path, beside, config_args):
    home = tmp_path / "home"
    write(home / "valtorin.json", VALID)
    write(beside.parent / "valtorin.json", BROKEN)
    r = valtorin(["--showcfg", "--mono"] + config_args, argv0=str(beside), home=home)
    assert (r.returncode, r.stderr) == (0, b"")
    # A home file that does not decode stops the search there.
    write(home / "valtorin.json", BROKEN)
    write(beside.parent / "valtorin.json", VALID)
    r = valtorin(["--showcfg", "--mono"] + config_args, argv0=str(beside), home=home)
    assert r.returncode == 3
    assert r.stderr == aborted_read(home / "valtorin.json", 3, home / "valtorin.json")


def test_file_beside_program_found_along_path(tmp_path, beside):
    home = tmp_path / "home"
    home.mkdir()
    target = write(beside.parent / "valtorin.json", BROKEN)  # broken, to see it is read
    env = {"PATH": "%s:/usr/bin:/bin" % beside.parent}
    r = valtorin(["--showcfg", "--mono"], argv0="valtorin", env=env, home=home)
    assert r.returncode == 3
    assert r.stderr == aborted_read(target, 3, target)
    target.write_text(VALID)
    r = valtorin(["--showcfg", "--mono"], argv0="valtorin", env=env, home=home)
    assert (r.returncode, r.stderr) == (0, b"")


def test_home_file_with_missing_include_counts_as_absent(tmp_path, beside):
    home = tmp_path / "home"
    write(home / "valtorin.json", "{\n\"tunnels\": [\n%tunnels/all.json\n]}\n")
    r = valtorin(["--showcfg", "--mono"], argv0=str(beside), home=home)
    assert (r.returncode, r.stderr) == (2, NOT_FOUND)
    write(beside.parent / "valtorin.json", VALID)
    r = valtorin(["--showcfg", "--mono"], argv0=str(beside), home=home)
    assert (r.returncode, r.stderr) == (0, b"")


def stand_in_getent(tmp_path, body):
    bin_dir = tmp_path / "bin"
    script = write(bin_dir / "getent", "#!/bin/sh\n" + body + "\n")
    script.chmod(0o755)
    return {"PATH": "%s:/usr/bin:/bin" % bin_dir}


def test_home_unset_uses_user_database(tmp_path, beside):
    home = tmp_path / "db-home"
    write(home / "valtorin.json", BROKEN)
    env = stand_in_getent(tmp_path, "echo 'u:x:1:1:User:%s:/bin/sh'" % home)
    r = valtorin(["--showcfg", "--mono"], argv0=str(beside), env=env)
    assert r.returncode == 3
    assert r.stderr == aborted_read(home / "valtorin.json", 3, home / "valtorin.json")


def test_home_unset_empty_home_field_means_current_directory(tmp_path, beside):
    write(tmp_path / "work" / "valtorin.json", BROKEN)
    env = stand_in_getent(tmp_path, "echo 'u:x:1:1:User::/bin/sh'")
    r = valtorin(["--showcfg", "--mono"], argv0=str(beside), env=env, cwd=tmp_path / "work")
    assert r.returncode == 3
    assert r.stderr == aborted_read("valtorin.json", 3, "valtorin.json")


def test_both_lookups_failing_warn_then_abort(tmp_path):
    env = stand_in_getent(tmp_path, "exit 2")
    r = valtorin(["--showcfg", "--mono"], argv0="valtorin-nowhere", env=env)
    assert r.returncode == 2
    assert r.stderr == (
        b"WARNING: Failed to fetch home path.\n"
        b"         Error: getent passwd %d: exit status 2.\n"
        b"WARNING: Failed to fetch executable path.\n"
        b"         Error: exec: \"valtorin-nowhere\": executable file not found in $PATH.\n"
        % os.getuid() + NOT_FOUND)
