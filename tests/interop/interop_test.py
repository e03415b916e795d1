#!/usr/bin/python3
"""The plug-in and a standard file-transfer peer that is not this system.

alice runs a headless host with the plug-in; the peer is standard_peer.py, a
small XEP-0096/XEP-0047 client on slixmpp that knows nothing of the plug-in's
extension. alice receives a file from the peer (its blocks in iq stanzas, the
standard default, and in messages) and sends one to it; each arrives
byte-identical.

Usage: interop_test.py --host QFXHOST --plugin LIBQFXFT --server-script TEST_SERVER
                       --peer STANDARD_PEER
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import qfxtest  # noqa: E402

ARGS = None
SERVER = None
TRANSFER_TIMEOUT = 90


def setUpModule():
    global SERVER
    SERVER = qfxtest.Server.from_environment(ARGS.server_script)
    SERVER.start()


def tearDownModule():
    SERVER.remove()


class StandardPeer:
    """One run of standard_peer.py; its JSON events in a Stream."""

    def __init__(self, account, *action):
        bare, password = account
        self.jid = bare + "/peer"
        env = dict(os.environ, QFX_PEER_PASSWORD=password)
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", ARGS.peer, "--jid", self.jid, "--port", SERVER.port, *action],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
            text=True)
        self.events = qfxtest.Stream()
        self.errors = []
        self.readers = [threading.Thread(target=self._read_stdout, daemon=True),
                        threading.Thread(target=self._read_stderr, daemon=True)]
        for reader in self.readers:
            reader.start()

    def _read_stdout(self):
        for line in self.proc.stdout:
            self.events.add(json.loads(line))
        self.events.close()

    def _read_stderr(self):
        for line in self.proc.stderr:
            self.errors.append(line.rstrip())

    def event(self, kind, timeout=qfxtest.EVENT_TIMEOUT):
        return self.events.take(lambda e: e["event"] in (kind, "error"), timeout,
                                f"standard peer: {kind}")

    def finish(self, timeout=TRANSFER_TIMEOUT):
        """Closes its input and returns its exit code."""
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            rc = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rc = self.proc.wait()
        for reader in self.readers:
            reader.join(qfxtest.EVENT_TIMEOUT)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return rc


class StandardPeerStories(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.accounts = SERVER.new_accounts("alice", "peer")
        bare, password = cls.accounts["alice"]
        cls.alice = qfxtest.Host("alice", bare + "/qfxhost", password, host_binary=ARGS.host,
                                 plugin=ARGS.plugin, port=SERVER.port)
        cls.alice.set_settings(qfxtest.FILETRANSFER, {"DefaultMethod": "In-Band",
                                                      "JoinFTRoom": 0})
        cls.alice.set_inband_limits(1048576, 1048576, 1048576)
        cls.files = tempfile.mkdtemp(prefix="qfx-interop-files-")
        # The in-band menu item needs the contact online to show that the
        # plug-in runs: a peer that only stays online meanwhile.
        idle = StandardPeer(cls.accounts["peer"], "idle")
        try:
            cls.peer_jid = idle.event("online")["jid"]
            cls.alice.wait_plugin_started(cls.peer_jid)
        finally:
            idle.finish()
        cls.alice.wait("contact", jid=cls.peer_jid, online=False)

    @classmethod
    def tearDownClass(cls):
        rc = cls.alice.quit()
        if rc != 0:
            print(f"alice exited with {rc}; its log:\n" + "\n".join(cls.alice.log[-40:]),
                  file=sys.stderr)
        shutil.rmtree(cls.files, ignore_errors=True)

    def new_file(self, size):
        return qfxtest.random_file(self.files, f"std-{uuid.uuid4().hex[:8]}.bin", size)

    def assert_peer_ok(self, peer):
        rc = peer.finish()
        self.assertEqual(rc, 0, "standard peer failed:\n" + "\n".join(peer.errors[-20:]))

    def test_the_plugin_receives_from_a_standard_sender(self):
        for blocks_in in ("iq", "messages"):
            with self.subTest(blocks_in=blocks_in):
                source = self.new_file(50000 + 7)
                name = os.path.basename(source)
                extra = ["--messages"] if blocks_in == "messages" else []
                peer = StandardPeer(self.accounts["peer"], "send", "--to", self.alice.jid,
                                    "--file", source, *extra)
                peer.event("offered")
                window = self.alice.transfer_window_opened(name)
                receiver = window[len(qfxtest.TRANSFER_WINDOW):]
                self.alice.do("click", window=window, control="bbnOK")
                self.assertEqual(peer.event("accepted")["event"], "accepted")
                self.assertEqual(peer.event("sent", TRANSFER_TIMEOUT)["bytes"], 50007)
                self.alice.wait_session_gone(receiver, TRANSFER_TIMEOUT)
                self.assert_peer_ok(peer)
                target = os.path.join(self.alice.downloads, name)
                self.assertTrue(qfxtest.same_bytes(source, target))
                self.assertFalse(qfxtest.partials_of(target))

    def test_declining_a_standard_offer_is_a_refusal_the_standard_peer_reads(self):
        source = self.new_file(1000)
        name = os.path.basename(source)
        peer = StandardPeer(self.accounts["peer"], "send", "--to", self.alice.jid,
                            "--file", source)
        peer.event("offered")
        window = self.alice.transfer_window_opened(name)
        receiver = window[len(qfxtest.TRANSFER_WINDOW):]
        self.alice.do("click", window=window, control="bbnCancel")
        declined = peer.event("declined")
        self.assertEqual(declined["event"], "declined", declined)
        self.assertEqual(declined["type"], "cancel")
        self.assertEqual(declined["condition"], "forbidden")
        self.assertEqual(declined["code"], "403")
        self.assertEqual(declined["text"], "Session cancelled by user")
        self.alice.wait_session_gone(receiver)
        self.assertEqual(peer.finish(), 1, "the standard peer took the offer as accepted")
        self.assertFalse(os.path.exists(os.path.join(self.alice.downloads, name)))

    def test_the_plugin_sends_to_a_standard_receiver(self):
        source = self.new_file(70000 + 3)
        folder = tempfile.mkdtemp(dir=self.files)
        peer = StandardPeer(self.accounts["peer"], "receive", "--dir", folder)
        self.alice.wait("contact", jid=peer.event("online")["jid"])
        self.alice.do("drop", jid=self.accounts["peer"][0], paths=[source])
        window = self.alice.transfer_window_opened(os.path.basename(source))
        self.alice.do("click", window=window, control="bbnOK")
        offer = peer.event("offer")
        self.assertEqual(offer["size"], 70003)
        self.assertEqual(offer["hash"].lower(), qfxtest.md5_of(source))
        received = peer.event("received", TRANSFER_TIMEOUT)
        self.assertEqual(received["md5"], qfxtest.md5_of(source))
        self.assertTrue(qfxtest.same_bytes(source, received["path"]))
        self.alice.wait_session_gone(window[len(qfxtest.TRANSFER_WINDOW):], TRANSFER_TIMEOUT)
        self.assert_peer_ok(peer)


def main():
    qfxtest.run_stories(sys.modules[__name__], "--peer")


if __name__ == "__main__":
    main()
