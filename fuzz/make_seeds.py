#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Seeds come from the tests' fixtures and the example configuration, laid out
as each target reads its input. Run it again after changing a fixture; the
key-pair seeds are made once with `openssl` (throw-away keys, pass phrase
"fuzz") and kept, so that the corpus does not change on every run."""
import json
import os
import re
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")


def read(*parts):
    with open(os.path.join(ROOT, *parts), "rb") as f:
        return f.read()


def write(target, name, data):
    os.makedirs(os.path.join(CORPUS, target), exist_ok=True)
    with open(os.path.join(CORPUS, target, name), "wb") as f:
        f.write(data)


def strip_relaxed(text):
    """The fixture's relaxed JSON as plain JSON (it has comments only)."""
    return b"\n".join(l for l in text.split(b"\n")
                      if not l.strip().startswith((b"#", b"//")))


SHOWCFG = read("tests", "data", "showcfg", "valtorin.json")
EXAMPLE = read("examples", "plain.json")
CONTINUED = (b'{\n    "custom": "minversion: tls1.2; \\\n'
             b'               maxversion: tls1.3; \\\n'
             b'               nextprotos: h2"\n}')


def preprocess():
    t = "fuzz_preprocess"
    write(t, "showcfg", SHOWCFG)
    write(t, "example", EXAMPLE)
    write(t, "continued", CONTINUED)
    write(t, "continued_crlf", CONTINUED.replace(b"\n", b"\r\n") + b"\r\n")
    write(t, "lone_strings", b'[\n  "one  \\\n   two  \\\n   three"\n]\n')
    write(t, "last_line_continued", b'[\n  "abc \\')
    write(t, "short_closing_line", b'{"k": "abc \\\n\n}')
    write(t, "missing_comma", b'{\n  "a": 1\n  "b": 2\n}')
    write(t, "null_then_brace", b'{\n  "ca": null\n}')
    # Includes: a.json, sub/b.json (which includes c.json beside it), cycles.
    write(t, "include_chain",
          b'# tunnels\n{\n  "user": "nobody",\n  "tunnels": [\n%a.json\n  ]\n}\n\0'
          b'{ "listen": { "port": 8443 }, "connect": { "port": 80 } },\n%sub/b.json\\\0'
          b'%c.json\n\0{ "listen": { "port": 1 } }\n')
    write(t, "include_cycle", b'[\n%a.json\n]\0%sub/b.json\n\0%../a.json\n\0')
    write(t, "include_self", b'%sub/c.json\n\0\0\0%c.json\n')
    write(t, "include_dir", b'%\n\0\0\0')


def config():
    t = "fuzz_config"
    plain = strip_relaxed(SHOWCFG)
    write(t, "showcfg", plain)
    write(t, "example", strip_relaxed(EXAMPLE))
    compact = json.dumps(json.loads(plain)).encode()
    write(t, "showcfg_compact", compact)
    write(t, "null", b"null")
    write(t, "case_folded_keys", b'{"TUNNELS": [{"Listen": {"Port": 1, "port": 2}}], "user": null}')
    write(t, "absent_and_empty_lists", b'{"tunnels": [{"listen": {"certs": [], "ca": null}}]}')
    write(t, "escapes", b'{"user": "a<b>&c\\u0000\\u2028\\"\\\\", "group": "\\ud83d\\ude00"}')
    write(t, "int_edges", b'{"tunnels": [{"listen": {"port": -2147483648}, '
                          b'"connect": {"port": 2147483647, "timeout": 0, "tls": true}}]}')


def render():
    t = "fuzz_render"
    # Layout: key colour "\|" suffix "\|" text, then two bytes of width and
    # two of indent, which the target takes from the end.
    ints = b"\x00\x78\x00\x16"
    mono = strip_relaxed(SHOWCFG)
    indented = json.dumps(json.loads(mono), indent=4, ensure_ascii=False).encode()
    write(t, "showcfg", b"\\|\\|" + indented + ints)
    write(t, "showcfg_colour", b"38;5;1\\|+\\|" + indented + ints)
    write(t, "escapes", b"\\|\\|" + b'    "a": "x\\u003cy\\u003e\\u0026z\\\\u0026\\u003C",' + ints)
    write(t, "linefeeds", b"\\|\\|" + b'{\n    "custom": "minVersion: tls1.2;\\nnextProtos: h2\\n",\n'
          b'    "ca": [\n        "a\\nb"\n    ]\n}' + ints)
    write(t, "comments_brackets", b"\\|\\|" + b"# c\n// d\n{\n[\n],\n},\n    \"k\": [],\n" + ints)
    write(t, "small_width", b"\\|\\|" + b'    "k": "' + b"x" * 300 + b'"' + b"\x00\x02\x00\x20")


