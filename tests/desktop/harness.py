"""The desktop tier's harness: the real qvr-host against the real qvr-appserver on a
real X server (Xvfb) with a window manager (openbox), typed at with real X key
events (xdotool).

One desktop is started for the whole run (`shared()`) and stopped at exit; each
scenario starts from the screen as it opens (`Desktop.fresh_screen()`), which
restarts only the host when the last scenario left it elsewhere. Every wait
polls a condition; nothing sleeps for a fixed time.

What a scenario reads back:
- the host's state through its probe (QVR_HOST_PROBE): active form, focused
  control with its text and selection, a modal window with its text, buttons and
  default, the cursor, the wait indicator, each form's datasets and shown page;
- the server's SQLite file (`Desktop.rows()`);
- the screen: `Desktop.screenshot()`, and text read back by OCR (`Desktop.read_text()`).

Settings from the environment: QVR_BIN_DIR (the built executables, required),
QVR_TEST_DISPLAY (the X display number to use; else the first free one from 100),
QVR_DESKTOP_ARTIFACTS (where screenshots and logs are kept; else a temporary folder).
"""
import atexit
import copy
import glob
import json
import os
import shutil
import socket
import sqlite3
import subprocess
import tempfile
import time
import unittest
import urllib.request

TOOLS = ("Xvfb", "openbox", "xdotool", "import", "convert", "tesseract", "xprop", "xmodmap")

# The characters users type that the X server's US keymap lacks, with their keysyms
# (lower case, upper case): given keys of their own when the desktop starts, so
# that xdotool types them as any other key instead of mapping a key for the moment.
TYPED_CHARACTERS = [("ccedilla", "Ccedilla"), ("atilde", "Atilde"), ("otilde", "Otilde"), ("aacute", "Aacute"),
                    ("eacute", "Eacute"), ("iacute", "Iacute"), ("oacute", "Oacute"), ("uacute", "Uacute"),
                    ("acircumflex", "Acircumflex"), ("ecircumflex", "Ecircumflex"),
                    ("ocircumflex", "Ocircumflex"), ("agrave", "Agrave"), ("udiaeresis", "Udiaeresis"),
                    ("emdash", "endash"), ("masculine", "ordfeminine")]
# The accessibility bus of a desktop session (accessible()): a private session bus,
# the accessibility bus launched on it, and pyatspi to read it.
AT_SPI_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
ACCESS_TOOLS = ("dbus-daemon", "dbus-send", AT_SPI_LAUNCHER)
WAIT_SECONDS = float(os.environ.get("QVR_DESKTOP_WAIT", "30"))  # a loaded CI machine is slow
MODULE = "pkg_Qvr73000"
SCREEN = "frmMotivoDev"

# Reasons written into the server's database before the host starts.
SEED_REASONS = [
    ("0000000001", "Avaria na entrega", "S", "S", "N", "0000000001", " ", "0830", " "),
    ("0000000002", "Destinatário ausente", "N", "S", "S", "0000000002", "0000000003", "1400", "2000"),
    ("0000000003", "Endereço não localizado", "N", "N", "S", "0000000005", " ", "1000", " "),
]


class DesktopError(AssertionError):
    pass


def missing_tools():
    return [t for t in TOOLS if shutil.which(t) is None]


def missing_access():
    """What the accessibility scenarios lack here: the buses' programs, pyatspi for this python."""
    import importlib.util
    import sys
    missing = [t for t in ACCESS_TOOLS if shutil.which(t) is None]
    if importlib.util.find_spec("pyatspi") is None or importlib.util.find_spec("gi") is None:
        missing.append("pyatspi para %s" % sys.executable)
    return missing


