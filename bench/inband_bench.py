#!/usr/bin/env python3
"""In-band transfer figures between two real hosts on a private ejabberd.

Prints, for in-band transfers from alice to bob through the hosts' automation
(drop, OK, the receiver's OK), for each block size asked for:
  - the achieved speed at several limits (every in-band limit of both hosts,
    total, incoming and outgoing, set to it) as a ratio of that limit: the
    stanza bytes per second the limit counts (estimated from the blocks
    received and the size of a data stanza) and the file bytes per second;
  - the same with every limit off (0);
  - two simultaneous transfers of "High" and "Low" priority: their byte ratio
    over the same seconds (the scheduler's weights make it about 4:1);
  - the CPU seconds per MiB of each host (utime + stime from /proc/PID/stat);
and, through the same server, the speed of two standard slixmpp peers
(tests/interop/standard_peer.py, data in messages as our hosts send it) moving
a file of the unlimited run's size with the same block size.

Each configuration starts two fresh hosts (the plug-in reads its limits when it
starts, which takes the 10 s of its start-up debounce) and transfers for a
few seconds. A program that prints figures, not a test.

Usage: bench/inband_bench.py BUILD_DIR [--block BYTES ...] [--seconds S]
"""
import argparse
import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "lib"))
import qfxtest  # noqa: E402

LIMITS = [8 * 1024, 64 * 1024, 256 * 1024, 1024 * 1024, 0]
PRIORITY_LIMIT = 64 * 1024
SAMPLE_MS = 200
# The size of an unlimited run: as many stanza bytes as this rate moves in the
# run's seconds (the connection, not the scheduler, bounds it now).
UNLIMITED_RATE = 8 * 1024 * 1024
STANDARD_MAX_SIZE = 8 * 2**20
STANDARD_PEER = os.path.join(ROOT, "tests", "interop", "standard_peer.py")


def terminate(signum, frame):
    raise KeyboardInterrupt


def stanza_bytes_per_block(block, to, sid):
    """Bytes of one full data stanza as the limits count them."""
    payload = base64.b64encode(bytes(block)).decode()
    return len(f'<message to="{to}" id="{sid}"><data xmlns="http://jabber.org/protocol/ibb" '
               f'sid="{sid}" seq="12345">{payload}</data></message>')


