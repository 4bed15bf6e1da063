"""Plain tunnels end to end: the real program in --foreground --mono with a
JSON configuration, real peers on loopback."""
import json
import os
import resource
import signal
import socket
import struct
import threading
import time

import pytest

from conftest import free_port, run, wait_port

BANNER = b"\nValtorin (version 1.1, build 6137)\n\n"


def tunnel(listen_port, connect_port, listen="127.0.0.1", connect="127.0.0.1", timeout=0):
    return {"listen": {"address": listen, "port": listen_port},
            "connect": {"address": connect, "port": connect_port, "timeout": timeout}}


def name(t):
    return "<%s:%d -> %s:%d>" % (t["listen"]["address"], t["listen"]["port"],
                                 t["connect"]["address"], t["connect"]["port"])


@pytest.fixture
def serve(tmp_path, daemons):
    """Starts the program on the given tunnels; waits for the first listener."""
    def start(tunnels, extra=(), wait=True, **kw):
        cfg = tmp_path / "valtorin.json"
        cfg.write_text(json.dumps({"tunnels": tunnels}))
        d = daemons(["--foreground", "--mono", "--config", str(cfg)] + list(extra), **kw)
        if wait and tunnels:
            t = tunnels[0]["listen"]
            host = t["address"] or "127.0.0.1"
            assert wait_port(t["port"], host=host), d.stop()
        return d
    return start


class Backend:
    """A loopback server running `handler(conn)` for every connection."""

    def __init__(self, handler, family=socket.AF_INET, host="127.0.0.1", backlog=16):
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.sock.bind((host, 0))
        self.sock.listen(backlog)
        self.port = self.sock.getsockname()[1]
        self.handler = handler
        if handler:
            threading.Thread(target=self._loop, daemon=True).start()

    def _loop(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._one, args=(conn,), daemon=True).start()

    def _one(self, conn):
        with conn:
            conn.settimeout(20)
            try:
                self.handler(conn)
            except OSError:
                pass

    def close(self):
        self.sock.close()


def echo(conn):
    while True:
        data = conn.recv(65536)
        if not data:
            conn.shutdown(socket.SHUT_WR)
            return
        conn.sendall(data)


def exchange(port, data, family=socket.AF_INET, host="127.0.0.1"):
    """Sends `data` while reading, half-closes, returns all that came back."""
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.settimeout(20)
        s.connect((host, port))

        def send():
            s.sendall(data)
            s.shutdown(socket.SHUT_WR)
        sender = threading.Thread(target=send)
        sender.start()
        got = bytearray()
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            got += chunk
        sender.join()
        return bytes(got)


def test_megabytes_both_ways_on_concurrent_connections(serve):
    backend = Backend(echo)
    port = free_port()
    d = serve([tunnel(port, backend.port)])
    payloads = [os.urandom((1 + i) << 20) for i in range(4)]
    results = [None] * len(payloads)

    def client(i):
        results[i] = exchange(port, payloads[i])
    threads = [threading.Thread(target=client, args=(i,)) for i in range(len(payloads))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert all(r == p for r, p in zip(results, payloads))
    code, out, err = d.stop()
    assert code == 0
    assert err == b"SUCCESS: Start successfully.\n"


def test_host_names_and_every_interface(serve):
    # Listen on "" (IPv4 and IPv6), dial "localhost": both resolve here.
    backend = Backend(echo)
    port = free_port()
    d = serve([tunnel(port, backend.port, listen="", connect="localhost")])
    assert exchange(port, b"v4 hello") == b"v4 hello"
    if socket.has_ipv6:
        assert exchange(port, b"v6 hello", socket.AF_INET6, "::1") == b"v6 hello"
    assert d.stop()[0] == 0


def test_ipv6_loopback_both_sides(serve):
    try:
        backend = Backend(echo, socket.AF_INET6, "::1")
    except OSError:
        pytest.skip("no IPv6 loopback")
    port = free_port(socket.AF_INET6, "::1")
    d = serve([tunnel(port, backend.port, listen="::1", connect="::1")], wait=False)
    assert wait_port(port, host="::1")
    data = os.urandom(1 << 20)
    assert exchange(port, data, socket.AF_INET6, "::1") == data
    assert d.stop()[0] == 0


def test_backend_down_warns_and_listener_keeps_serving(serve):
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))  # bound, not listening yet: refuses
    port = free_port()
    t = tunnel(port, sock.getsockname()[1])
    d = serve([t])
    for _ in range(2):
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            assert s.recv(16) == b""  # closed after the failed dial
    # The same listener serves once the backend is up.
    sock.listen(4)
    backend = Backend.__new__(Backend)
    backend.sock, backend.port, backend.handler = sock, sock.getsockname()[1], echo
    threading.Thread(target=backend._loop, daemon=True).start()
    assert exchange(port, b"late") == b"late"
    code, out, err = d.stop()
    sock.close()
    assert code == 0
    warning = b"WARNING: Failed to dial to backend server: " + name(t).encode() + \
        b".\n         Error: "
    assert err.count(warning) >= 2  # wait_port's probe may add one
    assert b"connection refused" in err.lower()


def test_busy_port_fails_that_tunnel_only(serve):
    busy = socket.socket()
    busy.bind(("127.0.0.1", 0))
    busy.listen(1)
    backend = Backend(echo)
    bad = tunnel(busy.getsockname()[1], backend.port)
    good = tunnel(free_port(), backend.port)
    d = serve([good, bad])
    assert exchange(good["listen"]["port"], b"still here") == b"still here"
    code, out, err = d.stop()
    assert code == 0
    assert (b"WARNING: Failed to start tunnel: " + name(bad).encode() +
            b".\n         Error: ") in err
    assert b"address already in use" in err.lower()
    busy.close()


