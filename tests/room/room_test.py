#!/usr/bin/python3
"""The common conference room, for real.

Two headless hosts, alice and bob, run the real plug-in on the private
ejabberd with the common room set to a room of its conference service.
carol watches the room with a standard client (she joins first, so she owns
it). The story: both plug-ins join under nicknames that say who they are;
bob clears "Join common file transfer room" in the settings dialog and leaves;
carol kicks alice, whose plug-in waits 30 s and joins again.

Usage: room_test.py --host QFXHOST --plugin LIBQFXFT --server-script TEST_SERVER
                    --observer ROOM_OBSERVER
"""
import base64
import json
import os
import subprocess
import sys
import threading
import time
import unittest
import uuid
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import qfxtest  # noqa: E402

ARGS = None
SERVER = None
ROOM_KEY_TEXT = b"Vokd Ccgoujwi Fbro Xewaegz Sszrldrd 6.4 Dfhamjzavj"
RETRY_SECONDS = 30
JOIN_TIMEOUT = 60


def room_nickname(jid, nick, hide=False):
    """What the plug-in must be called in the room: who the account is, its
    nickname, and whether it hides from users outside its roster."""
    bare, slash, resource = jid.partition("/")
    lowered = bare.lower() + slash + resource
    code = zlib.crc32(lowered.encode()) ^ zlib.crc32(ROOM_KEY_TEXT)
    return "%08X\\%s\\%s" % (code, base64.b64encode(nick.encode()).decode(), "1" if hide else "0")


class Observer:
    """room_observer.py: a standard client in the room."""

    def __init__(self, account, room):
        bare, password = account
        env = dict(os.environ, QFX_PEER_PASSWORD=password)
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", ARGS.observer, "--jid", bare + "/watch", "--port", SERVER.port,
             "--room", room, "--nick", "watcher"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True, bufsize=1)
        self.events = qfxtest.Stream()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            try:
                item = json.loads(line)
            except ValueError:
                continue
            item["at"] = time.monotonic()
            self.events.add(item)
        self.events.close()

    def presence(self, nick, kind, timeout=JOIN_TIMEOUT):
        return self.events.take(
            lambda e: e.get("event") == "presence" and e["nick"] == nick and e["type"] == kind,
            timeout, f"{kind} presence of {nick}")

    def kick(self, nick):
        self.proc.stdin.write(json.dumps({"cmd": "kick", "nick": nick}) + "\n")
        self.proc.stdin.flush()
        self.events.take(lambda e: e.get("event") in ("kicked", "error"), qfxtest.EVENT_TIMEOUT,
                         f"kick of {nick}")

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()


def setUpModule():
    global SERVER
    SERVER = qfxtest.Server.from_environment(ARGS.server_script)
    SERVER.start()


def tearDownModule():
    SERVER.remove()


class CommonRoom(unittest.TestCase):
    def setUp(self):
        accounts = SERVER.new_accounts("alice", "bob", "carol")
        muc = SERVER.env.get("QFX_MUC_HOST", "conference." + SERVER.domain)
        self.room = f"qfx-ft-{uuid.uuid4().hex[:8]}@{muc}"
        self.observer = Observer(accounts["carol"], self.room)
        self.addCleanup(self.observer.close)
        self.observer.events.take(lambda e: e.get("event") == "joined", qfxtest.START_TIMEOUT,
                                  "the observer in the room")
        self.hosts = {}
        for name in ("alice", "bob"):
            bare, password = accounts[name]
            host = qfxtest.Host(name, bare + "/qfxhost", password, host_binary=ARGS.host,
                                plugin=ARGS.plugin, port=SERVER.port)
            self.addCleanup(host.quit)
            # Before the plug-in starts (10 s after the login): it reads them then.
            host.set_settings(qfxtest.FILETRANSFER, {"RoomJID": self.room})
            self.hosts[name] = host

    def nick_of(self, name):
        host = self.hosts[name]
        return room_nickname(host.jid, host.jid.split("@")[0])

    def test_join_leave_by_settings_and_rejoin_after_a_kick(self):
        alice, bob = self.hosts["alice"], self.hosts["bob"]
        # Both join under nicknames that tell who they are.
        for name in ("alice", "bob"):
            self.observer.presence(self.nick_of(name), "available")

        # bob clears "Join common file transfer room" in the settings dialog.
        bob.do("setup")
        bob.wait("window", name="frmSetup")
        bob.do("set", window="frmSetup", control="chbJoinFTRoom", value=False)
        bob.do("click", window="frmSetup", control="btbOK")
        self.observer.presence(self.nick_of("bob"), "unavailable")

        # carol kicks alice: her plug-in waits 30 s before it joins again.
        self.observer.kick(self.nick_of("alice"))
        gone = self.observer.presence(self.nick_of("alice"), "unavailable")
        self.assertIn(307, gone["codes"], "a kick")
        back = self.observer.presence(self.nick_of("alice"), "available",
                                      timeout=RETRY_SECONDS + JOIN_TIMEOUT)
        waited = back["at"] - gone["at"]
        self.assertGreaterEqual(waited, RETRY_SECONDS - 1, "rejoined before the pause")
        # bob stays out.
        self.assertEqual(self.observer.events.all(
            lambda e: e.get("event") == "presence" and e["nick"] == self.nick_of("bob")
            and e["type"] == "available" and e["at"] > gone["at"]), [])
        del alice


def main():
    qfxtest.run_stories(sys.modules[__name__], "--observer")


if __name__ == "__main__":
    main()
