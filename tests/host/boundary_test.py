#!/usr/bin/env python3
"""The host/plug-in boundary end to end.

Two headless hosts, alice and bob, run the boundary test plug-in on a private
ejabberd. The plug-in reports every call it gets as a "TESTPLUGIN {json}"
line on stderr; the hosts speak the automation protocol (JSON lines). The
story: both log in, alice sees bob online, picks a menu item on him (the
plug-in sends probe stanzas from a worker thread), bob's plug-in gets each
probe on the handlers whose patterns match, a notifier appears and is clicked,
alice drops files on bob, opens the plug-in settings, and the server goes
away and comes back. Then the ways a start can fail: a wrong password, an
unreachable server, a plug-in that does not load.

Usage: boundary_test.py --host QFXHOST --plugin LIBTESTPLUGIN --server-script TEST_SERVER
"""
import os
import socket
import sys
import tempfile
import time
import unittest
import shutil
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import qfxtest  # noqa: E402

ARGS = None
SERVER = None

EVENT_TIMEOUT = qfxtest.EVENT_TIMEOUT
RECONNECT_TIMEOUT = 40


def Host(name, account, password, extra=(), plugin=None):
    """A headless host running the boundary test plug-in (or another one)."""
    return qfxtest.Host(name, account, password, host_binary=ARGS.host,
                        plugin=plugin or ARGS.plugin, port=SERVER.env["QFX_XMPP_PORT"],
                        extra=extra, report_prefix="TESTPLUGIN ")


# The story stops and starts the server: always a server of its own.
Server = qfxtest.Server


def setUpModule():
    global SERVER
    SERVER = Server(ARGS.server_script)
    SERVER.start()


def tearDownModule():
    SERVER.remove()


CAPTIONS = ["Send file - multi stream", "Send file - in-band stream", "Send file - socks5 stream"]

# Which of the plug-in's six patterns each probe must reach (the plug-in
# sends them in this order, the last one marking the end).
ROUTING = {
    "engine": {"engine", "iq"},
    "bsft": {"bsft", "iq"},
    "ibb": {"ibb"},
    "iq": {"iq"},
    "muc": {"muc"},
    "mucuser": {"mucuser"},
    "plain-message": set(),
    "ibb-wrong-ns": set(),
    "engine-nested": {"iq"},
    "end": {"iq"},
}


class RawClient:
    """A bare client of another account: legacy login without TLS, then one
    stanza at a time, reading the replies off the stream."""

    def __init__(self, jid, password, port):
        user, domain = jid.split("@")
        self.sock = socket.create_connection(("127.0.0.1", int(port)), timeout=EVENT_TIMEOUT)
        self.parser = ET.XMLPullParser(events=("start", "end"))
        self.depth = 0
        self.stanzas = []
        self.send(f"<?xml version='1.0'?><stream:stream to='{domain}' xmlns='jabber:client' "
                  "xmlns:stream='http://etherx.jabber.org/streams'>")
        self.send(f"<iq type='set' id='auth'><query xmlns='jabber:iq:auth'><username>{user}"
                  f"</username><password>{password}</password><resource>raw</resource>"
                  "</query></iq>")
        reply = self.wait_reply("auth")
        if reply.get("type") != "result":
            raise RuntimeError("raw login failed: " + ET.tostring(reply, encoding="unicode"))

    def send(self, text):
        self.sock.sendall(text.encode())

    def wait_reply(self, stanza_id):
        deadline = time.monotonic() + EVENT_TIMEOUT
        while True:
            for s in self.stanzas:
                if s.get("id") == stanza_id:
                    self.stanzas.remove(s)
                    return s
            self.sock.settimeout(max(0.1, deadline - time.monotonic()))
            data = self.sock.recv(65536)  # raises on the deadline
            if not data:
                raise RuntimeError("the server closed the raw stream")
            self.parser.feed(data)
            for event, element in self.parser.read_events():
                self.depth += 1 if event == "start" else -1
                if event == "end" and self.depth == 1:
                    self.stanzas.append(element)

    def close(self):
        try:
            self.send("</stream:stream>")
        finally:
            self.sock.close()


CLIENT = "{jabber:client}"
DISCO_INFO = "http://jabber.org/protocol/disco#info"
STANZA_ERRORS = "urn:ietf:params:xml:ns:xmpp-stanzas"


