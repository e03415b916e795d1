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
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

ARGS = None
SERVER = None

EVENT_TIMEOUT = 20  # seconds; generous for a loaded machine
RECONNECT_TIMEOUT = 40


class Stream:
    """Lines read from a process by a thread; waiters take the first unclaimed match."""

    def __init__(self):
        self.items = []
        self.claimed = set()
        self.cv = threading.Condition()
        self.closed = False

    def add(self, item):
        with self.cv:
            self.items.append(item)
            self.cv.notify_all()

    def close(self):
        with self.cv:
            self.closed = True
            self.cv.notify_all()

    def take(self, predicate, timeout, what):
        def find():
            for i, item in enumerate(self.items):
                if i not in self.claimed and predicate(item):
                    self.claimed.add(i)
                    return item
            return None

        found = []

        def ready():
            item = find()
            if item is not None:
                found.append(item)
            return bool(found) or self.closed

        with self.cv:
            if not self.cv.wait_for(ready, timeout):
                raise AssertionError(f"timed out waiting for {what}; seen: {self.items[-15:]}")
            if not found:
                raise AssertionError(f"stream closed while waiting for {what}; seen: {self.items[-15:]}")
            return found[0]

    def all(self, predicate):
        with self.cv:
            return [item for item in self.items if predicate(item)]


class Host:
    """One `qfxhost --headless` process."""

    def __init__(self, name, account, password, extra=(), plugin=None):
        self.name = name
        self.home = tempfile.mkdtemp(prefix=f"qfx-host-{name}-")
        env = dict(os.environ)
        env.update({
            "QFX_PASSWORD": password,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_RUNTIME_DIR": self.home,
            "QFX_LOG_DIR": os.path.join(self.home, "log"),
            "QT_QPA_PLATFORM": "offscreen",
        })
        argv = [ARGS.host, "--headless", "--jid", account, "--server", "127.0.0.1",
                "--reconnect-max", "2", "--plugin", plugin or ARGS.plugin]
        argv += list(extra)
        if "--port" not in extra:
            argv += ["--port", SERVER.env["QFX_XMPP_PORT"]]
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, text=True, bufsize=1)
        self.events = Stream()
        self.reports = Stream()
        self.log = []
        self.next_id = 0
        self.readers = [threading.Thread(target=self._read_stdout, daemon=True),
                        threading.Thread(target=self._read_stderr, daemon=True)]
        for reader in self.readers:
            reader.start()

    def _read_stdout(self):
        for line in self.proc.stdout:
            try:
                self.events.add(json.loads(line))
            except ValueError:
                self.log.append("stdout: " + line)
        self.events.close()

    def _read_stderr(self):
        for line in self.proc.stderr:
            if line.startswith("TESTPLUGIN "):
                self.reports.add(json.loads(line[len("TESTPLUGIN "):]))
            else:
                self.log.append(line.rstrip())
        self.reports.close()

    def send(self, cmd, **args):
        """Sends a command without waiting; returns its id."""
        self.next_id += 1
        args.update(cmd=cmd, id=self.next_id)
        self.proc.stdin.write(json.dumps(args) + "\n")
        self.proc.stdin.flush()
        return self.next_id

    def result(self, cmd_id, limit=EVENT_TIMEOUT):
        return self.events.take(lambda e: e.get("event") == "result" and e.get("id") == cmd_id,
                                limit, f"{self.name}: result of command {cmd_id}")

    def do(self, cmd, limit=EVENT_TIMEOUT, **args):
        """Runs a command and returns its result; a failed command fails the test."""
        res = self.result(self.send(cmd, **args), limit)
        if not res["ok"]:
            raise AssertionError(f"{self.name}: {cmd} {args} failed: {res.get('error')}")
        return res

    def wait(self, condition, timeout=EVENT_TIMEOUT, **args):
        return self.do("wait", limit=timeout + 5, **{"for": condition, "timeout": timeout * 1000},
                       **args)

    def event(self, kind, timeout=EVENT_TIMEOUT, **fields):
        return self.events.take(
            lambda e: e.get("event") == kind and all(e.get(k) == v for k, v in fields.items()),
            timeout, f"{self.name}: event {kind} {fields}")

    def report(self, kind, timeout=EVENT_TIMEOUT, **fields):
        return self.reports.take(
            lambda r: r.get("event") == kind and all(r.get(k) == v for k, v in fields.items()),
            timeout, f"{self.name}: plug-in report {kind} {fields}")

    def quit(self):
        if self.proc.poll() is None:
            try:
                self.send("quit")
            except OSError:
                pass
            try:
                self.proc.wait(timeout=EVENT_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for reader in self.readers:
            reader.join(EVENT_TIMEOUT)
        for pipe in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                pipe.close()
            except OSError:
                pass
        shutil.rmtree(self.home, ignore_errors=True)
        return self.proc.returncode


class Server:
    """A private ejabberd started by the project's script."""

    def __init__(self, script):
        self.script = script
        self.dir = tempfile.mkdtemp(prefix="qfx-boundary-server-")
        self.env = {}

    def start(self):
        subprocess.run([self.script, "start", self.dir], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(self.dir, "env")) as f:
            for line in f:
                key, _, value = line.strip().removeprefix("export ").partition("=")
                self.env[key] = value

    def stop(self):
        subprocess.run([self.script, "stop", self.dir], check=True)

    def remove(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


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

    def test_04_bobs_notifier_appears_and_a_click_reaches_the_plugin(self):
        added = self.bob.report("notifier-added")
        self.bob.event("notifier-added", id=added["id"], text="probe.bin")
        self.assertEqual(self.bob.do("notifiers")["notifiers"],
                         [{"id": added["id"], "text": "probe.bin"}])
        self.bob.do("notifier-click", text="probe.bin")
        click = self.bob.report("notifier-click")
        self.assertEqual(click["id"], added["id"])
        self.assertTrue(click["uiThread"])
        self.bob.event("notifier-removed", id=added["id"])
        self.bob.wait("notifier-removed", id=added["id"])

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
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--server-script", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