def test_all_tunnels_failing_aborts_with_4():
    busy = socket.socket()
    busy.bind(("127.0.0.1", 0))
    busy.listen(1)
    p = busy.getsockname()[1]
    tunnels = [tunnel(p, 1), tunnel(p, 2, listen="127.0.0.1"), tunnel(-5, 3)]
    import tempfile
    with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
        json.dump({"tunnels": tunnels}, f)
        f.flush()
        r = run(["--foreground", "--mono", "--config", f.name])
    busy.close()
    assert r.returncode == 4
    assert r.stdout == BANNER + b"\n"
    assert r.stderr.count(b"WARNING: Failed to start tunnel: ") == 3
    assert r.stderr.endswith(b"ABORTED: No tunnels were activated.\n")
    assert b"invalid port" in r.stderr


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGQUIT])
def test_signals_end_with_line_feed_and_code_0(serve, sig):
    backend = Backend(echo)
    port = free_port()
    d = serve([tunnel(port, backend.port)])
    # An open relay does not hold the end up.
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.sendall(b"x")
    assert s.recv(1) == b"x"
    code, out, err = d.stop(sig)
    s.close()
    assert code == 0
    assert out == BANNER + b"\n"


def test_no_tunnels_serves_until_signal(serve):
    d = serve([], extra=["--show-pid"], wait=False)
    time.sleep(0.3)
    assert d.proc.poll() is None
    code, out, err = d.stop(signal.SIGINT)
    assert code == 0
    assert out == BANNER + b"\nValtorin PID: %d\n\n" % d.proc.pid
    assert err == b"SUCCESS: Start successfully.\n"


def test_show_pid_in_colour(tmp_path, daemons):
    cfg = tmp_path / "c.json"
    cfg.write_text('{"tunnels": []}')
    d = daemons(["--foreground", "--show-pid", "--config", str(cfg)])
    time.sleep(0.3)
    code, out, err = d.stop()
    assert (b"\n\033[38;5;27;1mValtorin PID: \033[0m\033[38;5;13m%d\033[0m\n" % d.proc.pid) in out


def dial_warning_after(serve, connect_port, timeout):
    port = free_port()
    t = tunnel(port, connect_port, timeout=timeout)
    d = serve([t])
    start = time.time()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        assert s.recv(16) == b""
    elapsed = time.time() - start
    code, out, err = d.stop()
    assert (b"WARNING: Failed to dial to backend server: " + name(t).encode() +
            b".\n         Error: ") in err
    return elapsed, err


def test_negative_timeout_fails_at_once(serve):
    backend = Backend(echo)
    elapsed, err = dial_warning_after(serve, backend.port, -1)
    assert elapsed < 1.0
    assert b"i/o timeout" in err


def test_timeout_bounds_a_backend_that_never_answers(serve):
    # A listener whose accept queue is full drops new SYNs: connect hangs.
    blackhole = Backend(None, backlog=0)
    fillers = []
    for _ in range(8):
        f = socket.socket()
        f.setblocking(False)
        f.connect_ex(("127.0.0.1", blackhole.port))
        fillers.append(f)
    time.sleep(0.2)
    probe = socket.socket()
    probe.settimeout(0.5)
    try:
        probe.connect(("127.0.0.1", blackhole.port))
        pytest.skip("this kernel does not drop SYNs on a full accept queue")
    except socket.timeout:
        pass
    finally:
        probe.close()
    elapsed, err = dial_warning_after(serve, blackhole.port, 1)
    assert 0.8 < elapsed < 4
    assert b"i/o timeout" in err
    for f in fillers:
        f.close()


def test_answer_after_client_half_close_arrives_whole(serve):
    answer = os.urandom(2 << 20)

    def late_answer(conn):
        request = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            request += chunk
        time.sleep(0.3)  # well after the client's half-close
        conn.sendall(answer + request)
    backend = Backend(late_answer)
    port = free_port()
    d = serve([tunnel(port, backend.port)])
    assert exchange(port, b"request") == answer + b"request"
    assert d.stop()[0] == 0


def test_client_reset_closes_backend(serve):
    seen = []
    done = threading.Event()

    def watch(conn):
        first = conn.recv(16)
        if not first:
            return  # wait_port's probe
        seen.append(first)
        try:
            seen.append(conn.recv(16))
        except ConnectionResetError:
            seen.append(b"reset")
        done.set()
    backend = Backend(watch)
    port = free_port()
    d = serve([tunnel(port, backend.port)])
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    s.sendall(b"hi")
    time.sleep(0.2)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()
    assert done.wait(5)
    assert seen[0] == b"hi" and seen[1] in (b"", b"reset")
    assert d.stop()[0] == 0


def test_out_of_descriptors_backs_off_and_recovers(serve):
    backend = Backend(echo)
    port = free_port()
    d = serve([tunnel(port, backend.port)])
    # Room for exactly a few relays (two descriptors each): the next accept
    # then fails with EMFILE for as long as they stay open.
    fds = len(os.listdir("/proc/%d/fd" % d.proc.pid))
    resource.prlimit(d.proc.pid, resource.RLIMIT_NOFILE, (fds + 8, fds + 8))
    held = [socket.create_connection(("127.0.0.1", port), timeout=5) for _ in range(12)]
    time.sleep(1.5)
    for s in held:
        s.close()
    time.sleep(1.2)  # at most the longest pause, then accepting works again
    assert d.proc.poll() is None, d.stop()
    assert exchange(port, b"back") == b"back"
    code, out, err = d.stop()
    accepts = err.count(b"WARNING: Failed to build connect from client: ")
    # Without a pause this is thousands of lines a second.
    assert 1 <= accepts < 40
    assert b"Too many open files" in err
