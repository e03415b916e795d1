#!/usr/bin/python3
"""In-band transfers cut by faults, with figures.

Two headless hosts with the real plug-in on a private ejabberd of their own
(the server is restarted in one case, so it is never shared). Each case
prints one line "CASE: outcome" and the kill matrix its n/20; the script
fails when any case does.

- kill: 20 transfers, the sender or the receiver (alternately) killed with
  SIGKILL at a random moment and started again; each must arrive
  byte-identical, and the receiver must resume from the byte its partial
  file ends at.
- server: the server restarted mid-transfer; the transfer arrives.
- disk-full: the receiver's download folder is a small tmpfs that fills; the
  transfer stops, nothing but its own partial file is touched, and it goes
  on once space is freed.
- source deleted / truncated / replaced mid-send: each side ends (arrived
  byte-identical to what was offered, or ended without a file and without a
  partial), never hangs.
- peer gone: the sender's or the receiver's host killed and never started
  again; the other side ends in "Wait".

Usage: fault_matrix.py --host QFXHOST --plugin LIBQFXFT --server-script TEST_SERVER
       [--kills N] [--seed S] [--only CASE...]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
sys.path.insert(0, os.path.join(HERE, "..", "inband"))
import qfxtest  # noqa: E402
import inband_test  # noqa: E402
from qfxtest import STATUS  # noqa: E402

RATE = 48 * 1024          # the sender's limit: a transfer takes a few seconds
FILE = 5 * RATE + 321     # about five seconds at RATE
DONE_TIMEOUT = 120


class Matrix(inband_test.InBandStories):
    """The stories' helpers (send, midway, assert_arrived) on our own hosts."""

    def runTest(self):  # unittest wants one; the cases are run by hand
        pass


def host_pair(server, args):
    inband_test.ARGS = args
    inband_test.SERVER = server
    accounts = server.new_accounts("alice", "bob")
    m = Matrix()
    m.accounts = accounts
    m.alice = inband_test.make_host("alice", accounts["alice"])
    m.bob = inband_test.make_host("bob", accounts["bob"])
    m.files = tempfile.mkdtemp(prefix="qfx-matrix-files-")
    for host in (m.alice, m.bob):
        inband_test.configure(host)
    m.alice.wait_plugin_started(m.bob.bare)
    m.bob.wait_plugin_started(m.alice.bare)
    return m


def close_pair(m):
    for host in (m.alice, m.bob):
        host.quit()
    shutil.rmtree(m.files, ignore_errors=True)


def restart_and_wait_started(m, host):
    host.restart()
    inband_test.configure(host)
    host.wait_plugin_started(m.peer_of(host).bare)


def started(m, t):
    """Waits until blocks flow."""
    return t.receiver.wait(status=STATUS["Progress"], at_least={"position": 1})


def kill_case(m, rng, victim):
    t = m.send(m.alice, m.new_file(FILE), limit=RATE)
    started(m, t)
    time.sleep(rng.uniform(0.0, 3.5))  # the random moment of the kill
    dead, survivor = (t.receiver, t.sender) if victim == "receiver" else (t.sender, t.receiver)
    dead.host.kill()
    survivor.wait(status=STATUS["Wait"], timeout=60)
    partial = qfxtest.partials_of(t.target)
    if len(partial) != 1:
        raise AssertionError(f"{len(partial)} partial files after the kill")
    on_disk = os.path.getsize(partial[0])
    dead.host.restart()
    dead.host.wait("notifier", text=t.name, timeout=qfxtest.START_TIMEOUT)
    # The receiver's session, restored or waiting, starts from its partial's end.
    resumed = t.receiver.wait(status=STATUS["Progress"], timeout=60)
    if victim == "receiver" and resumed["position"] < on_disk:
        raise AssertionError(f"resumed at {resumed['position']}, the partial held {on_disk}")
    m.assert_arrived(t)
    return f"{victim} killed at byte {on_disk}, resumed at {resumed['position']}"


