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
