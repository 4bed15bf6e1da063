"""What a tunnel's TLS configuration may hold, end to end: invalid custom
settings stop the program before it serves, and keys encrypted the legacy
PEM way serve on both sides with the pass phrase stored in the file."""
import json
import ssl
import subprocess

import pytest

from conftest import BIN, free_port
from pki import encrypt_key, shared_wide_pki
from test_tls_backend import exchange, tls_backend, tls_connect
from test_tls_listener import pair, plain_connect, start, talk, tls_listen
from test_tunnel_plain import Backend, echo


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return shared_wide_pki(tmp_path_factory)


# side, custom text, the settings error after "Error: "
INVALID = [
    ("listen", "minVersion: tls1", 'Invalid custom setting: "minVersion: tls1"'),
    ("listen", "maxVersion:  TLS 1.2 ", 'Invalid custom setting: "maxVersion: TLS 1.2"'),
    ("listen", "minVersion: tls1.2: x", 'Invalid custom setting: "minVersion: tls1.2: x"'),
    ("listen", "nextProtos: h2; cipherSuites: ecdhe_rsa-aes_128_gcm_sha256,",
     'Invalid custom setting: "cipherSuites: "'),
    ("listen", "curvePreferences: X25519, P-256",
     'Invalid custom setting: "CurvePreferences: P-256"'),
    ("listen", "sessionTicketsDisabled: True",
     'Invalid custom setting: "SessionTicketsDisabled: True"'),
    ("listen", "dynamicRecordSizingDisabled: yes",
     'Invalid custom setting: "DynamicRecordSizingDisabled: yes"'),
    ("listen", "Bogus: 1", 'Unknown custom setting: "bogus"'),
    ("listen", ": tls1.2", 'Unknown custom setting: ""'),
    ("connect", "curvePreferences: p384, brainpool",
     'Invalid custom setting: "CurvePreferences: brainpool"'),
    ("connect", "cipherSuites: rsa-aes_128_cbc_sha, TLS_AES_128_GCM_SHA256",
     'Invalid custom setting: "cipherSuites: tls_aes_128_gcm_sha256"'),
    ("connect", "minVersion tls1.2; Unknown: x", 'Unknown custom setting: "unknown"'),
    # Both sides invalid: the connect side is checked before the listener.
    ("both", "Bogus: 1", 'Unknown custom setting: "bogus"'),
]


@pytest.mark.parametrize("side,text,error", INVALID)
def test_invalid_custom_settings_stop_the_program(tmp_path, pki, side, text, error):
    listen_port, connect_port = free_port(), free_port()
    tunnel = {"listen": tls_listen(pki, listen_port), "connect": tls_connect(connect_port)}
    if side in ("listen", "both"):
        tunnel["listen"]["custom"] = text
    if side in ("connect", "both"):
        tunnel["connect"]["custom"] = text
    if side == "connect":  # a plain listener is no excuse
        del tunnel["listen"]["certs"]
    cfg = tmp_path / "valtorin.json"
    cfg.write_text(json.dumps({"tunnels": [tunnel]}))
    r = subprocess.run([BIN, "--foreground", "--mono", "--config", str(cfg)],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
    assert r.returncode == 2, r.stderr
    # The start report may come before the abort; whether it may also come
    # after it is the next test's concern.
    err = r.stderr.replace(b"SUCCESS: Start successfully.\n", b"").decode()
    which = "listen" if side == "listen" else "connect"
    assert err == ("ABORTED: Tunnel <127.0.0.1:%d -> 127.0.0.1:%d> %s settings is invalid.\n"
                   "         Error: %s.\n" % (listen_port, connect_port, which, error))


def test_nothing_is_reported_after_an_abort(tmp_path, pki):
    # The connect side is checked as soon as the tunnel task starts, so its
    # abort races the main thread's start report. Whichever wins, the ABORTED
    # line must be the last status line: it ends the process at once.
    tunnel = {"listen": {"address": "127.0.0.1", "port": free_port()},
              "connect": tls_connect(free_port(), custom="Bogus: 1")}
    cfg = tmp_path / "valtorin.json"
    cfg.write_text(json.dumps({"tunnels": [tunnel]}))
    tails = set()
    for _ in range(30):
        r = subprocess.run([BIN, "--foreground", "--mono", "--config", str(cfg)],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
        assert r.returncode == 2
        tails.add(r.stderr.splitlines()[-1])
    assert tails == {b'         Error: Unknown custom setting: "bogus".'}


def test_custom_texts_of_plain_sides_are_never_read(tmp_path, daemons, pki):
    backend = Backend(echo)
    port = free_port()
    d = start(tmp_path, daemons, [{
        "listen": {"address": "127.0.0.1", "port": port, "custom": "Bogus: 1"},
        "connect": dict(plain_connect(backend.port), tls=False, custom="Bogus: 1")}])
    assert exchange(port) == b"hello backend"
    code, _, err = d.stop()
    assert (code, err) == (0, b"SUCCESS: Start successfully.\n")


CIPHERS = {"des": "DES-CBC", "des3": "DES-EDE3-CBC", "aes128": "AES-128-CBC",
           "aes192": "AES-192-CBC", "aes256": "AES-256-CBC"}


@pytest.mark.parametrize("cipher", CIPHERS)
def test_encrypted_keys_serve_both_sides(tmp_path, daemons, pki, cipher):
    phrase = "phrase for " + cipher
    keys = tmp_path / "keys"
    keys.mkdir()
    for name in ("server", "client"):
        (keys / f"{name}.pem").write_bytes((pki / f"{name}.pem").read_bytes())
        encrypt_key(pki, f"{name}.key", keys / f"{name}.key", phrase, cipher=cipher)
        assert "DEK-Info: %s," % CIPHERS[cipher] in (keys / f"{name}.key").read_text()
    echo_backend = Backend(echo)
    demanding = tls_backend(pki, "server", client_ca="ca")
    listen_port, relay_port = free_port(), free_port()
    d = start(tmp_path, daemons, [
        {"listen": tls_listen(keys, listen_port, certs=[pair(keys, "server", passphrase=phrase)]),
         "connect": plain_connect(echo_backend.port)},
        {"listen": {"address": "127.0.0.1", "port": relay_port},
         "connect": tls_connect(demanding.port, **{
             "server-name": "localhost", "ca": [str(pki / "ca.pem")],
             "certs": [pair(keys, "client", passphrase=phrase)]})}])
    verifying = ssl.create_default_context(cafile=str(pki / "ca.pem"))
    assert talk(listen_port, verifying, server_hostname="localhost") is not None
    assert exchange(relay_port, b"", echoed=False) == b"CN=client\n"
    code, _, err = d.stop()
    # Neither a prompt nor a warning: the stored phrase did it.
    assert (code, err) == (0, b"SUCCESS: Start successfully.\n")
