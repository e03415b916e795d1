"""Driving headless `qfxhost` processes and the private ejabberd from Python.

The integration tests, the demo and the benchmark share this module. A Host
is one `qfxhost --headless` process speaking the automation protocol (JSON
lines, docs/host.md); a Server is the private ejabberd of scripts/test-server,
either one this process starts or the one `scripts/test` started (its folder
in $QFX_SERVER_DIR). Accounts are registered per run, so that tests running
side by side on one server never share a JID.

Standard library only.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import sys
import threading
import unittest
import uuid

EVENT_TIMEOUT = 20  # seconds; generous for a loaded machine
# The plug-in starts its transfer methods after the host has been connected
# for 10 s; allow for a slow login on a busy machine.
START_TIMEOUT = 45

# Where every account's plug-in settings live in the store, and the sections.
SETTINGS_ROOT = "\\Software\\Orrery software\\VASK\\Skiffport\\"
BYTESTREAM = "\\Settings\\ByteStream"
FILETRANSFER = "\\Settings\\FileTransfer"

# What the plug-in's windows and texts are called.
TRANSFER_WINDOW = "frmTransfer"
CONFIRM_BOX = "dlgConfirm"
INBAND_ITEM = "Send file - in-band stream"
PARTIAL_SUFFIX = ".!ft"


def partials_of(target):
    """The partial files of any receive of target: "<name>.<8 hex id>.!ft"."""
    folder, name = os.path.split(target)
    own = re.compile(re.escape(name) + r"\.[0-9A-F]{8}" + re.escape(PARTIAL_SUFFIX) + "$")
    if not os.path.isdir(folder):
        return []
    return [os.path.join(folder, f) for f in os.listdir(folder) if own.match(f)]

STATUS = {name: n for n, name in enumerate(
    ["Initialise", "Request", "Progress", "Finishing", "Finished", "Wait", "Suspend",
     "Suspended", "Canceling", "Canceled"])}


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
                raise AssertionError(
                    f"stream closed while waiting for {what}; seen: {self.items[-15:]}")
            return found[0]

    def all(self, predicate):
        with self.cv:
            return [item for item in self.items if predicate(item)]


class Host:
    """One `qfxhost --headless` process.

    home holds its store, download folder and log; pass the home of an earlier
    Host to start the same user again (after a crash, say). Lines on stderr
    that start with report_prefix are JSON reports of a test plug-in.
    """

    def __init__(self, name, jid, password, *, host_binary, plugin, port, home=None,
                 extra=(), report_prefix=None, verbose=False):
        self.name = name
        self.jid = jid
        self.password = password
        self.host_binary = host_binary
        self.plugin = plugin
        self.port = str(port)
        self.own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix=f"qfx-host-{name}-")
        self.downloads = os.path.join(self.home, "downloads")
        os.makedirs(self.downloads, exist_ok=True)
        self.extra = list(extra)
        self.report_prefix = report_prefix
        self.verbose = verbose
        self._launch()

    def _launch(self):
        env = dict(os.environ)
        env.update({
            "QFX_PASSWORD": self.password,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_RUNTIME_DIR": self.home,
            "XDG_DOWNLOAD_DIR": self.downloads,
            "QFX_LOG_DIR": os.path.join(self.home, "log"),
            "QT_QPA_PLATFORM": "offscreen",
        })
        argv = [self.host_binary, "--headless", "--jid", self.jid, "--server", "127.0.0.1",
                "--reconnect-max", "2", "--plugin", self.plugin]
        argv += self.extra
        if "--port" not in self.extra:
            argv += ["--port", self.port]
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

    @property
    def pid(self):
        return self.proc.pid

    @property
    def bare(self):
        return self.jid.split("/")[0]

    def _read_stdout(self):
        for line in self.proc.stdout:
            try:
                self.events.add(json.loads(line))
            except ValueError:
                self.log.append("stdout: " + line)
        self.events.close()

    def _read_stderr(self):
        for line in self.proc.stderr:
            if self.report_prefix and line.startswith(self.report_prefix):
                self.reports.add(json.loads(line[len(self.report_prefix):]))
            else:
                self.log.append(line.rstrip())
                if self.verbose:
                    print(f"[{self.name}] {line.rstrip()}", flush=True)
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
        return self.do("wait", limit=timeout + 5, **{"for": condition, "timeout": int(timeout * 1000)},
                       **args)

    def event(self, kind, timeout=EVENT_TIMEOUT, **fields):
        return self.events.take(
            lambda e: e.get("event") == kind and all(e.get(k) == v for k, v in fields.items()),
            timeout, f"{self.name}: event {kind} {fields}")

    def report(self, kind, timeout=EVENT_TIMEOUT, **fields):
        return self.reports.take(
            lambda r: r.get("event") == kind and all(r.get(k) == v for k, v in fields.items()),
            timeout, f"{self.name}: plug-in report {kind} {fields}")

    # --- The file-transfer plug-in's side of things.

    def set_settings(self, section, values):
        """Writes plug-in settings of this account (text values; numbers as decimal text)."""
        key = SETTINGS_ROOT + self.jid + section
        for name, value in values.items():
            self.do("settings-set", key=key, name=name, value=str(value))

    def set_inband_limits(self, total, incoming, outgoing):
        self.set_settings(BYTESTREAM, {"DirectMaxSpeed": total, "DirectMaxSpeedIn": incoming,
                                       "DirectMaxSpeedOut": outgoing})

    def sessions(self):
        return self.do("sessions")["sessions"]

    def session(self, session_id):
        for s in self.sessions():
            if s["id"] == session_id:
                return s
        return None

    def wait_session(self, timeout=EVENT_TIMEOUT, at_least=None, **match):
        """Waits until a live session has the given fields (and at least at_least's)."""
        args = {"match": match}
        if at_least:
            args["atLeast"] = at_least
        return self.wait("session", timeout=timeout, **args)["session"]

    def wait_session_gone(self, session_id, timeout=EVENT_TIMEOUT):
        self.wait("session", timeout=timeout, match={"id": session_id}, absent=True)

    def wait_plugin_started(self, peer, timeout=START_TIMEOUT):
        """Waits until the plug-in's in-band method runs: the contact menu's
        in-band item opens a transfer window only then. The probe window is
        cancelled again (nothing was offered, so nothing is sent)."""
        self.wait("online", timeout=timeout)
        self.wait("contact", jid=peer, timeout=timeout)
        for _ in range(int(timeout / 0.5)):
            self.do("menu", jid=peer, caption=INBAND_ITEM)
            try:
                # One tick of the plug-in's timer: it may start in between.
                opened = self.transfer_window_opened(timeout=0.5)
            except AssertionError:
                continue
            self.do("click", window=opened, control="bbnCancel")
            self.wait("window-closed", name=opened)
            return
        raise AssertionError(f"{self.name}: the plug-in did not start its transfer methods")

    def transfer_window_opened(self, file_name=None, timeout=EVENT_TIMEOUT):
        """The objectName of the next transfer window that opens (for file_name:
        its caption ends with that name)."""
        e = self.events.take(
            lambda e: e.get("event") == "window-opened"
            and e.get("name", "").startswith(TRANSFER_WINDOW)
            and (file_name is None or e.get("title", "").endswith(file_name)),
            timeout, f"{self.name}: a transfer window for {file_name or 'any file'}")
        return e["name"]

    # --- Ending.

    def kill(self):
        """SIGKILL, as a crash: nothing is saved on the way out."""
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
        self.proc.wait()
        self._close_pipes()

    def restart(self):
        """Starts the same user again on the same home (after kill or quit)."""
        self._launch()

    def quit(self, remove_home=True):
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
        self._close_pipes()
        if remove_home and self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)
        return self.proc.returncode

    def _close_pipes(self):
        for reader in self.readers:
            reader.join(EVENT_TIMEOUT)
        for pipe in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                pipe.close()
            except OSError:
                pass


