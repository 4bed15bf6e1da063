"""Throw-away certificates for the end-to-end tests, made with openssl."""
import subprocess


def openssl(*args, cwd):
    subprocess.run(["openssl", *map(str, args)], cwd=cwd, check=True, capture_output=True,
                   timeout=60)


def make_pki(d):
    """A CA, a server certificate for localhost/127.0.0.1 and a client
    certificate, ECDSA P-256, in directory `d`."""
    d.mkdir(parents=True, exist_ok=True)
    openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "ca.key", cwd=d)
    openssl("req", "-x509", "-new", "-key", "ca.key", "-subj", "/CN=Test CA", "-days", "30",
            "-out", "ca.pem", cwd=d)
    for name, ext in [("server", "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                 "extendedKeyUsage=serverAuth\n"),
                      ("client", "extendedKeyUsage=clientAuth\n")]:
        (d / f"{name}.ext").write_text(ext)
        openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", f"{name}.key", cwd=d)
        openssl("req", "-new", "-key", f"{name}.key", "-subj", f"/CN={name}", "-out",
                f"{name}.csr", cwd=d)
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-days", "30", "-extfile", f"{name}.ext", "-out",
                f"{name}.pem", cwd=d)
    return d


def decrypts(d, name, passphrase):
    r = subprocess.run(["openssl", "pkey", "-in", name, "-passin", f"pass:{passphrase}",
                        "-noout"], cwd=d, capture_output=True, timeout=30)
    return r.returncode == 0, r.stderr.decode()


def encrypt_key(d, src, dst, passphrase, cipher="aes256", wrong=()):
    """`src` encrypted the legacy PEM way into `dst`. A wrong pass phrase
    yields valid padding about once in 256 keys; such keys are made again so
    that every phrase in `wrong` fails exactly as a wrong pass phrase."""
    extra = ["-provider", "legacy", "-provider", "default"] if cipher == "des" else []
    for _ in range(20):
        openssl("pkey", "-in", src, "-traditional", f"-{cipher}", "-passout",
                f"pass:{passphrase}", "-out", dst, *extra, cwd=d)
        if all("bad decrypt" in decrypts(d, dst, w)[1] for w in wrong):
            return d / dst
    raise AssertionError("could not make a key that refuses the wrong pass phrases")


def _leaf(d, name, subject, ext, issuer=None):
    """An ECDSA P-256 certificate `name`.pem with key `name`.key, signed by
    `issuer` (a base name) or self-signed when `issuer` is None."""
    (d / f"{name}.ext").write_text(ext)
    openssl("ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", f"{name}.key", cwd=d)
    if issuer is None:
        openssl("req", "-x509", "-new", "-key", f"{name}.key", "-subj", subject, "-days", "30",
                "-extensions", "v3", "-config", _req_config(d, ext), "-out", f"{name}.pem",
                cwd=d)
        return
    openssl("req", "-new", "-key", f"{name}.key", "-subj", subject, "-out", f"{name}.csr", cwd=d)
    openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{issuer}.pem", "-CAkey",
            f"{issuer}.key", "-CAcreateserial", "-days", "30", "-extfile", f"{name}.ext",
            "-out", f"{name}.pem", cwd=d)


def _req_config(d, ext):
    conf = d / "selfsigned.cnf"
    conf.write_text("[req]\ndistinguished_name=dn\n[dn]\n[v3]\n" + ext)
    return conf.name


def make_wide_pki(d):
    """make_pki plus the odd certificates the TLS tests need:
    srvonly    CA-signed, serverAuth only (no clientAuth)
    stranger   self-signed client certificate nobody trusts
    selfclient self-signed client certificate meant to be pinned
    stranger_with_pinned  stranger's certificate with selfclient's appended
    inter      intermediate CA under the CA; leafint a client under it,
               leafint_chain.pem its certificate followed by inter's
    other      CA-signed server certificate for other.test
    selfserver self-signed server certificate for localhost/127.0.0.1"""
    make_pki(d)
    client = "extendedKeyUsage=clientAuth\n"
    server = "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"
    _leaf(d, "srvonly", "/CN=srvonly", "extendedKeyUsage=serverAuth\n", "ca")
    _leaf(d, "stranger", "/CN=stranger", client)
    _leaf(d, "selfclient", "/CN=selfclient", client)
    _leaf(d, "inter", "/CN=Test Intermediate",
          "basicConstraints=critical,CA:true\nkeyUsage=keyCertSign,cRLSign\n", "ca")
    _leaf(d, "leafint", "/CN=leafint", client, "inter")
    _leaf(d, "other", "/CN=other.test",
          "subjectAltName=DNS:other.test\nextendedKeyUsage=serverAuth\n", "ca")
    _leaf(d, "selfserver", "/CN=localhost", server)
    (d / "stranger_with_pinned.pem").write_text(
        (d / "stranger.pem").read_text() + (d / "selfclient.pem").read_text())
    (d / "leafint_chain.pem").write_text(
        (d / "leafint.pem").read_text() + (d / "inter.pem").read_text())
    return d


_shared = {}


def shared_wide_pki(tmp_path_factory):
    """One make_wide_pki per test session, whichever module asks first."""
    if "wide" not in _shared:
        _shared["wide"] = make_wide_pki(tmp_path_factory.mktemp("widepki"))
    return _shared["wide"]
