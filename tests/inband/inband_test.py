#!/usr/bin/python3
"""In-band transfers between two people, end to end.

Two headless hosts with the real plug-in, alice and bob (fresh accounts on the
private ejabberd, each host with its own store, download folder and log),
send each other files in-band the way a person does: drop the file on the
contact, OK in the transfer window, OK in the receiver's window. The stories:
files arrive byte-identical each way (also an empty one); suspend and resume
from either side; a host killed mid-transfer and started again resumes; cancel
from either window; a wrong digest; offered names with directory parts; a
flood of offers from a stranger, refused with the receiving host's memory
bounded; a finished transfer kept in the host's transfer list, a received
file's entry offering its folder.

Usage: inband_test.py --host QFXHOST --plugin LIBQFXFT --server-script TEST_SERVER
"""
import base64
import glob
import hashlib
import os
import re
import socket
import sys
import threading
import time
import tempfile
import shutil
import unittest
import uuid
from xml.sax.saxutils import escape, quoteattr

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import qfxtest  # noqa: E402
from qfxtest import STATUS  # noqa: E402

ARGS = None
SERVER = None

# Global in-band limits (bytes of stanza text per second) high enough that
# the fast stories take a second or two; a slow story sets its own limit in
# the sender's window, as a person would.
FAST = 1048576
SLOW = 16384
SLOW_FILE = 96 * 1024 + 77  # about ten seconds at SLOW
MIDWAY = 16 * 1024           # "mid-transfer": at least this much has arrived
TRANSFER_TIMEOUT = 90
NS_IBB = "http://jabber.org/protocol/ibb"


def setUpModule():
    global SERVER
    SERVER = qfxtest.Server.from_environment(ARGS.server_script)
    SERVER.start()


def tearDownModule():
    SERVER.remove()


def make_host(name, account, home=None):
    bare, password = account
    return qfxtest.Host(name, bare + "/qfxhost", password, host_binary=ARGS.host,
                        plugin=ARGS.plugin, port=SERVER.port, home=home)


def configure(host):
    """Before the plug-in starts: in-band for dropped files, high limits, no
    common room (the room lives on a server this private one cannot reach)."""
    host.set_settings(qfxtest.FILETRANSFER, {"DefaultMethod": "In-Band", "JoinFTRoom": 0})
    host.set_inband_limits(FAST, FAST, FAST)


class Side:
    """One side of a transfer: its host, its session's id and window."""

    def __init__(self, host, window):
        self.host = host
        self.window = window
        self.id = window[len(qfxtest.TRANSFER_WINDOW):]

    def click(self, control):
        self.host.do("click", window=self.window, control=control)

    def click_and_confirm(self, control, answer="&Yes"):
        """Clicks a control that asks first; answers the confirmation box and
        returns its description. The click's result comes only once the
        modal box is closed."""
        click = self.host.send("click", window=self.window, control=control)
        box = self.host.event("window-opened", name=qfxtest.CONFIRM_BOX)
        self.host.do("answer", window=qfxtest.CONFIRM_BOX, button=answer)
        res = self.host.result(click)
        if not res["ok"]:
            raise AssertionError(f"{self.host.name}: click {control}: {res.get('error')}")
        return box

    def wait(self, timeout=qfxtest.EVENT_TIMEOUT, at_least=None, **match):
        return self.host.wait_session(timeout=timeout, at_least=at_least, id=self.id, **match)

    def gone(self, timeout=TRANSFER_TIMEOUT):
        self.host.wait_session_gone(self.id, timeout)


class Transfer:
    def __init__(self, source, sender, receiver):
        self.source = source
        self.name = os.path.basename(source)
        self.sender = sender
        self.receiver = receiver
        self.target = os.path.join(receiver.host.downloads, self.name)