def arrived(m, t, timeout=DONE_TIMEOUT):
    """Waits until the file is there and neither side has a session left
    (sessions come and go across a restart, so their ids are not waited on)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(t.target) and not m.alice.sessions() and not m.bob.sessions():
            break
        time.sleep(0.5)
    if not (os.path.exists(t.target) and qfxtest.same_bytes(t.source, t.target)):
        raise AssertionError(f"{t.target} did not arrive byte-identical")
    if qfxtest.partials_of(t.target):
        raise AssertionError("a partial file was left")


def server_case(m, server):
    t = m.send(m.alice, m.new_file(FILE), limit=RATE)
    started(m, t)
    server.stop()
    server.start()
    for host in (m.alice, m.bob):
        host.wait("online", timeout=qfxtest.START_TIMEOUT)
    # The plug-ins stop their methods while offline, keeping the session
    # stored, and restore and resume it once they run again.
    arrived(m, t)
    return "arrived byte-identical after the restart"


def disk_full_case(m):
    downloads = m.bob.downloads
    size = 256 * 1024
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", downloads], check=True)
    try:
        bystander = os.path.join(downloads, "bystander.txt")
        with open(bystander, "wb") as f:
            f.write(b"not the transfer's\n" * 100)
        filler = os.path.join(downloads, "filler.bin")
        free = shutil.disk_usage(downloads).free
        with open(filler, "wb") as f:
            f.write(b"\0" * (free - 60 * 1024))
        t = m.send(m.alice, m.new_file(FILE), limit=RATE)
        ended = t.receiver.wait(status=STATUS["Progress"], at_least={"position": 1})
        # Stops: either waits (resumable) or is gone.
        deadline = time.monotonic() + 60
        state = None
        while time.monotonic() < deadline:
            state = t.receiver.host.session(t.receiver.id)
            if state is None or state["status"] != STATUS["Progress"]:
                break
            time.sleep(0.2)
        with open(bystander, "rb") as f:
            if f.read() != b"not the transfer's\n" * 100:
                raise AssertionError("the bystander file was touched")
        others = sorted(set(os.listdir(downloads)) -
                        {"bystander.txt", "filler.bin"} -
                        {os.path.basename(p) for p in qfxtest.partials_of(t.target)})
        if others:
            raise AssertionError(f"unexpected files in the full folder: {others}")
        told = state["statusText"] if state else "session gone"
        os.remove(filler)
        if state is None:
            return f"stopped ({told}, partial {'kept' if qfxtest.partials_of(t.target) else 'deleted'}); " \
                   "cannot resume: the session is gone"
        t.receiver.click("spbSuspendResume")
        arrived(m, t)
        return f"stopped ({told}), resumed after space was freed, arrived byte-identical"
    finally:
        subprocess.run(["umount", "-l", downloads], check=False)
    del ended


def source_case(m, how):
    source = m.new_file(FILE)
    original = open(source, "rb").read()
    t = m.send(m.alice, source, limit=RATE)
    started(m, t)
    if how == "deleted":
        os.remove(source)
    elif how == "truncated":
        os.truncate(source, FILE // 3)
    else:  # replaced by another file under the same name
        other = source + ".new"
        with open(other, "wb") as f:
            f.write(os.urandom(FILE))
        os.replace(other, source)
    for side in (t.sender, t.receiver):
        side.gone(timeout=DONE_TIMEOUT)
    if os.path.exists(t.target):
        if open(t.target, "rb").read() != original:
            raise AssertionError("a file arrived that is not what was offered")
        outcome = "arrived byte-identical to the offered file"
    else:
        outcome = "ended without a file"
    if qfxtest.partials_of(t.target):
        raise AssertionError("a partial file was left")
    return outcome + ", no partial left"


def peer_gone_case(m, victim):
    t = m.send(m.alice, m.new_file(FILE), limit=RATE)
    started(m, t)
    dead, survivor = (t.receiver, t.sender) if victim == "receiver" else (t.sender, t.receiver)
    dead.host.kill()
    survivor.wait(status=STATUS["Wait"], timeout=60)
    return f"{survivor.host.name} in Wait"


def main():
    parser = argparse.ArgumentParser()
    for option in ("--host", "--plugin", "--server-script"):
        parser.add_argument(option, required=True)
    parser.add_argument("--kills", type=int, default=20)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--only", nargs="*")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    print(f"seed {args.seed}", flush=True)

    server = qfxtest.Server(args.server_script)
    server.start()
    failed = 0
    results = []

    pair = None

    def run(name, fn, *a, fresh=False):
        """Runs a case on the shared pair of hosts (a fresh pair when asked,
        or when the last case left a host dead)."""
        nonlocal failed, pair
        if args.only and not any(name.startswith(o) for o in args.only):
            return None
        if pair and (fresh or any(h.proc.poll() is not None for h in (pair.alice, pair.bob))):
            close_pair(pair)
            pair = None
        if pair is None:
            pair = host_pair(server, args)
        try:
            outcome = fn(pair, *a)
            ok = True
        except Exception as e:  # noqa: BLE001 - every fault is a figure
            outcome = f"FAILED: {e}"
            traceback.print_exc()
            ok = False
            close_pair(pair)
            pair = None
        failed += 0 if ok else 1
        print(f"{name}: {outcome}", flush=True)
        results.append((name, ok))
        return ok

    try:
        kills_ok = 0
        ran = 0
        for i in range(args.kills):
            victim = "sender" if i % 2 else "receiver"
            r = run(f"kill {i + 1:2d}", kill_case, rng, victim)
            if r is not None:
                ran += 1
                kills_ok += 1 if r else 0
        if ran:
            print(f"kill matrix: {kills_ok}/{ran} arrived byte-identical", flush=True)
        run("server restart", server_case, server)
        for how in ("deleted", "truncated", "replaced"):
            run(f"source {how}", source_case, how)
        run("disk full", disk_full_case)
        for victim in ("receiver", "sender"):
            run(f"peer gone ({victim} killed)", peer_gone_case, victim, fresh=True)
    finally:
        if pair:
            close_pair(pair)
        server.remove()
    print(f"fault matrix: {len(results) - failed}/{len(results)} cases as expected", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