class BoundaryStory(unittest.TestCase):
    """Steps of one story, run in order on the same two hosts."""

    @classmethod
    def setUpClass(cls):
        cls.alice = Host("alice", "alice@localhost/qfxhost", SERVER.env["QFX_PASSWORD_ALICE"])
        cls.bob = Host("bob", "bob@localhost/qfxhost", SERVER.env["QFX_PASSWORD_BOB"])
        cls.files = tempfile.mkdtemp(prefix="qfx-boundary-files-")

    @classmethod
    def tearDownClass(cls):
        for host in (cls.alice, cls.bob):
            rc = host.quit()
            if rc != 0:
                print(f"{host.name} exited with {rc}; its log:\n" + "\n".join(host.log),
                      file=sys.stderr)
        shutil.rmtree(cls.files, ignore_errors=True)

    def probe_routing(self, sender, receiver):
        """The sender's plug-in sends the probes; returns the receiver's routing."""
        sent = sender.report("probes-sent")
        self.assertEqual(sent["results"], [True] * len(ROUTING), "SendXml refused a probe")
        self.assertFalse(sent["uiThread"], "the probes were meant to go from a worker thread")
        receiver.report("stanza", marker="end")
        seen = {}
        for r in receiver.reports.all(lambda r: r.get("event") == "stanza"):
            self.assertTrue(r["uiThread"], f"stanza delivered off the user-interface thread: {r}")
            # The host keeps its own traffic (roster, binding) to itself.
            self.assertTrue(r["marker"], f"a stanza that is not a probe reached the plug-in: {r}")
        for r in receiver.reports.all(lambda r: r.get("event") == "stanza" and r.get("marker")):
            seen.setdefault(r["marker"], set()).add(r["pattern"])
        return seen

    def test_01_both_hosts_start_the_plugin_and_log_in(self):
        for host in (self.alice, self.bob):
            init = host.report("init")
            self.assertTrue(init["v5"] and init["v2"], init)
            self.assertTrue(init["mainWindow"])
            self.assertEqual(init["status"], 5, "not logged in yet: offline")
            self.assertEqual(init["proxyType"], 0)
            reg = host.report("registered")
            self.assertEqual(len(set(reg["menu"])), 3)
            self.assertEqual(sorted(reg["patterns"]),
                             sorted(["engine", "bsft", "ibb", "iq", "muc", "mucuser"]))
            self.assertNotIn(-1, reg["patterns"].values())
            self.assertEqual(reg["malformed"], -1)
            self.assertGreaterEqual(reg["drop"], 0)
            self.assertTrue(host.event("plugin")["initialized"])
            account = host.report("account")
            self.assertTrue(account.get("found"), account)
            self.assertTrue(account["passwordMatches"])
            self.assertEqual(account["serverIp"], "127.0.0.1")
            self.assertEqual(account["serverPort"], int(SERVER.env["QFX_XMPP_PORT"]))

            host.wait("online")
            self.assertEqual(host.report("status", status=0)["sendWhileOffline"], False)
            status = host.do("status")
            self.assertEqual(status["jid"], f"{host.name}@localhost/qfxhost")
            self.assertEqual([(m["caption"], m["mask"]) for m in status["menu"]],
                             list(zip(CAPTIONS, [0x61, 0xE1, 0xE1])))
            names = [w["name"] for w in host.do("windows")["windows"]]
            self.assertIn("frmRoster", names)

    def test_02_alice_sees_bob_online(self):
        best = self.alice.wait("contact", jid="bob@localhost")["best"]
        self.assertEqual(best, "bob@localhost/qfxhost")
        self.bob.wait("contact", jid="alice@localhost")

    def test_03_a_menu_click_carries_bobs_full_jid_and_probes_reach_the_right_handlers(self):
        menu_ids = self.alice.reports.all(lambda r: r.get("event") == "registered")[0]["menu"]
        patterns = self.bob.reports.all(lambda r: r.get("event") == "registered")[0]["patterns"]
        self.alice.do("menu", jid="bob@localhost", caption="Send file - in-band stream")
        click = self.alice.report("menu-click")
        self.assertEqual(click["jid"], "bob@localhost/qfxhost")
        self.assertEqual(click["item"], menu_ids[1])
        self.assertEqual(click["value"], 71)
        self.assertTrue(click["uiThread"])

        seen = self.probe_routing(self.alice, self.bob)
        expected = {marker: names for marker, names in ROUTING.items() if names}
        self.assertEqual(seen, expected)
        for r in self.bob.reports.all(lambda r: r.get("event") == "stanza" and r.get("marker")):
            self.assertEqual(r["handler"], patterns[r["pattern"]], "HandleStanza got a wrong id")

        # The multi-stream item too (per resource: bob's only resource).
        self.alice.do("menu", jid="bob@localhost/qfxhost", caption="Send file - multi stream")
        self.assertEqual(self.alice.report("menu-click", item=menu_ids[0])["jid"],
                         "bob@localhost/qfxhost")

    def test_03b_another_account_gets_answers_to_discovery_and_unknown_requests(self):
        carol = RawClient(SERVER.env["QFX_USER_CAROL"], SERVER.env["QFX_PASSWORD_CAROL"],
                          SERVER.env["QFX_XMPP_PORT"])
        try:
            bob = "bob@localhost/qfxhost"
            carol.send(f"<iq type='get' to='{bob}' id='disco-1'>"
                       f"<query xmlns='{DISCO_INFO}'/></iq>")
            info = carol.wait_reply("disco-1")
            self.assertEqual(info.get("type"), "result", ET.tostring(info, encoding="unicode"))
            query = info.find(f"{{{DISCO_INFO}}}query")
            identity = query.find(f"{{{DISCO_INFO}}}identity")
            self.assertEqual((identity.get("category"), identity.get("type")), ("client", "pc"))
            features = {f.get("var") for f in query.findall(f"{{{DISCO_INFO}}}feature")}
            self.assertIn(DISCO_INFO, features)
            self.assertIn("jabber:iq:version", features)

            carol.send(f"<iq type='get' to='{bob}' id='version-1'>"
                       "<query xmlns='jabber:iq:version'/></iq>")
            version = carol.wait_reply("version-1")
            self.assertEqual(version.get("type"), "result")
            self.assertEqual(version.find("{jabber:iq:version}query/{jabber:iq:version}name").text,
                             "qfxhost")

            # The plug-in sees the request on its "/iq[]" handler and leaves it.
            carol.send(f"<iq type='get' to='{bob}' id='unknown-1'>"
                       "<query xmlns='urn:example:nobody'/></iq>")
            error = carol.wait_reply("unknown-1")
            self.assertEqual(error.get("type"), "error")
            self.assertIsNotNone(error.find(
                f"{CLIENT}error/{{{STANZA_ERRORS}}}service-unavailable"),
                ET.tostring(error, encoding="unicode"))
            seen = self.bob.report("stanza", pattern="iq", marker="")
            self.assertIn("urn:example:nobody", seen["xml"])
        finally:
            carol.close()

    def test_04_bobs_notifier_appears_and_a_click_reaches_the_plugin(self):
        added = self.bob.report("notifier-added")
        self.bob.event("notifier-added", id=added["id"], text="probe.bin")
        self.assertEqual(self.bob.do("notifiers")["notifiers"],
                         [{"id": added["id"], "text": "probe.bin"}])
        # Waits name the item "notifier" ("id" is the command's own).
        self.assertEqual(self.bob.wait("notifier", notifier=added["id"])["notifier"]["text"],
                         "probe.bin")
        self.bob.wait("notifier", text="probe")
        still_there = self.bob.result(self.bob.send(
            "wait", **{"for": "notifier-removed", "notifier": added["id"], "timeout": 300}))
        self.assertEqual(still_there.get("error"), "timeout")
        self.bob.do("notifier-click", notifier=added["id"])
        click = self.bob.report("notifier-click")
        self.assertEqual(click["id"], added["id"])
        self.assertTrue(click["uiThread"])
        self.bob.event("notifier-removed", id=added["id"])
        self.bob.wait("notifier-removed", notifier=added["id"])

    def test_05_files_dropped_on_bob_reach_send_files_joined_by_bar(self):
        paths = []
        for name in ("report.txt", "two words.bin"):
            path = os.path.join(self.files, name)
            with open(path, "w") as f:
                f.write(name)
            paths.append(path)
        res = self.alice.do("drop", jid="bob@localhost", paths=paths)
        self.assertEqual(res["jid"], "bob@localhost/qfxhost")
        self.assertTrue(res["taken"])
        got = self.alice.report("send-files")
        self.assertEqual(got["jid"], "bob@localhost/qfxhost")
        self.assertEqual(got["files"], "|".join(paths))
        self.assertTrue(got["uiThread"])
        sessions = self.alice.do("sessions")["sessions"]
        self.assertEqual([s["file"] for s in sessions], paths)
        found = self.alice.wait("session", match={"file": paths[1], "status": 4})["session"]
        self.assertEqual(found["peer"], "bob@localhost/qfxhost")

    def test_05b_session_waits_compare_at_least_and_wait_for_absence(self):
        paths = [s["file"] for s in self.alice.do("sessions")["sessions"]]
        found = self.alice.wait("session", match={"file": paths[0]}, atLeast={"status": 3})
        self.assertEqual(found["session"]["file"], paths[0])
        self.alice.wait("session", match={"file": "/never/sent.bin"}, absent=True)

        def times_out(**args):
            res = self.alice.result(self.alice.send("wait", **{"for": "session", "timeout": 300},
                                                    **args))
            self.assertFalse(res["ok"], args)
            self.assertEqual(res["error"], "timeout", args)

        times_out(match={"file": paths[0]}, atLeast={"status": 5})
        times_out(match={"file": paths[0]}, absent=True)
        times_out(atLeast={"file": 0})  # not a number: never at least anything

    def test_06_the_plugin_settings_open_from_the_menu_and_take_input(self):
        self.alice.do("setup")
        self.assertTrue(self.alice.report("setup")["owner"])
        self.alice.wait("window", name="frmTestSetup")
        self.alice.do("set", window="frmTestSetup", control="edtNickName", value="Alice A.")
        self.alice.do("click", window="frmTestSetup", control="btnOk")
        self.assertEqual(self.alice.report("setup-ok")["nick"], "Alice A.")
        self.alice.wait("window-closed", name="frmTestSetup")
        # A command on a window that is gone fails with a reason.
        res = self.alice.result(self.alice.send("click", window="frmTestSetup", control="btnOk"))
        self.assertFalse(res["ok"])
        self.assertIn("no visible window", res["error"])

    def test_07_the_hosts_presence_states_are_connected_statuses(self):
        for status in (1, 2, 3, 4, 6, 0):  # away, chat, dnd, xa, invisible, online
            self.assertEqual(self.alice.do("presence", status=status)["status"], status)
            self.assertFalse(self.alice.report("status", status=status)["sendWhileOffline"])

    def test_08_status_follows_the_server_going_away_and_coming_back(self):
        SERVER.stop()
        for host in (self.alice, self.bob):
            host.wait("offline")
            offline = host.report("status", status=5)
            self.assertFalse(offline["sendWhileOffline"], "SendXml must refuse while offline")
            res = host.result(host.send("send", xml="<message to='x@localhost'/>"))
            self.assertFalse(res["ok"])
        SERVER.start()
        for host in (self.alice, self.bob):
            host.wait("online", timeout=RECONNECT_TIMEOUT)
            host.report("status", status=0)
        self.alice.wait("contact", jid="bob@localhost/qfxhost")
        # Sending works again on the new stream.
        self.alice.do("menu", jid="bob@localhost", caption="Send file - in-band stream")
        self.alice.report("probes-sent")
        self.bob.report("stanza", marker="end")

    def test_09_quitting_stops_the_plugin(self):
        for host in (self.alice, self.bob):
            host.do("quit")
            host.report("done")
            host.report("destroyed")
            self.assertEqual(host.proc.wait(timeout=EVENT_TIMEOUT), 0)


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class StartFailures(unittest.TestCase):
    """Each failure is reported clearly and the host keeps running."""

    def run_case(self, password, extra=(), plugin=None):
        host = Host("failing", "carol@localhost/qfxhost", password, extra, plugin)
        self.addCleanup(host.quit)
        return host

    def test_wrong_password(self):
        host = self.run_case("not-" + SERVER.env["QFX_PASSWORD_CAROL"])
        res = host.wait("auth-failed")
        self.assertIn("wrong user name or password", res["message"])
        box = host.event("window-opened", name="msgError")
        self.assertIn("wrong user name or password", box["text"])
        self.assertEqual(host.do("status")["status"], 5)
        host.do("answer", button="OK")

    def test_unreachable_server(self):
        host = self.run_case(SERVER.env["QFX_PASSWORD_CAROL"], ["--port", str(closed_port())])
        res = host.wait("offline")
        self.assertIn("Cannot reach 127.0.0.1", res["message"])
        self.assertEqual(host.do("status")["state"], "offline")

    def test_plugins_that_do_not_load(self):
        not_a_library = tempfile.NamedTemporaryFile(suffix=".so", delete=False)
        not_a_library.write(b"not a shared object")
        not_a_library.close()
        self.addCleanup(os.unlink, not_a_library.name)
        for path in ("/nonexistent/libnothing.so", not_a_library.name):
            with self.subTest(path=path):
                host = self.run_case(SERVER.env["QFX_PASSWORD_CAROL"], plugin=path)
                error = host.event("plugin-error")
                self.assertIn("cannot load plug-in " + path, error["message"])
                host.wait("online")  # the host runs on without it
                status = host.do("status")
                self.assertFalse(status["plugin"]["running"])
                res = host.result(host.send("sessions"))
                self.assertEqual(res["error"], "not supported by plug-in")
                host.quit()


def main():
    qfxtest.run_stories(sys.modules[__name__])


if __name__ == "__main__":
    main()