def wait_until(condition, what, timeout=WAIT_SECONDS, interval=0.03):
    """Polls condition() until it returns something true; returns that value."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except (OSError, ValueError) as e:  # a process or socket not up yet
            last_error = e
        if time.monotonic() > deadline:
            raise DesktopError("tempo esgotado esperando: %s%s" % (what, " (%s)" % last_error if last_error else ""))
        time.sleep(interval)


def probe_ask(path, request, timeout=WAIT_SECONDS):
    """What a host's probe (QVR_HOST_PROBE=path) answers to a request line, as a dict."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect(path)
        s.sendall(request + b"\n")
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                raise OSError("probe closed")
            data += chunk
    return json.loads(data)


def probe_state(path, timeout=WAIT_SECONDS):
    return probe_ask(path, b"state", timeout)


class Desktop:
    def __init__(self, bin_dir, work_dir, size="1280x800", display=None, accessible=False, users=(),
                 server_ini=""):
        self.bin_dir = bin_dir
        # Users the server signs in, (login, name, role, password), made with its own command
        # once it is up; and [sections] of its settings (its --config file), e.g. session times.
        self.users = users
        self.server_ini = server_ini
        self.accessible = accessible  # with an accessibility bus, the host exposing its controls on it
        self.work = work_dir
        self.size = size  # the X screen's WIDTHxHEIGHT
        self.wanted_display = display  # else QVR_TEST_DISPLAY, else the first free one
        self.env = dict(os.environ)
        self.procs = {}
        self.display = None
        self.address = None
        self.keys_sent = 0
        self.shots = 0
        self.host_name = "host"  # its process's name; a second host has its own (second_host)

    # ---------------------------------------------------------------- processes

    def _spawn(self, name, args, env=None):
        with open(os.path.join(self.work, name + ".log"), "wb") as log:
            proc = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, env=env or self.env,
                                    stdin=subprocess.DEVNULL)
        self.procs[name] = proc
        return proc

    def _alive(self, name):
        proc = self.procs.get(name)
        if proc is None or proc.poll() is not None:
            raise DesktopError("%s terminou: %s" % (name, self.log(name)[-2000:]))
        return True

    def log(self, name):
        """What a started process wrote (its .log file in the work folder)."""
        try:
            with open(os.path.join(self.work, name + ".log"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def _stop(self, name):
        proc = self.procs.pop(name, None)
        if proc and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def start(self):
        self._start_x()
        if self.accessible:
            self._start_access_bus()
        self._start_server()
        self.start_host()

    def stop(self):
        hosts = [name for name in self.procs if name.startswith("host")]
        for name in hosts + ["server", "atspi", "dbus", "openbox", "xvfb"]:
            self._stop(name)

    def _start_x(self):
        wanted = self.wanted_display or os.environ.get("QVR_TEST_DISPLAY")
        candidates = [int(wanted)] if wanted else range(100, 200)
        for number in candidates:
            if not wanted and (os.path.exists("/tmp/.X%d-lock" % number) or
                               os.path.exists("/tmp/.X11-unix/X%d" % number)):
                continue
            proc = self._spawn("xvfb", ["Xvfb", ":%d" % number, "-screen", "0", self.size + "x24", "-nolisten", "tcp",
                                        "-noreset"])
            try:
                wait_until(lambda: proc.poll() is not None or os.path.exists("/tmp/.X11-unix/X%d" % number),
                           "Xvfb :%d" % number, timeout=10)
            except DesktopError:
                pass
            if proc.poll() is None and os.path.exists("/tmp/.X11-unix/X%d" % number):
                self.display = ":%d" % number
                break
            self._stop("xvfb")
        if not self.display:
            raise DesktopError("nenhum display X livre: %s" % self.log("xvfb"))
        self.env.update(DISPLAY=self.display, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=self.work,
                        LC_ALL="C.UTF-8", LANG="pt_BR.UTF-8")
        self.env.pop("WAYLAND_DISPLAY", None)
        # No session bus unless the desktop starts one (accessible()): with dbus-x11 on the
        # machine a host would otherwise start one for the X display that outlives the run.
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.work, "sem-barramento")
        self._spawn("openbox", ["openbox", "--sm-disable"])
        # The window manager is up once it names itself on the root window.
        wait_until(lambda: self._alive("openbox") and "window id" in self._run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False), "openbox")
        self._map_typed_characters()

    def _map_typed_characters(self):
        """Gives each of TYPED_CHARACTERS a key of its own, on keycodes the keymap leaves free."""
        free = []
        for line in self._run(["xmodmap", "-pke"]).splitlines():
            parts = line.split("=")
            if len(parts) == 2 and not parts[1].strip() and int(parts[0].split()[1]) > 96:
                free.append(int(parts[0].split()[1]))
        if len(free) < len(TYPED_CHARACTERS):
            raise DesktopError("teclas livres insuficientes no mapa do teclado")
        args = ["xmodmap"]
        for keycode, (lower, upper) in zip(free, TYPED_CHARACTERS):
            args += ["-e", "keycode %d = %s %s" % (keycode, lower, upper)]
        self._run(args)

    def _start_access_bus(self):
        """A session bus of its own, with the accessibility bus launched on it as a desktop
        session does; the processes started after it (the host) use it, and the host exposes
        its controls there, read as a screen reader reads them (tests/desktop/test_access.py)."""
        self._spawn("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"])

        def address():
            self._alive("dbus")
            lines = [line for line in self.log("dbus").splitlines() if line.startswith("unix:")]
            return lines and lines[0].strip()
        self.env.update(DBUS_SESSION_BUS_ADDRESS=wait_until(address, "o barramento D-Bus da sessão"),
                        QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        self.env.pop("AT_SPI_BUS_ADDRESS", None)
        self._spawn("atspi", [AT_SPI_LAUNCHER, "--launch-immediately"])
        wait_until(lambda: self._alive("atspi") and "unix:" in self._run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], check=False), "o barramento de acessibilidade")

    def _start_server(self, again=False):
        db = os.path.join(self.work, "server.sqlite")
        out = os.path.join(self.work, "server.out")
        # Started again: on the same port and file, its access log kept going.
        args = ["--listen", self.address, "--db", db] if again else ["--listen", "127.0.0.1:0", "--db", db,
                                                                     "--demo-data"]
        if self.server_ini:
            config = os.path.join(self.work, "server.ini")
            with open(config, "w", encoding="utf-8") as f:
                f.write(self.server_ini)
            args += ["--config", config]
        with open(out, "wb") as f, open(os.path.join(self.work, "server.log"), "ab") as log:
            proc = subprocess.Popen([os.path.join(self.bin_dir, "qvr-appserver")] + args, stdout=f, stderr=log,
                                    env=self.env, stdin=subprocess.DEVNULL)
        self.procs["server"] = proc

        def listening():
            self._alive("server")
            with open(out, encoding="utf-8") as f:
                text = f.read()
            return "escutando em" in text and text.split()[-1]
        self.address = wait_until(listening, "o servidor de aplicação")
        self.db_path = db
        if again:
            return
        with sqlite3.connect(db) as con:
            con.executemany(
                "INSERT INTO MOTIVODEV (CDMOTIVODEV, NMMOTIVODEV, IDSENHAAUTDEV, IDGERAOCORATE, IDGERAPEDOL,"
                " CDLOTEENVPEDPRI, CDLOTEENVPEDSEG, DSHORALIMPRI, DSHORALIMSEG) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                SEED_REASONS)
        for login, name, role, password in self.users:
            done = subprocess.run([os.path.join(self.bin_dir, "qvr-appserver"), "user", "add", login, "--name", name,
                                   "--role", role, "--password-fd", "0", "--db", db],
                                  input=(password + "\n").encode("utf-8"), stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, env=self.env, check=False)
            if done.returncode != 0:
                raise DesktopError("user add %s: %s" % (login, done.stdout.decode("utf-8", "replace")))
        if self.users:  # the server asks desks to sign in once it has seen them
            wait_until(lambda: self.auth_call("Status")["data"]["required"], "o servidor pedir a entrada")

    def stop_server(self):
        """Stops the server: the host's next calls fail."""
        self._stop("server")

    def start_server_again(self):
        """The server back on the same port and database."""
        self._start_server(again=True)

    def _suffix(self):
        """What this host's files add to their names: nothing for the first host."""
        return "" if self.host_name == "host" else "-" + self.host_name

    def drafts(self):
        """The host's draft files (work typed and not yet on the server) in the work folder."""
        return sorted(glob.glob(os.path.join(self.work, "cache%s.rascunho.*.json" % self._suffix())))

    def start_host(self, keep_drafts=False, at_rest=True):
        """Starts qvr-host with the screen open and waits until it is in the user's hands
        (at_rest); a fresh host starts without the drafts an earlier one left, unless kept."""
        name = self.host_name
        suffix = self._suffix()
        self._stop(name)
        if not keep_drafts:
            for path in self.drafts():
                os.remove(path)
        self.probe_path = os.path.join(self.work, "probe%s.sock" % suffix)
        env = dict(self.env, QVR_HOST_PROBE=self.probe_path,
                   QVR_CACHE_PATH=os.path.join(self.work, "cache%s.sqlite" % suffix),
                   QVR_HOST_CONFIG=os.path.join(self.work, "host%s.ini" % suffix))
        self._spawn(name, [os.path.join(self.bin_dir, "qvr-host"), "--server", self.address, "--open", MODULE],
                    env=env)
        self.keys_sent = wait_until(lambda: self._alive(name) and self.state(), "o host responder")["keys"]
        if at_rest:
            self.wait(self.at_rest, "a tela aberta com o foco na lista")

    def signal_host(self, sig):
        """Sends the host a signal (SIGKILL: a crash; SIGTERM: the session ending)."""
        self.procs["host"].send_signal(sig)

    def host_exit_code(self, timeout=WAIT_SECONDS):
        """Waits for the host to end; its exit code."""
        proc = self.procs["host"]
        wait_until(lambda: proc.poll() is not None, "o host terminar", timeout)
        return proc.returncode

    def host_running(self):
        proc = self.procs.get("host")
        return proc is not None and proc.poll() is None

    def second_host(self, name="host2", at_rest=True):
        """Another qvr-host against the same server on the same display, with its own probe, local
        copy and settings, started with the screen open (its window then active). The Desktop
        returned drives it as this one drives the first; `activate()` gives a host the keys.
        `stop_host()` ends it (the run's end does too)."""
        other = copy.copy(self)  # the same display, server and processes
        other.host_name = name
        other.start_host(at_rest=at_rest)
        return other

    def stop_host(self):
        self._stop(self.host_name)

    def activate(self):
        """Makes this host's main window the active window: the keys sent go to it."""
        pid = str(self.procs[self.host_name].pid)
        window = wait_until(lambda: self._run(["xdotool", "search", "--all", "--onlyvisible", "--pid", pid,
                                               "--name", "Sistema de Gestão Logística"], check=False).split(),
                            "a janela do host")[0]
        self._run(["xdotool", "windowactivate", "--sync", window], check=False)
        return self.wait(lambda s: s["activeWindow"], "a janela do host ativa")

    # ---------------------------------------------------------------- the host's state

    def state(self):
        return probe_state(self.probe_path)

    def controls(self, form=SCREEN):
        """Each shown control of a form: {name: {"geometry": [x, y, w, h] on the display, "text": caption}}."""
        return probe_ask(self.probe_path, b"controls").get(form, {})

    def wait(self, condition, what, timeout=WAIT_SECONDS):
        """Waits until condition(state) holds; returns that state."""
        last = {}

        def check():
            self._alive(self.host_name)
            last["state"] = self.state()
            return condition(last["state"]) and last["state"]
        try:
            return wait_until(check, what, timeout)
        except DesktopError as e:
            shot = self.screenshot("timeout")
            raise DesktopError("%s\nestado: %s\ntela: %s" % (e, json.dumps(last.get("state"), ensure_ascii=False),
                                                            shot)) from None

    @staticmethod
    def form(state, name=SCREEN):
        for f in state["forms"]:
            if f["name"] == name:
                return f
        return None

    @classmethod
    def dataset_state(cls, state, dataset="cdsMotivoDev"):
        form = cls.form(state)
        return form and form["datasets"].get(dataset, {}).get("state")

    @classmethod
    def page(cls, state):
        form = cls.form(state)
        return form and form["pages"].get("pgcPadrao")

    @classmethod
    def grid(cls, state, name="dbgPadrao"):
        """The grid's order (sortColumn, descending), its selected row and its first rows as shown."""
        form = cls.form(state)
        return (form or {}).get("grids", {}).get(name, {})

    @classmethod
    def current(cls, state, field="NMMOTIVODEV", dataset="cdsMotivoDev"):
        """A field of the dataset's current record."""
        form = cls.form(state)
        return form and form["datasets"].get(dataset, {}).get("current", {}).get(field)

    @classmethod
    def recno(cls, state, dataset="cdsMotivoDev"):
        form = cls.form(state)
        return form and form["datasets"].get(dataset, {}).get("recno")

    @staticmethod
    def focus(state):
        focus = state.get("focus") or {}
        return focus.get("control")

    @classmethod
    def at_rest(cls, state):
        """The screen as it opens: browsing the list, focus in the grid, nothing up."""
        return (state["activeWindow"] and not state["modal"] and not state["busy"] and
                cls.dataset_state(state) == 1 and cls.page(state) == "tshFolhaDados" and
                cls.focus(state) == "dbgPadrao" and cls.grid(state).get("sortColumn", -1) == -1)

    def fresh_screen(self):
        """The screen as it opens, restarting the host when the last scenario left it elsewhere."""
        try:
            if self.at_rest(self.state()):
                return
        except (OSError, ValueError, KeyError):
            pass
        self.start_host()

    # ---------------------------------------------------------------- input

    def _run(self, args, check=True):
        done = subprocess.run(args, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
        text = done.stdout.decode("utf-8", "replace")
        if check and done.returncode != 0:
            raise DesktopError("%s: %s" % (" ".join(args), text))
        return text

    def _handled(self, count, what):
        self.keys_sent += count
        self.wait(lambda s: s["keys"] >= self.keys_sent, "o host tratar " + what)

    def key(self, *chords):
        """Presses each chord (xdotool names: "ctrl+e", "F5", "Escape", "Tab") and
        returns once the host has handled them all."""
        for chord in chords:
            self._run(["xdotool", "key", "--delay", "20", chord])
            self._handled(1, chord)

    def window_manager_key(self, chord):
        """A key the window manager takes for itself (alt+F4 closes the active window)."""
        self._run(["xdotool", "key", "--delay", "20", chord])

    def click(self, control, form=SCREEN):
        """Clicks the middle of a shown control with the mouse."""
        x, y, w, h = self.controls(form)[control]["geometry"]
        self.click_at(x + w // 2, y + h // 2)

    def click_at(self, x, y):
        """A left click at a point of the display."""
        # mousemove --sync waits for the pointer to move: not when it is there already.
        here = self._run(["xdotool", "getmouselocation", "--shell"], check=False).split()
        move = [] if ("X=%d" % x in here and "Y=%d" % y in here) else ["mousemove", "--sync", str(x), str(y)]
        self._run(["xdotool"] + move + ["click", "1"])

    def _focus_text(self):
        return (self.state().get("focus") or {}).get("text") or ""

    def type(self, text):
        """Types text as key strokes, one character at a time. A character the X
        keymap lacks (ç, ã, ...) is typed by xdotool through a key it maps for the
        moment; a loaded machine may deliver that key after the mapping is gone, so
        such a character that did not arrive is typed once more."""
        for ch in text:
            before = self._focus_text() if ord(ch) > 127 else None
            self._run(["xdotool", "type", "--delay", "20", ch])
            self._handled(1, repr(ch))
            if before is not None and len(self._focus_text()) == len(before):
                self._run(["xdotool", "type", "--delay", "20", ch])
                self._handled(1, repr(ch) + " de novo")

    # ---------------------------------------------------------------- the screen and the database

    def screenshot(self, name):
        self.shots += 1
        path = os.path.join(self.work, "%02d-%s.png" % (self.shots, name))
        self._run(["import", "-display", self.display, "-window", "root", path], check=False)
        return path

    def settled_screenshot(self, name):
        """A screenshot taken once the screen has stopped changing (two in a row agree)."""
        last = [self.screenshot(name)]

        def settled():
            shot = self.screenshot(name)
            done = subprocess.run(["compare", "-metric", "AE", last[0], shot, "null:"], env=self.env,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
            same = done.stdout.decode().split()[:1] == ["0"]
            last[0] = shot
            return shot if same else None
        return wait_until(settled, "a tela parar de mudar")

    def read_text(self, geometry, name="ocr"):
        """Text shown in a part of the screen ([x, y, width, height] on the display), read back by OCR."""
        shot = self.screenshot(name)
        x, y, w, h = geometry
        crop = shot[:-4] + "-recorte.png"
        self._run(["convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-colorspace", "Gray",
                   "-resize", "300%", crop])
        return self._run(["tesseract", crop, "-", "-l", "por", "--psm", "6"], check=False)

    def calls(self, method):
        """Calls of an operation of the screen's remote data module in the server's access log."""
        wanted = " qvr73000.rdmmotivodev %s " % method.lower()  # methods match without regard to case
        return sum(1 for line in self.log("server").lower().splitlines() if wanted in line)

    def save_through_server(self, changes, session=None):
        """Another user's save through the server (the change feed sees it): changes as the delta
        lists them, rows of the nine own columns; returns the result envelope."""
        fields = [("CDMOTIVODEV", 10), ("NMMOTIVODEV", 150), ("IDSENHAAUTDEV", 1), ("IDGERAOCORATE", 1),
                  ("IDGERAPEDOL", 1), ("CDLOTEENVPEDPRI", 10), ("CDLOTEENVPEDSEG", 10), ("DSHORALIMPRI", 4),
                  ("DSHORALIMSEG", 4), ("NMLOTENVITOLPRI", 30), ("NMLOTENVITOLSEG", 30)]
        body = {"jsonrpc": "2.0", "id": 1, "method": "SetMotivoDev",
                "params": [{"fields": [{"name": n, "type": "string", "size": z} for n, z in fields],
                            "changes": [{k: (list(v) + [None, None] if k in ("old", "new") else v)
                                         for k, v in c.items()} for c in changes]}]}
        headers = {"Content-Type": "application/json"}
        if session:  # another user's session, on a server with users
            headers["Authorization"] = "Bearer " + session
        request = urllib.request.Request("http://%s/Qvr73000.rdmMotivoDev" % self.address,
                                         json.dumps(body).encode("utf-8"), headers)
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.loads(answer.read())["result"]

    def auth_call(self, method, params=(), session=None):
        """A call to the server's sign-in ("Auth"): the result envelope."""
        body = {"jsonrpc": "2.0", "id": 1, "method": method, "params": list(params)}
        headers = {"Content-Type": "application/json"}
        if session:
            headers["Authorization"] = "Bearer " + session
        request = urllib.request.Request("http://%s/Auth" % self.address, json.dumps(body).encode("utf-8"), headers)
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.loads(answer.read())["result"]

    def execute(self, sql, params=()):
        """Writes the server's database directly: a change made by someone else."""
        with sqlite3.connect(self.db_path) as con:
            con.execute(sql, params)

    def rows(self, sql, params=()):
        with sqlite3.connect("file:%s?mode=ro" % self.db_path, uri=True) as con:
            return con.execute(sql, params).fetchall()


_shared = None


def _ready_to_run(missing):
    """The built executables' folder, once nothing the tier needs is missing: a missing tool
    skips the tier outside CI and fails it in CI."""
    if missing:
        message = "ferramentas ausentes: %s (scripts/install-deps.sh)" % ", ".join(missing)
        if os.environ.get("CI"):
            raise DesktopError(message)
        raise unittest.SkipTest(message)
    bin_dir = os.environ.get("QVR_BIN_DIR")
    if not bin_dir:
        raise DesktopError("QVR_BIN_DIR não definido")
    return bin_dir


def shared():
    """The one desktop of this run, started on first use and stopped at exit."""
    global _shared
    if _shared is None:
        bin_dir = _ready_to_run(missing_tools())
        keep = os.environ.get("QVR_DESKTOP_ARTIFACTS")
        if keep:  # a new run starts from nothing
            shutil.rmtree(keep, ignore_errors=True)
            os.makedirs(keep)
        work = keep or tempfile.mkdtemp(prefix="qvr-desktop-")
        desk = Desktop(bin_dir, work)
        atexit.register(lambda: (desk.stop(), None if keep else shutil.rmtree(work, ignore_errors=True)))
        desk.start()
        _shared = desk
    return _shared


def sized(size):
    """A desktop of its own with an X screen of another size (e.g. "1024x768"): on the
    display after QVR_TEST_DISPLAY when that is set, else on the first free one.
    Started now, stopped by the caller (stop())."""
    desk = shared()
    wanted = os.environ.get("QVR_TEST_DISPLAY")
    number = str(int(wanted) + 1) if wanted else None
    work = os.path.join(desk.work, "tela-" + size)
    os.makedirs(work, exist_ok=True)
    other = Desktop(desk.bin_dir, work, size, display=number)
    try:
        other.start()
    except BaseException:
        other.stop()
        raise
    return other


def with_users(users, server_ini=""):
    """A desktop of its own whose server signs users in (users: (login, name, role, password)),
    on the display after QVR_TEST_DISPLAY when that is set, else on the first free one; its
    hosts start with the sign-in dialog (start_host(at_rest=False)). Started now, stopped by
    the caller (stop())."""
    desk = shared()
    wanted = os.environ.get("QVR_TEST_DISPLAY")
    work = os.path.join(desk.work, "usuarios")
    os.makedirs(work, exist_ok=True)
    other = Desktop(desk.bin_dir, work, display=str(int(wanted) + 1) if wanted else None, users=users,
                    server_ini=server_ini)
    try:
        other._start_x()
        other._start_server()
    except BaseException:
        other.stop()
        raise
    return other


def accessible():
    """A desktop of its own with the accessibility bus (the host exposing its controls there,
    as a screen reader reads them), on the display after QVR_TEST_DISPLAY when that is set,
    else on the first free one. Started now, stopped by the caller (stop()). Outside CI a
    machine without the bus or pyatspi skips; in CI that fails, as the tier's own tools do."""
    bin_dir = _ready_to_run(missing_tools() + missing_access())
    keep = os.environ.get("QVR_DESKTOP_ARTIFACTS")
    work = os.path.join(keep, "acessivel") if keep else tempfile.mkdtemp(prefix="qvr-desktop-acessivel-")
    if keep:  # a new run starts from nothing
        shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work, exist_ok=True)
    wanted = os.environ.get("QVR_TEST_DISPLAY")
    desk = Desktop(bin_dir, work, display=str(int(wanted) + 1) if wanted else None, accessible=True)
    try:
        desk.start()
    except BaseException:
        desk.stop()
        raise
    return desk


class DesktopTestCase(unittest.TestCase):
    """A scenario on the shared desktop, starting from the screen as it opens."""

    def setUp(self):
        self.desk = shared()
        self.desk.fresh_screen()

    # Short names for what the scenarios read.
    def state(self):
        return self.desk.state()

    def wait(self, condition, what):
        return self.desk.wait(condition, what)

    def assertFocus(self, control, state=None):
        state = state or self.state()
        self.assertEqual(Desktop.focus(state), control, json.dumps(state.get("focus"), ensure_ascii=False))
