"""Certificate loading through the real program: path rule, warnings, stop."""
import json
import os

from conftest import run


def tunnel(listen=None, connect=None):
    return {"listen": {"address": "127.0.0.1", "port": 1, **(listen or {})},
            "connect": {"address": "127.0.0.1", "port": 2, **(connect or {})}}


def write_config(path, tunnels):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps({"tunnels": tunnels}))


def lines(stderr):
    return stderr.decode().splitlines()


def test_relative_names_resolve_against_config_directory(tmp_path):
    write_config(tmp_path / "conf" / "tunnels.json", [tunnel(listen={
        "certs": [{"cert": "certs/a.pem", "key": "/nonexistent/x.pem"}],
        "ca": [" ../b.pem "]})])
    r = run(["--foreground", "--mono", "--config", "conf/tunnels.json"], cwd=tmp_path)
    assert r.returncode == 2
    out = lines(r.stderr)
    assert out[0] == "WARNING: Failed to read server certificate file: conf/certs/a.pem."
    assert out[1].startswith("         Error: open conf/certs/a.pem: No such file")
    assert out[2] == "WARNING: Failed to read server private key file: /nonexistent/x.pem."
    assert out[4] == "WARNING: Failed to load server certificate: certs/a.pem."
    assert out[6] == "WARNING: Failed to read CA certificate file: b.pem."
    assert out[-1] == "ABORTED: Failed read certiticate or private key files."
    assert r.stdout.endswith(b"\n\n")


def test_missing_names_ca_rule_and_first_faulty_tunnel_stops(tmp_path):
    (tmp_path / "notcert.pem").write_text("just text\n")
    write_config(tmp_path / "c.json", [
        tunnel(listen={"certs": [{"cert": " ", "key": ""}], "client-auth": " Required "}),
        tunnel(listen={"ca": ["never-read.pem"]}),
    ])
    r = run(["--foreground", "--mono", "--config", str(tmp_path / "c.json")])
    assert r.returncode == 2
    out = lines(r.stderr)
    name = "<127.0.0.1:1 -> 127.0.0.1:2>"
    assert out[0] == f"WARNING: The CA certificate is required to validate client certificates: 0:{name}."
    assert out[1] == f"WARNING: The server certificate file is required: 0:{name} - 0."
    assert out[2] == f"WARNING: The server private file is required: 0:{name} - 0."
    assert out[3] == "WARNING: Failed to load server certificate:  ."
    assert "never-read" not in r.stderr.decode()  # the second tunnel is not examined


def test_ca_file_without_certificate_and_plain_listen_cas_are_checked(tmp_path):
    (tmp_path / "notcert.pem").write_text("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")
    write_config(tmp_path / "c.json", [tunnel(listen={"ca": ["notcert.pem"], "client-auth": "request"},
                                              connect={"tls": False, "ca": ["ignored.pem"]})])
    r = run(["--foreground", "--mono", "--config", str(tmp_path / "c.json")])
    assert r.returncode == 2
    assert lines(r.stderr) == [
        f"WARNING: Falied to load CA certificate file: {tmp_path}/notcert.pem.",
        "ABORTED: Failed read certiticate or private key files."]