class RawSender:
    """A sender played by hand through the host's raw `send`: what a peer that
    is not this system may put on the wire. Standard stanzas, no extension."""

    def __init__(self, host, to, name, data, declared_md5=None, block=1024):
        self.host = host
        self.to = to
        self.name = name
        self.data = data
        self.md5 = declared_md5 if declared_md5 is not None else hashlib.md5(data).hexdigest()
        self.block = block
        self.sid = "raw" + uuid.uuid4().hex[:12]

    def _send(self, xml):
        self.host.do("send", xml=xml)

    def offer(self):
        self._send(
            f'<iq type="set" to="{self.to}" id="offer-{self.sid}">'
            f'<si xmlns="http://jabber.org/protocol/si" id="{self.sid}" '
            'mime-type="application/octet-stream" '
            'profile="http://jabber.org/protocol/si/profile/file-transfer">'
            '<file xmlns="http://jabber.org/protocol/si/profile/file-transfer" '
            f'name={quoteattr(self.name)} size="{len(self.data)}" hash="{self.md5}"/>'
            '<feature xmlns="http://jabber.org/protocol/feature-neg">'
            '<x xmlns="jabber:x:data" type="form">'
            '<field var="stream-method" type="list-single">'
            f'<option><value>{NS_IBB}</value></option>'
            '</field></x></feature></si></iq>')

    def open(self):
        self._send(f'<iq type="set" to="{self.to}" id="open-{self.sid}">'
                   f'<open xmlns="{NS_IBB}" sid="{self.sid}" block-size="{self.block}" '
                   'stanza="message"/></iq>')

    def blocks(self):
        for seq, start in enumerate(range(0, len(self.data), self.block)):
            chunk = base64.b64encode(self.data[start:start + self.block]).decode()
            self._send(f'<message to="{self.to}" id="data-{self.sid}-{seq}">'
                       f'<data xmlns="{NS_IBB}" sid="{self.sid}" seq="{seq}">'
                       f'{escape(chunk)}</data></message>')

    def close(self):
        self._send(f'<iq type="set" to="{self.to}" id="close-{self.sid}">'
                   f'<close xmlns="{NS_IBB}" sid="{self.sid}"/></iq>')


class RawClient:
    """A bare XMPP client on a socket: legacy login (the test server takes
    it), then raw stanzas out and a count of what comes back. It stands for a
    stranger who floods an account with offers."""

    def __init__(self, bare, password, port, resource="raw"):
        self.jid = f"{bare}/{resource}"
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.buffer = ""
        self.lock = threading.Lock()
        domain = bare.split("@")[1]
        self._write(f"<?xml version='1.0'?><stream:stream to='{domain}' xmlns='jabber:client' "
                    "xmlns:stream='http://etherx.jabber.org/streams'>")
        header = self._read_until(lambda text: re.search(r"<stream:stream[^>]*>", text))
        stream_id = re.search(r"id=['\"]([^'\"]+)['\"]", header.group(0)).group(1)
        digest = hashlib.sha1((stream_id + password).encode()).hexdigest()
        self._write("<iq type='set' id='auth'><query xmlns='jabber:iq:auth'>"
                    f"<username>{bare.split('@')[0]}</username><digest>{digest}</digest>"
                    f"<resource>{resource}</resource></query></iq>")
        self._read_until(lambda text: re.search(r"<iq[^>]*id=['\"]auth['\"][^>]*type=['\"]result",
                                                text) or
                         re.search(r"<iq[^>]*type=['\"]result['\"][^>]*id=['\"]auth", text))
        self.buffer = ""
        self.received = ""
        self.reader = threading.Thread(target=self._read_forever, daemon=True)
        self.reader.start()

    def _write(self, text):
        self.sock.sendall(text.encode())

    def _read_until(self, found):
        while True:
            match = found(self.buffer)
            if match:
                return match
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("the server closed the raw client's stream: " + self.buffer)
            self.buffer += chunk.decode(errors="replace")

    def _read_forever(self):
        self.sock.settimeout(None)
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return
                with self.lock:
                    self.received += chunk.decode(errors="replace")
        except OSError:
            return

    def send(self, xml):
        self._write(xml)

    def count(self, pattern):
        with self.lock:
            return len(re.findall(pattern, self.received))

    def wait_for(self, pattern, n, timeout=TRANSFER_TIMEOUT):
        """Waits until pattern was received n times (or the time is up)."""
        deadline = time.monotonic() + timeout
        while self.count(pattern) < n and time.monotonic() < deadline:
            time.sleep(0.1)

    def close(self):
        try:
            self._write("</stream:stream>")
            self.sock.close()
        except OSError:
            pass


