#!/usr/bin/python3
"""Soak and fault run of valtorin over loopback (scripts/soak.sh).

Thousands of connections, many at once, through a plain and a TLS tunnel to
an echo backend: random sizes, streams checked byte for byte (SHA-256 both
ways), early closes, resets, half-closes and clients that stop in the middle
of a TLS handshake. Then the descriptor count and memory of the daemon must
come back to about where they started, the fault checks of harness.py run,
and the daemon must still serve. Prints a summary; exits 1 on any failure."""
import argparse
import asyncio
import hashlib
import os
import pathlib
import random
import resource
import socket
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

KINDS = [("full", 60), ("early", 10), ("reset", 10), ("halfclose", 10), ("stop", 10)]


class Stats:
    def __init__(self):
        self.made = 0
        self.checked_streams = 0
        self.bytes_checked = 0
        self.by_kind = {k: 0 for k, _ in KINDS}
        self.failures = []


def pick_size(rng):
    r = rng.random()
    if r < 0.5:
        return rng.randint(0, 2048)
    if r < 0.9:
        return rng.randint(2048, 65536)
    return rng.randint(65536, 1 << 20)


async def echo_server():
    async def handle(reader, writer):
        try:
            while data := await reader.read(65536):
                writer.write(data)
                await writer.drain()
        except (ConnectionError, OSError):
            pass
        finally:
            writer.close()
    return await asyncio.start_server(handle, "127.0.0.1", 0, backlog=4096)


