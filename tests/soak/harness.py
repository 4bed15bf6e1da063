"""Shared pieces of the soak run and the quick fault tests: a throw-away
certificate, loopback backends (echo, stalling) on threads, a serving
valtorin process with its descriptor, memory and CPU readings, and the
three fault checks (descriptor exhaustion, stalled backend, silent
handshake). Python standard library only; loopback only."""
import json
import os
import resource
import signal
import socket
import ssl
import subprocess
import threading
import time

PAGE = os.sysconf("SC_PAGE_SIZE")
TICKS = os.sysconf("SC_CLK_TCK")


def make_cert(d):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-days", "1", "-subj", "/CN=localhost",
                    "-keyout", str(d / "key.pem"), "-out", str(d / "cert.pem")],
                   check=True, capture_output=True, timeout=60)
    return {"cert": str(d / "cert.pem"), "key": str(d / "key.pem")}


def client_tls():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, timeout=10.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.02)
    return False


class Backend:
    """A loopback server on a thread per connection. `mode` "echo" returns
    every byte; "stall" accepts and then never reads."""

    def __init__(self, mode="echo"):
        self.mode = mode
        self.srv = socket.socket()
        self.srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.srv.bind(("127.0.0.1", 0))
        self.srv.listen(1024)
        self.port = self.srv.getsockname()[1]
        self.held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                c, _ = self.srv.accept()
            except OSError:
                return
            if self.mode == "stall":
                self.held.append(c)
            else:
                threading.Thread(target=self._echo, args=(c,), daemon=True).start()

    @staticmethod
    def _echo(c):
        try:
            with c:
                while data := c.recv(65536):
                    c.sendall(data)
        except OSError:
            pass

    def close(self):
        self.srv.close()
        for c in self.held:
            c.close()


class Valtorin:
    """valtorin --foreground --mono with the given tunnels."""

    def __init__(self, binary, workdir, tunnels):
        cfg = workdir / "soak.json"
        cfg.write_text(json.dumps({"tunnels": tunnels}))
        self.err_path = workdir / "valtorin.err"
        self.err = open(self.err_path, "wb")
        self.proc = subprocess.Popen([binary, "--foreground", "--mono", "--config", str(cfg)],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self.err, start_new_session=True)
        self.pid = self.proc.pid

    def fds(self):
        return len(os.listdir(f"/proc/{self.pid}/fd"))

    def rss_kib(self):
        with open(f"/proc/{self.pid}/statm") as f:
            return int(f.read().split()[1]) * PAGE // 1024

    def cpu_seconds(self):
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime

    def set_fd_limit(self, soft):
        hard = resource.prlimit(self.pid, resource.RLIMIT_NOFILE)[1]
        return resource.prlimit(self.pid, resource.RLIMIT_NOFILE, (soft, hard))

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.pid, signal.SIGKILL)
                self.proc.wait()
        self.err.close()
        return self.proc.returncode


def round_trip(port, payload=b"ping", tls=False, timeout=5.0):
    """Sends `payload` through the tunnel to an echo backend and returns the
    seconds until all of it came back."""
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as raw:
        s = client_tls().wrap_socket(raw, server_hostname="localhost") if tls else raw
        s.sendall(payload)
        got = b""
        while len(got) < len(payload):
            chunk = s.recv(65536)
            if not chunk:
                raise ConnectionError("closed after %d of %d bytes" % (len(got), len(payload)))
            got += chunk
        if got != payload:
            raise AssertionError("bytes changed on the way")
    return time.monotonic() - start


def check_fd_exhaustion(v, port, hold_seconds=2.0):
    """With its descriptor limit just above what it holds, the daemon is
    flooded with idle clients. It must not spin while accepts fail, and must
    serve again once the clients are gone. Returns a dict of readings."""
    old = v.set_fd_limit(v.fds() + 8)
    idle = []
    try:
        for _ in range(40):  # more than the limit leaves room for
            try:
                idle.append(socket.create_connection(("127.0.0.1", port), timeout=2))
            except OSError:
                break
        time.sleep(0.3)
        cpu0 = v.cpu_seconds()
        time.sleep(hold_seconds)
        busy = v.cpu_seconds() - cpu0
    finally:
        for s in idle:
            s.close()
        v.set_fd_limit(old[0])
    deadline = time.monotonic() + 10
    recovered = None
    while time.monotonic() < deadline:
        try:
            round_trip(port, timeout=2)
            recovered = True
            break
        except (OSError, ConnectionError):
            time.sleep(0.1)
    return {"cpu_while_exhausted": busy, "held": hold_seconds, "idle_clients": len(idle),
            "recovered": bool(recovered), "alive": v.alive()}


def check_stalled_backend(stall_port, echo_port, rounds=20):
    """Clients of a tunnel whose backend never reads fill every buffer on the
    way; meanwhile round trips through another tunnel must stay quick.
    Returns the slowest of those round trips in seconds."""
    stuck = []
    try:
        for _ in range(8):
            s = socket.create_connection(("127.0.0.1", stall_port), timeout=2)
            s.setblocking(False)
            try:
                while True:
                    s.send(b"x" * 65536)
            except (BlockingIOError, OSError):
                pass
            stuck.append(s)
        return max(round_trip(echo_port, os.urandom(4096)) for _ in range(rounds))
    finally:
        for s in stuck:
            s.close()


def check_silent_handshake(tls_port, silent=20, rounds=10):
    """Clients that connect to a TLS listener and never send a ClientHello
    (or stop half-way through one) must not hold up others. Returns the
    slowest TLS round trip made while they wait."""
    quiet = []
    try:
        for i in range(silent):
            s = socket.create_connection(("127.0.0.1", tls_port), timeout=2)
            if i % 2:
                s.sendall(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03")  # a torn ClientHello
            quiet.append(s)
        return max(round_trip(tls_port, os.urandom(2048), tls=True) for _ in range(rounds))
    finally:
        for s in quiet:
            s.close()