def options():
    t = "fuzz_options"
    cases = [
        [b"--showcfg", b"--mono", b"--passphrase", b"-config", b"/etc/x.json"],
        [b"--version", b"--help=0"],
        [b"-daemon", b"--config=valtorin-1", b"--show-pid", b"--mono=false"],
        [b"--config"],
        [b"--config", b"--mono"],
        [b"--bogus"],
        [b"--=x"],
        [b"-h"],
        [b"--help=yes"],
        [b"file", b"--showcfg"],
        [b"--", b"--showcfg"],
        [b"-"],
        [b"---x"],
    ]
    for i, args in enumerate(cases):
        write(t, "args%02d" % i, b"\0".join(args))


def keypair():
    t = "fuzz_keypair"
    with tempfile.TemporaryDirectory() as d:
        def ssl(*args, data=None):
            return subprocess.run(["openssl"] + list(args), cwd=d, input=data, check=True,
                                  capture_output=True).stdout

        ssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "ec.key")
        ssl("req", "-new", "-x509", "-key", "ec.key", "-subj", "/CN=fuzz", "-days", "3650",
            "-out", "ec.crt")
        cert = read_tmp(d, "ec.crt")
        plain = read_tmp(d, "ec.key")
        write(t, "ec_plain", b"\\|" + cert + b"\\|" + plain)
        write(t, "ec_plain_text_before", b"\\|" + cert + b"\\|note\n" + plain)
        # Legacy (DEK-Info) encryption; DES-CBC is left to mutation, as this
        # OpenSSL no longer writes it.
        for cipher in ("aes128", "aes192", "aes256", "des3"):
            enc = ssl("ec", "-in", "ec.key", "-" + cipher, "-passout", "pass:fuzz")
            write(t, "ec_" + cipher, b"fuzz\\|" + cert + b"\\|" + enc)
            write(t, "ec_%s_wrong" % cipher, b"nope\\|" + cert + b"\\|" + enc)
        pkcs8 = ssl("pkcs8", "-topk8", "-nocrypt", "-in", "ec.key")
        write(t, "ec_pkcs8", b"\\|" + cert + b"\\|" + pkcs8)
        params = ssl("ecparam", "-name", "prime256v1")
        write(t, "ec_params_first", b"\\|" + cert + b"\\|" + params + plain)
        write(t, "dek_bad_iv", b"x\\|" + cert + b"\\|-----BEGIN EC PRIVATE KEY-----\n"
              b"Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00zz\n\nAAAA\n"
              b"-----END EC PRIVATE KEY-----\n")


def custom():
    t = "fuzz_custom"
    texts = [
        b"minVersion: tls1.2; maxVersion: tls1.3; nextProtos: h2, http/1.1",
        b"MINVERSION: TLS1.2;;  ; minVersion tls1.2",
        b"cipherSuites: ECDHE_RSA-AES_128_GCM_SHA256, ecdhe_ecdsa-chacha20_poly1305_sha256,"
        b" rsa-rc4_128_sha, rsa-3des_ede_cbc_sha",
        b"curvePreferences: X25519, p256, p384, p521",
        b"sessionTicketsDisabled: true; dynamicRecordSizingDisabled: false",
        b"minVersion: tls1.3; maxVersion: tls1.2",
        b"minVersion: ssl3.0; maxVersion: tls1.0",
        b"nextProtos: ; cipherSuites: rsa-aes_128_cbc_sha,",
        b": x",
        b"minVersion: tls1.2: x",
        b"curvePreferences: X25519, P-256",
    ]
    for i, text in enumerate(texts):
        write(t, "text%02d" % i, text)


def read_tmp(d, name):
    with open(os.path.join(d, name), "rb") as f:
        return f.read()


if __name__ == "__main__":
    preprocess()
    config()
    render()
    options()
    custom()
    if not os.path.isdir(os.path.join(CORPUS, "fuzz_keypair")):
        keypair()