class Bench:
    def __init__(self, build, work, block, seconds):
        self.build = build
        self.work = work
        self.block = block
        self.seconds = seconds
        self.unlimited_rate = UNLIMITED_RATE
        self.server = qfxtest.Server(os.path.join(ROOT, "scripts", "test-server"),
                                     folder=os.path.join(work, "server"))
        self.hosts = []
        self.run_no = 0

    def start_hosts(self, limit):
        """Fresh alice and bob whose plug-ins run with every in-band limit at limit."""
        self.run_no += 1
        pair = []
        for name in ("alice", "bob"):
            user = name.upper()
            host = qfxtest.Host(
                name, self.server.env[f"QFX_USER_{user}"] + "/bench",
                self.server.env[f"QFX_PASSWORD_{user}"],
                host_binary=os.path.join(self.build, "host", "qfxhost"),
                plugin=os.path.join(self.build, "plugin", "libqfxft.so"), port=self.server.port,
                home=os.path.join(self.work, f"run{self.run_no}-{name}"))
            self.hosts.append(host)
            host.set_settings(qfxtest.FILETRANSFER, {"DefaultMethod": "In-Band",
                                                     "JoinFTRoom": 0, "PaketSize": self.block})
            host.set_inband_limits(limit, limit, limit)
            pair.append(host)
        alice, bob = pair
        alice.wait_plugin_started(bob.bare)
        bob.wait_plugin_started(alice.bare)
        return alice, bob

    def stop_hosts(self):
        for host in self.hosts:
            host.quit(remove_home=False)
        self.hosts = []

    def offer(self, alice, bob, size, priority=None):
        source = qfxtest.random_file(alice.home, f"bench-{self.run_no}-{size}-{priority}.bin",
                                     size)
        name = os.path.basename(source)
        alice.do("drop", jid=bob.bare, paths=[source])
        sender = alice.transfer_window_opened(name)
        if priority:
            alice.do("set", window=sender, control="cmbPriority", value=priority)
        alice.do("click", window=sender, control="bbnOK")
        receiver = bob.transfer_window_opened(name)
        return source, sender, receiver

    @staticmethod
    def session_id(window):
        return window[len(qfxtest.TRANSFER_WINDOW):]

    def sample_until_done(self, bob, receiver_id, timeout):
        """(seconds, position) of the receiving session until it ends."""
        samples = []
        t0 = time.monotonic()
        while time.monotonic() - t0 < timeout:
            res = bob.result(bob.send("wait", **{"for": "session", "absent": True,
                                                 "match": {"id": receiver_id},
                                                 "timeout": SAMPLE_MS}), 30)
            if res["ok"]:
                return samples, time.monotonic() - t0
            s = bob.session(receiver_id)
            if s is not None:
                samples.append((time.monotonic() - t0, s["position"]))
        raise RuntimeError("the transfer did not finish in time")

    @staticmethod
    def steady_rate(samples, size, total_seconds):
        """Bytes per second between 20 % and 95 % of the file: past the first
        second's allowance, before the last block."""
        inner = [(t, p) for t, p in samples if 0.2 * size <= p <= 0.95 * size]
        if len(inner) >= 3 and inner[-1][0] > inner[0][0]:
            return (inner[-1][1] - inner[0][1]) / (inner[-1][0] - inner[0][0])
        return size / total_seconds

    def speed_run(self, limit):
        alice, bob = self.start_hosts(limit)
        try:
            per_block = stanza_bytes_per_block(self.block, bob.jid, "ABCDEF01")
            stanza_rate = limit if limit else self.unlimited_rate
            size = int(stanza_rate * self.seconds * self.block / per_block) + 321
            source, sender, receiver = self.offer(alice, bob, size)
            cpu0 = (qfxtest.cpu_seconds(alice.pid), qfxtest.cpu_seconds(bob.pid))
            bob.do("click", window=receiver, control="bbnOK")
            samples, seconds = self.sample_until_done(bob, self.session_id(receiver),
                                                      self.seconds * 10 + 30)
            alice.wait_session_gone(self.session_id(sender), 30)
            cpu1 = (qfxtest.cpu_seconds(alice.pid), qfxtest.cpu_seconds(bob.pid))
            target = os.path.join(bob.downloads, os.path.basename(source))
            if not qfxtest.same_bytes(source, target):
                raise RuntimeError("the benchmark file arrived changed")
            file_rate = self.steady_rate(samples, size, seconds)
            est_stanza_rate = file_rate * per_block / self.block
            mib = size / 2**20
            return {
                "limit": limit, "size": size, "seconds": seconds, "file_rate": file_rate,
                "stanza_rate": est_stanza_rate,
                "cpu_alice": (cpu1[0] - cpu0[0]) / mib, "cpu_bob": (cpu1[1] - cpu0[1]) / mib,
            }, (alice, bob)
        except BaseException:
            self.stop_hosts()
            raise

    def priority_run(self, alice, bob):
        """High and Low at once; bytes each moved over the same seconds."""
        big = int(PRIORITY_LIMIT * self.seconds * 4)
        transfers = []
        for priority in ("High", "Low"):
            transfers.append(self.offer(alice, bob, big, priority))
        for _, _, receiver in transfers:
            bob.do("click", window=receiver, control="bbnOK")
        ids = [self.session_id(r) for _, _, r in transfers]
        for i in ids:
            bob.wait_session(id=i, status=qfxtest.STATUS["Progress"], at_least={"position": 1})
        # Let the first second's allowance pass, then measure.
        first = [bob.session(i)["position"] for i in ids]
        bob.wait_session(timeout=self.seconds * 10,
                         at_least={"position": first[0] + int(PRIORITY_LIMIT * 0.5)}, id=ids[0])
        start = [bob.session(i)["position"] for i in ids]
        t1 = time.monotonic()
        bob.wait_session(timeout=self.seconds * 10,
                         at_least={"position": start[0] + int(PRIORITY_LIMIT * 0.6 *
                                                              self.seconds)}, id=ids[0])
        end = [bob.session(i)["position"] for i in ids]
        t2 = time.monotonic()
        for _, sender, _ in transfers:
            click = alice.send("click", window=sender, control="bbnCancel")
            alice.event("window-opened", name=qfxtest.CONFIRM_BOX)
            alice.do("answer", window=qfxtest.CONFIRM_BOX, button="&Yes")
            alice.result(click)
        return [e - s for s, e in zip(start, end)], t2 - t1

    def standard_run(self, size):
        """File bytes per second from a slixmpp sender to a slixmpp receiver,
        from the acceptance to the receiver's last byte."""
        source = qfxtest.random_file(self.work, f"standard-{self.block}.bin", size)
        folder = os.path.join(self.work, f"standard-{self.block}")
        os.makedirs(folder, exist_ok=True)
        env = self.server.env
        receiver = StandardPeer(env["QFX_USER_BOB"] + "/stdrecv", env["QFX_PASSWORD_BOB"],
                                self.server.port, ["receive", "--dir", folder])
        sender = None
        try:
            receiver.wait("online", 60)
            sender = StandardPeer(env["QFX_USER_ALICE"] + "/stdsend", env["QFX_PASSWORD_ALICE"],
                                  self.server.port,
                                  ["send", "--to", receiver.jid, "--file", source,
                                   "--block-size", str(self.block), "--messages"])
            t0 = sender.wait("accepted", 120)["at"]
            t1 = receiver.wait("received", self.seconds * 20 + 60)["at"]
            return size / (t1 - t0)
        finally:
            for peer in (sender, receiver):
                if peer is not None:
                    peer.stop()