class Server:
    """The private ejabberd of scripts/test-server.

    With attach_env (a folder whose env file another process wrote, such as
    $QFX_SERVER_DIR) the server is shared: it is neither started nor stopped
    here. Otherwise start() starts a new one in folder (a temporary one when
    not given).
    """

    def __init__(self, script, attach_dir=None, folder=None):
        self.script = script
        self.shared = bool(attach_dir)
        self.dir = attach_dir or folder or tempfile.mkdtemp(prefix="qfx-server-")
        self.env = {}
        self.accounts = []

    @classmethod
    def from_environment(cls, script):
        """The server scripts/test runs when $QFX_SERVER_DIR names one, else a new one."""
        shared = os.environ.get("QFX_SERVER_DIR")
        if shared and os.path.exists(os.path.join(shared, "env")):
            return cls(script, shared)
        return cls(script)

    @staticmethod
    def _tool_env():
        # ejabberdctl lives in /usr/sbin, which a user's PATH may lack.
        env = dict(os.environ)
        env["PATH"] = "/usr/sbin:/sbin:" + env.get("PATH", "/usr/bin:/bin")
        return env

    def start(self):
        if not self.shared:
            subprocess.run([self.script, "start", self.dir], check=True,
                           stdout=subprocess.DEVNULL, env=self._tool_env())
        self._read_env()

    def _read_env(self):
        with open(os.path.join(self.dir, "env")) as f:
            for line in f:
                key, _, value = line.strip().removeprefix("export ").partition("=")
                self.env[key] = value

    @property
    def port(self):
        return self.env["QFX_XMPP_PORT"]

    @property
    def domain(self):
        return self.env["QFX_XMPP_HOST"]

    def stop(self):
        if not self.shared:
            subprocess.run([self.script, "stop", self.dir], check=True, env=self._tool_env())

    def remove(self):
        for user in self.accounts:
            self._ctl("unregister", user, self.domain, check=False)
        self.accounts = []
        if not self.shared:
            self.stop()
            shutil.rmtree(self.dir, ignore_errors=True)

    def _ctl(self, *args, check=True):
        return subprocess.run(["ejabberdctl", "--config-dir", self.dir, *args], check=check,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                              env=self._tool_env())

    def new_accounts(self, *names):
        """Registers one fresh account per name, each in every other's roster.
        Returns {name: (bare JID, password)}."""
        tag = uuid.uuid4().hex[:8]
        made = {}
        for name in names:
            user = f"{name}-{tag}"
            password = f"{user}-secret"
            subprocess.run([self.script, "register", self.dir, user, password], check=True,
                           stdout=subprocess.DEVNULL, env=self._tool_env())
            self.accounts.append(user)
            made[name] = (f"{user}@{self.domain}", password)
        for a, (ja, _) in made.items():
            for b, (jb, _) in made.items():
                if a != b:
                    self._ctl("add_rosteritem", ja.split("@")[0], self.domain,
                              jb.split("@")[0], self.domain, b, "Friends", "both")
        return made


# --- Files.

def random_file(folder, name, size, seed=None):
    path = os.path.join(folder, name)
    data = os.urandom(size) if seed is None else _seeded_bytes(size, seed)
    with open(path, "wb") as f:
        f.write(data)
    return path


def _seeded_bytes(size, seed):
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(f"{seed}:{counter}".encode()).digest()
        counter += 1
    return bytes(out[:size])


def md5_of(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 16), b""):
            h.update(chunk)
    return h.hexdigest()


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def cpu_seconds(pid):
    """User plus system CPU time of a process so far, from /proc/PID/stat."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def run_stories(module, *extra_programs):
    """Runs a story module's tests: its ARGS hold --host, --plugin,
    --server-script and each of extra_programs (for example "--peer"); other
    arguments go to unittest."""
    parser = argparse.ArgumentParser()
    for option in ("--host", "--plugin", "--server-script", *extra_programs):
        parser.add_argument(option, required=True)
    module.ARGS, rest = parser.parse_known_args()
    unittest.main(module=module, argv=[sys.argv[0]] + rest, verbosity=2)