def offer_xml(to, sid, name, size):
    return (f'<iq type="set" to="{to}" id="offer-{sid}">'
            f'<si xmlns="http://jabber.org/protocol/si" id="{sid}" '
            'profile="http://jabber.org/protocol/si/profile/file-transfer">'
            '<file xmlns="http://jabber.org/protocol/si/profile/file-transfer" '
            f'name={quoteattr(name)} size="{size}"/>'
            '<feature xmlns="http://jabber.org/protocol/feature-neg">'
            '<x xmlns="jabber:x:data" type="form">'
            '<field var="stream-method" type="list-single">'
            f'<option><value>{NS_IBB}</value></option>'
            '</field></x></feature></si></iq>')


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class InBandStories(unittest.TestCase):
    """Two logged-in hosts whose plug-ins run; the stories share them."""

    @classmethod
    def setUpClass(cls):
        accounts = SERVER.new_accounts("alice", "bob")
        cls.accounts = accounts
        cls.alice = make_host("alice", accounts["alice"])
        cls.bob = make_host("bob", accounts["bob"])
        cls.files = tempfile.mkdtemp(prefix="qfx-inband-files-")
        for host in (cls.alice, cls.bob):
            configure(host)
        cls.alice.wait_plugin_started(cls.bob.bare)
        cls.bob.wait_plugin_started(cls.alice.bare)

    @classmethod
    def tearDownClass(cls):
        for host in (cls.alice, cls.bob):
            rc = host.quit()
            if rc != 0:
                print(f"{host.name} exited with {rc}; its log:\n" + "\n".join(host.log[-40:]),
                      file=sys.stderr)
        shutil.rmtree(cls.files, ignore_errors=True)

    def peer_of(self, host):
        return self.bob if host is self.alice else self.alice

    def new_file(self, size, prefix="f"):
        return qfxtest.random_file(self.files, f"{prefix}-{uuid.uuid4().hex[:8]}.bin", size)

    def offer(self, sender, source, limit=None):
        """The sender drops the file on the receiver and presses OK."""
        receiver = self.peer_of(sender)
        res = sender.do("drop", jid=receiver.bare, paths=[source])
        self.assertTrue(res["taken"], "the plug-in did not take the dropped file")
        name = os.path.basename(source)
        side = Side(sender, sender.transfer_window_opened(name))
        if limit is not None:
            sender.do("set", window=side.window, control="speMaxSpeed", value=limit)
        side.click("bbnOK")
        return Transfer(source, side, Side(receiver, receiver.transfer_window_opened(name)))

    def send(self, sender, source, limit=None):
        """offer, and the receiver accepts."""
        t = self.offer(sender, source, limit)
        t.receiver.click("bbnOK")
        return t

    def test_finished_transfer_stays_listed_and_offers_its_folder(self):
        """The offer is in the receiver's transfer list at once; once the
        file is in, the entry says so and offers to open the file and its
        folder until it is cleared, and the sender's says sent."""
        source = self.new_file(20000, "listed")
        name = os.path.basename(source)
        t = self.offer(self.alice, source)
        self.bob.event("notifier-changed", text=f"{name} - offered")
        t.receiver.click("bbnOK")
        self.assert_arrived(t)
        self.bob.event("notifier-changed", text=f"{name} - received")
        self.alice.event("notifier-changed", text=f"{name} - sent")

        entries = [e for e in self.bob.do("transfers")["transfers"] if e["name"] == name]
        self.assertEqual(len(entries), 1)
        entry = entries[0]
        self.assertTrue(entry["final"])
        self.assertEqual(os.path.realpath(entry["path"]), os.path.realpath(t.target))
        self.assertEqual(entry["actions"], ["Open", "Open folder", "Clear"])
        sent = [e for e in self.alice.do("transfers")["transfers"] if e["name"] == name]
        self.assertEqual([e["actions"] for e in sent], [["Clear"]])

        self.bob.do("transfer-action", name=name, action="Clear")
        self.assertFalse([e for e in self.bob.do("transfers")["transfers"] if e["name"] == name])

    def assert_arrived(self, t):
        t.receiver.gone()
        t.sender.gone()
        self.assertTrue(os.path.exists(t.target), f"{t.target} did not arrive")
        self.assertTrue(qfxtest.same_bytes(t.source, t.target), "the file arrived changed")
        self.assertFalse(qfxtest.partials_of(t.target))

    def assert_nothing_left(self, t):
        self.assertFalse(os.path.exists(t.target), "a cancelled transfer left its file")
        self.assertFalse(qfxtest.partials_of(t.target),
                         "a cancelled transfer left its partial file")

    def assert_told_cancelled(self, host, name):
        """The peer of a cancelling user learns why, in a message box."""
        told = host.events.take(
            lambda e: e.get("event") == "window-opened" and name in e.get("text", ""),
            qfxtest.EVENT_TIMEOUT, f"{host.name}: the cancel reason")
        self.assertIn("REMOUTE user: \n\rSession cancelled by user", told["text"])
        host.do("answer", window=told["title"], button="OK")

    @staticmethod
    def logs_of(host):
        """The host's debug log files and what the plug-in wrote to them so far."""
        logs = {}
        for path in glob.glob(os.path.join(host.home, "log", "*")):
            with open(path, encoding="utf-8", errors="replace") as f:
                logs[path] = f.read()
        return logs

    def log_of(self, host, since=None):
        """The log text written since an earlier logs_of (all of it without)."""
        since = since or {}
        return "".join(text[len(since.get(path, "")):]
                       for path, text in self.logs_of(host).items())

    def midway(self, t):
        """Waits until the transfer runs and part of it has arrived."""
        return t.receiver.wait(status=STATUS["Progress"], at_least={"position": MIDWAY})


    def test_files_arrive_byte_identical_each_way(self):
        cases = [
            ("alice", "bob", 70 * 1024 + 123),  # not a multiple of the block size
            ("bob", "alice", 33333),
            ("alice", "bob", 1),
            ("bob", "alice", 0),  # an empty file arrives as an empty file
        ]
        for sender, receiver, size in cases:
            with self.subTest(sender=sender, size=size):
                t = self.send(getattr(self, sender), self.new_file(size))
                self.assertEqual(t.sender.host.session(t.sender.id)["size"], size)
                self.assert_arrived(t)
                self.assertEqual(os.path.getsize(t.target), size)


    def test_suspend_shows_suspended_on_the_other_side_and_resume_continues_where_it_stopped(self):
        for who in ("sender", "receiver"):
            with self.subTest(suspended_by=who):
                t = self.send(self.alice, self.new_file(SLOW_FILE), limit=SLOW)
                self.midway(t)
                side, other = (t.sender, t.receiver) if who == "sender" \
                    else (t.receiver, t.sender)

                side.click("spbSuspendResume")
                self.assertEqual(side.wait(status=STATUS["Suspend"])["statusText"], "Suspend")
                shown = other.wait(status=STATUS["Suspended"])
                self.assertEqual(shown["statusText"], "Suspended")
                # Blocks still under way are dropped by the receiver: where the
                # transfer stopped is the receiver's position.
                stopped = t.receiver.host.session(t.receiver.id)["position"]
                self.assertGreaterEqual(stopped, MIDWAY)
                self.assertLess(stopped, SLOW_FILE)
                self.assertEqual(t.receiver.host.session(t.receiver.id)["position"], stopped,
                                 "the receiver went on writing while suspended")

                side.click("spbSuspendResume")  # its caption is "Resume" now
                sender_again = t.sender.wait(status=STATUS["Progress"])
                receiver_again = t.receiver.wait(status=STATUS["Progress"])
                self.assertGreaterEqual(receiver_again["position"], stopped,
                                        "the receiver's position went back")
                # At SLOW the sender could not have sent `stopped` bytes again
                # between two looks: it continued from where it stopped.
                self.assertGreaterEqual(sender_again["position"], stopped,
                                        "the sender started again from an earlier byte")
                self.assert_arrived(t)


    def test_a_host_killed_mid_transfer_restores_the_session_in_wait_and_resumes(self):
        for victim in ("receiver", "sender"):
            with self.subTest(killed=victim):
                t = self.send(self.alice, self.new_file(SLOW_FILE), limit=SLOW)
                self.midway(t)
                dead, survivor = (t.receiver, t.sender) if victim == "receiver" \
                    else (t.sender, t.receiver)
                dead.host.kill()
                # A killed receiver: the server answers the next block for it
                # and the sender waits. A killed sender: its presence goes
                # unavailable and the receiver waits rather than showing
                # "Progress" for ever.
                survivor.wait(status=STATUS["Wait"])

                logs = self.logs_of(dead.host)
                dead.host.restart()
                # The plug-in restores the stored session in "Wait" and, once
                # its transfer methods run, resumes it at once: the log is the
                # only witness of the moment in between.
                dead.host.wait("notifier", text=t.name, timeout=qfxtest.START_TIMEOUT)
                restored = dead.wait()
                # The position is stored every 250 ms: a killed receiver
                # resumes at most that much before what it had shown.
                self.assertGreaterEqual(restored["position"],
                                        MIDWAY - SLOW // 4 if victim == "receiver" else 1)
                self.assertIn(f"Сессии {restored['sid']} установлен статус - {STATUS['Wait']}",
                              self.log_of(dead.host, since=logs))
                if victim == "receiver":
                    self.assertTrue(qfxtest.partials_of(t.target))
                resumed = t.receiver.wait(status=STATUS["Progress"])
                self.assertGreaterEqual(resumed["position"], MIDWAY)
                self.assert_arrived(t)
                self.assertEqual(dead.host.sessions(), [])

    def test_cancel_in_either_window_tells_the_peer_and_leaves_no_partial_file(self):
        for who in ("sender", "receiver"):
            with self.subTest(cancelled_by=who):
                t = self.send(self.alice, self.new_file(SLOW_FILE), limit=SLOW)
                self.midway(t)
                side, other = (t.sender, t.receiver) if who == "sender" \
                    else (t.receiver, t.sender)
                box = side.click_and_confirm("bbnCancel")
                self.assertEqual(box["text"], "Are you sure to cancel session?")
                side.gone()
                other.gone()
                self.assert_told_cancelled(other.host, t.name)
                self.assert_nothing_left(t)

    def test_cancel_of_an_unstarted_offer_declines_it_without_asking(self):
        t = self.offer(self.alice, self.new_file(5000))
        t.receiver.click("bbnCancel")
        t.receiver.gone()
        t.sender.gone()
        self.assert_told_cancelled(self.alice, t.name)
        self.assert_nothing_left(t)


    def test_a_file_that_changed_after_its_offer_is_cancelled_on_both_sides_with_the_reason(self):
        # The sender computes the digest when it offers the file; the file
        # changes before the receiver accepts, so the data no longer matches.
        # The receiver throws the file away and answers the close with the
        # reason: the sender ends cancelled by the peer, not delivered.
        source = self.new_file(20000)
        t = self.offer(self.alice, source)
        with open(source, "r+b") as f:
            f.seek(5000)
            f.write(bytes(b ^ 0xFF for b in f.read(100)))
        t.receiver.click("bbnOK")
        t.receiver.gone()
        t.sender.gone()
        self.assert_nothing_left(t)
        self.assertIn("MD5 Hash", self.log_of(self.bob),
                      "the receiver did not log the digest mismatch")
        reason = f"MD5 Hash mismatch: {t.name}"
        for host, text in ((self.bob, reason), (self.alice, "REMOUTE user: \n\r" + reason)):
            told = host.events.take(
                lambda e: e.get("event") == "window-opened" and t.name in e.get("text", ""),
                qfxtest.EVENT_TIMEOUT, f"{host.name}: the digest mismatch")
            self.assertIn(text, told["text"])
            host.do("answer", window=told["title"], button="OK")

    def test_a_declared_digest_the_data_does_not_match_shows_canceling_until_the_close(self):
        data = os.urandom(5000)
        raw = RawSender(self.alice, self.bob.jid, f"lie-{uuid.uuid4().hex[:8]}.bin", data,
                        declared_md5=hashlib.md5(b"other bytes").hexdigest())
        raw.offer()
        receiver = Side(self.bob, self.bob.transfer_window_opened(raw.name))
        receiver.click("bbnOK")
        raw.open()
        receiver.wait(status=STATUS["Progress"])
        raw.blocks()
        self.assertEqual(receiver.wait(status=STATUS["Canceling"])["statusText"], "Canceling")
        target = os.path.join(self.bob.downloads, raw.name)
        self.assertFalse(os.path.exists(target))
        raw.close()
        receiver.gone()
        self.assertFalse(os.path.exists(target))
        self.assertFalse(qfxtest.partials_of(target))


    def test_an_offered_name_never_writes_outside_the_download_folder(self):
        tag = uuid.uuid4().hex[:8]
        outside = os.path.dirname(os.path.dirname(self.bob.downloads))  # ../.. of it
        # (offered name, name it lands as in the download folder, or None: refused)
        # Every folder part is dropped the same way: what is left lands in
        # the download folder.
        cases = [
            (f"sub/dir/inner-{tag}.txt", f"inner-{tag}.txt"),
            (f"sub\\win-{tag}.txt", f"win-{tag}.txt"),
            (f"../../evil-{tag}.txt", f"evil-{tag}.txt"),
            (f"..\\..\\evil2-{tag}.txt", f"evil2-{tag}.txt"),
            (f"/tmp/abs-{tag}.txt", f"abs-{tag}.txt"),
            (f"C:\\abs2-{tag}.txt", f"abs2-{tag}.txt"),
            ("", None),
        ]
        for offered, lands_as in cases:
            with self.subTest(offered=offered):
                data = f"offered as {offered}\n".encode()
                raw = RawSender(self.alice, self.bob.jid, offered, data)
                raw.offer()
                # A plain offer after it: a refused name opens no window, so the
                # next window is the plain one's.
                marker = RawSender(self.alice, self.bob.jid, f"marker-{uuid.uuid4().hex[:8]}.txt",
                                   b"marker")
                marker.offer()
                if lands_as is not None:
                    receiver = Side(self.bob, self.bob.transfer_window_opened(lands_as))
                    session = self.bob.session(receiver.id)
                    self.assertEqual(session["file"], os.path.join(self.bob.downloads, lands_as))
                    receiver.click("bbnOK")
                    raw.open()
                    receiver.wait(status=STATUS["Progress"])
                    raw.blocks()
                    raw.close()
                    receiver.gone()
                    with open(os.path.join(self.bob.downloads, lands_as), "rb") as f:
                        self.assertEqual(f.read(), data)
                opened = Side(self.bob, self.bob.transfer_window_opened())
                self.assertTrue(self.bob.session(opened.id)["file"].endswith(marker.name),
                                f"{offered!r} opened a window of its own")
                opened.click("bbnCancel")  # declines the marker
                opened.gone()
                for name in (f"evil-{tag}.txt", f"evil2-{tag}.txt", f"abs-{tag}.txt",
                             f"abs2-{tag}.txt"):
                    for folder in (outside, "/tmp", os.path.dirname(self.bob.downloads)):
                        path = os.path.join(folder, name)
                        self.assertFalse(os.path.exists(path), f"{path} was written")
        expected = {lands for _, lands in cases if lands}
        self.assertEqual(set(os.listdir(self.bob.downloads)) & expected, expected)
        self.assertEqual([n for n in os.listdir(self.bob.downloads) if tag in n and
                          n not in expected], [])

    def test_a_flood_of_offers_from_a_stranger_is_refused_with_memory_bounded(self):
        stranger_bare, password = SERVER.new_accounts("mallory")["mallory"]
        stranger = RawClient(stranger_bare, password, SERVER.port)
        try:
            before = rss_kib(self.bob.pid)
            flood = 500
            for n in range(flood):
                stranger.send(offer_xml(self.bob.jid, f"flood{n}", f"flood-{n}.bin", 1000))
            errors = r"<iq[^>]*type=['\"]error['\"]"
            stranger.wait_for("resource-constraint", flood - 5)
            # Only the first few are pending, each with its window; every
            # other one was answered at once, with a "wait" error.
            self.assertEqual(stranger.count("resource-constraint"), flood - 5)
            self.assertEqual(stranger.count(errors), flood - 5)
            pending = [s for s in self.bob.sessions() if s["peer"].startswith(stranger_bare)]
            self.assertEqual(len(pending), 5)
            after = rss_kib(self.bob.pid)
            self.assertLess(after - before, 64 * 1024,
                            f"the host grew from {before} to {after} KiB")
            # The pending ones wait in their windows; the person declines them.
            for _ in range(5):
                side = Side(self.bob, self.bob.transfer_window_opened())
                side.click("bbnCancel")
                side.gone()
            # Each declined one is answered too: one answer per offer.
            stranger.wait_for(errors, flood)
            self.assertEqual(stranger.count(errors), flood)
        finally:
            stranger.close()


def main():
    qfxtest.run_stories(sys.modules[__name__])


if __name__ == "__main__":
    main()