class StandardPeer:
    """standard_peer.py running; its JSON events stamped with their arrival."""

    def __init__(self, jid, password, port, action):
        self.jid = jid
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", STANDARD_PEER, "--jid", jid, "--port", str(port), *action],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            env=dict(os.environ, QFX_PEER_PASSWORD=password), text=True)
        self.events = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            event = json.loads(line)
            event["at"] = time.monotonic()
            with self.cond:
                self.events.append(event)
                self.cond.notify_all()
        with self.cond:
            self.events.append({"event": "exit", "at": time.monotonic()})
            self.cond.notify_all()

    def wait(self, kind, timeout):
        def found():
            return next((e for e in self.events if e["event"] in (kind, "error", "exit")), None)
        with self.cond:
            if not self.cond.wait_for(found, timeout):
                raise RuntimeError(f"standard peer {self.jid}: no {kind}")
            event = found()
        if event["event"] != kind:
            raise RuntimeError(f"standard peer {self.jid}: {event}")
        return event

    def stop(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def kib(n):
    return f"{n / 1024:.1f} KiB/s"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--block", type=int, nargs="+", default=[1024, 4096],
                        help="PaketSize, bytes per block (one table each)")
    parser.add_argument("--seconds", type=float, default=4, help="seconds per transfer")
    parser.add_argument("--unlimited-rate", type=float, default=UNLIMITED_RATE / 2**20,
                        help="MiB/s the unlimited run's file is sized for")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, terminate)
    signal.signal(signal.SIGINT, terminate)
    work = tempfile.mkdtemp(prefix="qfx-bench-")
    bench = Bench(os.path.abspath(args.build), work, args.block[0], args.seconds)
    try:
        bench.unlimited_rate = args.unlimited_rate * 2**20
        bench.server.start()
        for block in args.block:
            bench.block = block
            print(f"in-band benchmark: alice -> bob, block {block} B, about {args.seconds:g} s "
                  "per transfer, private ejabberd on loopback", flush=True)
            print(f"{'limit':>12} {'file':>14} {'stanzas (est.)':>15} {'stanzas/limit':>14} "
                  f"{'file/limit':>11} {'CPU s/MiB alice':>16} {'bob':>6}", flush=True)
            for limit in LIMITS:
                r, (alice, bob) = bench.speed_run(limit)
                ratio = f"{r['stanza_rate'] / limit:.3f}" if limit else "-"
                file_ratio = f"{r['file_rate'] / limit:.3f}" if limit else "-"
                print(f"{(kib(limit) if limit else 'off (0)'):>12} {kib(r['file_rate']):>14} "
                      f"{kib(r['stanza_rate']):>15} {ratio:>14} {file_ratio:>11} "
                      f"{r['cpu_alice']:>16.3f} {r['cpu_bob']:>6.3f}", flush=True)
                if limit == PRIORITY_LIMIT and block == args.block[0]:
                    moved, seconds = bench.priority_run(alice, bob)
                    print(f"  priority at {kib(limit)}: High {moved[0]} B, Low {moved[1]} B in "
                          f"{seconds:.1f} s: High:Low = {moved[0] / max(moved[1], 1):.2f}:1 "
                          "(weights 1 and 4: about 4:1)", flush=True)
                bench.stop_hosts()
                if not limit:
                    ours = r["file_rate"]
                    # A slixmpp receiver times out on files much larger than this.
                    size = min(r["size"], STANDARD_MAX_SIZE)
                    try:
                        standard = bench.standard_run(size)
                    except RuntimeError as e:
                        print(f"  slixmpp pair failed: {str(e)[:200]}", flush=True)
                        continue
                    print(f"  unlimited: our hosts {kib(ours)}, two slixmpp peers "
                          f"{kib(standard)} ({size} B): ours/slixmpp = {ours / standard:.2f}",
                          flush=True)
        return 0
    except KeyboardInterrupt:
        print("benchmark interrupted", file=sys.stderr)
        return 130
    finally:
        bench.stop_hosts()
        bench.server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