async def one(port, tls, kind, rng, stats, timeout):
    ctx = harness.client_tls() if tls else None
    size = pick_size(rng)
    payload = rng.randbytes(size)
    stats.made += 1
    stats.by_kind[kind] += 1
    if kind == "stop":
        # A TLS client that stops half-way through its ClientHello (for the
        # plain tunnel: a client that connects and says nothing).
        r, w = await asyncio.open_connection("127.0.0.1", port)
        if tls:
            w.write(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + payload[:rng.randint(0, 64)])
            await w.drain()
        await asyncio.sleep(rng.random() * 0.2)
        w.close()
        return
    r, w = await asyncio.open_connection("127.0.0.1", port, ssl=ctx,
                                         server_hostname="localhost" if tls else None)
    try:
        if kind == "early":
            w.write(payload[:size // 2])
            await w.drain()
            w.close()
            return
        if kind == "reset":
            w.write(payload[:size // 2])
            await w.drain()
            sock = w.get_extra_info("socket")
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            w.transport.abort()
            return
        if kind == "halfclose":
            # Whether the relay passes the half-close on or ends the pair,
            # the client must see its stream end, not hang.
            w.write(payload)
            await w.drain()
            if w.can_write_eof():
                w.write_eof()
            await asyncio.wait_for(drain_to_end(r), timeout)
            return

        async def send():
            for i in range(0, size, 65536):
                w.write(payload[i:i + 65536])
                await w.drain()

        async def receive():
            h, n = hashlib.sha256(), 0
            while n < size:
                chunk = await r.read(min(65536, size - n))
                if not chunk:
                    break
                h.update(chunk)
                n += len(chunk)
            return h.digest(), n

        _, (digest, n) = await asyncio.wait_for(asyncio.gather(send(), receive()), timeout)
        if n != size or digest != hashlib.sha256(payload).digest():
            stats.failures.append(f"{'tls' if tls else 'plain'} stream of {size} bytes: "
                                  f"{n} came back, checksum {'ok' if n == size else 'short'}")
        else:
            stats.checked_streams += 1
            stats.bytes_checked += 2 * size
    finally:
        if not w.is_closing():
            w.close()


async def drain_to_end(r):
    while await r.read(65536):
        pass


async def load(ports, count, concurrency, rng, stats, timeout):
    sem = asyncio.Semaphore(concurrency)
    kinds = [k for k, weight in KINDS for _ in range(weight)]

    async def guarded(i):
        async with sem:
            tls = i % 3 == 2  # a third of the connections go through TLS
            kind = rng.choice(kinds)
            if tls and kind == "halfclose":
                kind = "full"  # asyncio's TLS streams cannot half-close
            try:
                await one(ports["tls" if tls else "plain"], tls, kind, rng, stats, timeout)
            except (ConnectionError, OSError, asyncio.TimeoutError, EOFError) as e:
                if kind in ("full", "halfclose"):
                    stats.failures.append(f"{kind} {'tls' if tls else 'plain'}: {e!r}")

    await asyncio.gather(*(guarded(i) for i in range(count)))


async def settle(v, fds0, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and v.fds() > fds0 + 2:
        await asyncio.sleep(0.2)


async def main_async(args):
    rng = random.Random(args.seed)
    stats = Stats()
    workdir = pathlib.Path(tempfile.mkdtemp(prefix="vsoak-"))
    backend = await echo_server()
    backend_port = backend.sockets[0].getsockname()[1]
    stall = harness.Backend("stall")
    ports = {"plain": harness.free_port(), "tls": harness.free_port(),
             "stall": harness.free_port()}
    cert = harness.make_cert(workdir)
    tunnels = [
        {"listen": {"address": "127.0.0.1", "port": ports["plain"]},
         "connect": {"address": "127.0.0.1", "port": backend_port}},
        {"listen": {"address": "127.0.0.1", "port": ports["tls"], "certs": [cert]},
         "connect": {"address": "127.0.0.1", "port": backend_port}},
        {"listen": {"address": "127.0.0.1", "port": ports["stall"]},
         "connect": {"address": "127.0.0.1", "port": stall.port}},
    ]
    v = harness.Valtorin(args.binary, workdir, tunnels)
    report = {}
    try:
        for p in ports.values():
            if not await asyncio.to_thread(harness.wait_port, p):
                raise SystemExit("valtorin did not start: " + v.err_path.read_text())
        # Warm-up: thread pools and allocator arenas reach their working size.
        await load(ports, min(300, args.connections), args.concurrency, rng, Stats(), args.timeout)
        await settle(v, 0, 3)
        fds0, rss0 = v.fds(), v.rss_kib()

        started = time.monotonic()
        await load(ports, args.connections, args.concurrency, rng, stats, args.timeout)
        report["load_seconds"] = time.monotonic() - started
        await settle(v, fds0, 15)
        fds1, rss1 = v.fds(), v.rss_kib()
        report.update(fds0=fds0, fds1=fds1, rss0=rss0, rss1=rss1)
        if fds1 > fds0 + 2:
            stats.failures.append(f"descriptors did not come back: {fds0} -> {fds1}")
        if rss1 > rss0 * 1.5 + 32 * 1024:
            stats.failures.append(f"memory did not come back: {rss0} KiB -> {rss1} KiB")

        exhaustion = await asyncio.to_thread(harness.check_fd_exhaustion, v, ports["plain"])
        report["exhaustion"] = exhaustion
        if not (exhaustion["alive"] and exhaustion["recovered"]):
            stats.failures.append(f"no recovery from descriptor exhaustion: {exhaustion}")
        if exhaustion["cpu_while_exhausted"] > 0.25 * exhaustion["held"]:
            stats.failures.append(f"spins while descriptors are exhausted: {exhaustion}")
        report["stalled"] = await asyncio.to_thread(harness.check_stalled_backend,
                                                    ports["stall"], ports["plain"])
        if report["stalled"] > 1.0:
            stats.failures.append(f"a stalled backend slowed others: {report['stalled']:.2f} s")
        report["silent"] = await asyncio.to_thread(harness.check_silent_handshake, ports["tls"])
        if report["silent"] > 1.0:
            stats.failures.append(f"silent handshakes slowed others: {report['silent']:.2f} s")

        for tls in (False, True):
            await asyncio.to_thread(harness.round_trip, ports["tls" if tls else "plain"],
                                    os.urandom(100000), tls)
        if not v.alive():
            stats.failures.append("valtorin ended during the run")
        report["fds_end"], report["rss_end"] = v.fds(), v.rss_kib()
    except (ConnectionError, OSError, AssertionError) as e:
        stats.failures.append(f"after the load: {e!r}")
    finally:
        code = v.stop()
        backend.close()
        stall.close()
    if code != 0:
        stats.failures.append(f"valtorin ended with code {code} on SIGTERM")
    print_summary(stats, report)
    return 1 if stats.failures else 0


def print_summary(stats, r):
    print("soak summary")
    print(f"  connections made:      {stats.made} "
          f"({', '.join(f'{k} {n}' for k, n in stats.by_kind.items())})")
    print(f"  streams checked:       {stats.checked_streams}, "
          f"{stats.bytes_checked / 1e6:.1f} MB checked (SHA-256, both ways)")
    if "load_seconds" in r:
        print(f"  load time:             {r['load_seconds']:.1f} s")
    if "fds0" in r:
        print(f"  descriptors:           {r['fds0']} before, {r['fds1']} after the load, "
              f"{r['fds_end']} at the end")
        print(f"  memory (RSS):          {r['rss0']} KiB before, {r['rss1']} KiB after the load, "
              f"{r['rss_end']} KiB at the end")
    if "exhaustion" in r:
        e = r["exhaustion"]
        print(f"  descriptor exhaustion: {e['cpu_while_exhausted']:.2f} s CPU in {e['held']:.0f} s "
              f"with {e['idle_clients']} idle clients, recovered: {e['recovered']}")
    if "stalled" in r:
        print(f"  stalled backend:       slowest other round trip {r['stalled'] * 1000:.0f} ms")
    if "silent" in r:
        print(f"  silent handshakes:     slowest TLS round trip {r['silent'] * 1000:.0f} ms")
    print(f"  failures:              {len(stats.failures)}")
    for f in stats.failures[:20]:
        print("    " + f)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--binary", required=True)
    p.add_argument("--connections", type=int, default=3000)
    p.add_argument("--concurrency", type=int, default=1000)
    p.add_argument("--timeout", type=float, default=60.0, help="seconds for one stream")
    p.add_argument("--seed", type=int, default=int(time.time()))
    args = p.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # the daemon inherits it
    print(f"seed {args.seed}")
    return asyncio.run(main_async(args))


if __name__ == "__main__":
    sys.exit(main())
