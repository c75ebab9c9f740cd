"""Start-up against a server that accepts connections and never answers: the host
answers its window system at once, opening the screen costs one time-out and one
message, not one per attempt, and while that call waits the window is painted
again when uncovered and takes no key and no close."""
import os
import socket
import subprocess
import threading
import time
import unittest

from harness import MODULE, Desktop, probe_state, shared, wait_until

READ_TIMEOUT_MS = 1500
# Start-up's time-out: a host that waited on the silent server would leave the
# window system unanswered this long, far more than a loaded machine's slowest answer.
STARTUP_READ_TIMEOUT_MS = 6000
# Long enough to cover and uncover the window while the screen's first call waits.
WAITING_READ_TIMEOUT_MS = 8000
# Where the covering window goes: over the main window's empty area.
COVER = (200, 150, 500, 350)


class SilentServer:
    """Takes connections and never answers; counts them, with when each came."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.connections = []
        self.accepted_at = []
        threading.Thread(target=self._take, daemon=True).start()

    def _take(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted_at.append(time.monotonic())
            self.connections.append(conn)

    def close(self):
        for c in self.connections:
            c.close()
        self.sock.close()


class StartUp(unittest.TestCase):
    def setUp(self):
        self.desk = shared()
        self.silent = SilentServer()
        self.work = os.path.join(self.desk.work, "inicio")
        os.makedirs(self.work, exist_ok=True)
        self.config = os.path.join(self.work, "host.ini")
        self.configure(READ_TIMEOUT_MS)
        self.probe = os.path.join(self.work, "probe.sock")

    def configure(self, read_timeout_ms):
        with open(self.config, "w", encoding="utf-8") as f:
            f.write("[Servidor]\nWebURL=127.0.0.1\nWebPort=%d\nReadTimeoutMs=%d\n[Cache]\nPath=%s\n"
                    % (self.silent.port, read_timeout_ms, os.path.join(self.work, "cache.sqlite")))

    def tearDown(self):
        self.desk._stop("host-inicio")
        self.silent.close()

    def start(self, *args):
        if os.path.exists(self.probe):
            os.remove(self.probe)
        env = dict(self.desk.env, QVR_HOST_PROBE=self.probe, QVR_HOST_CONFIG=self.config)
        env.pop("QVR_CACHE_PATH", None)
        self.started = time.monotonic()
        self.desk._spawn("host-inicio", [os.path.join(self.desk.bin_dir, "qvr-host")] + list(args), env=env)

    def state(self, timeout=30):
        return probe_state(self.probe, timeout)

    def test_without_a_screen_the_host_answers_at_once_during_start_up(self):
        self.configure(STARTUP_READ_TIMEOUT_MS)
        self.start()
        wait_until(lambda: self.desk._alive("host-inicio") and self.state(), "o host responder")
        # Asked back to back through the first two seconds of start-up: each answer
        # comes from the event loop, which also answers the window system. A host
        # that waited on the server meanwhile would leave one unanswered for a
        # whole time-out.
        slowest = 0.0
        asked = 0
        end = time.monotonic() + 2.0
        while time.monotonic() < end:
            t = time.monotonic()
            state = self.state()
            slowest = max(slowest, time.monotonic() - t)
            asked += 1
        print("startup_probe_slowest_ms=%.1f answers=%d read_timeout_ms=%d"
              % (slowest * 1000, asked, STARTUP_READ_TIMEOUT_MS))
        self.assertLess(slowest * 1000, STARTUP_READ_TIMEOUT_MS / 2, "an answer waited as a call to the server would")
        self.assertIsNone(state["modal"], "start-up showed a message")
        self.assertEqual([f["name"] for f in state["forms"]], ["frmPrincipal"], "a screen opened")
        self.assertEqual(len(self.silent.connections), 0, "nothing asked of the server before a screen opens")

    def test_opening_the_screen_costs_one_time_out_and_one_message(self):
        self.start("--open", MODULE)
        state = wait_until(lambda: self.desk._alive("host-inicio") and self.state(), "o host responder")
        state = wait_until(lambda: (lambda s: s if s.get("modal") else None)(self.state()), "a mensagem")
        shown_at = time.monotonic()
        elapsed = shown_at - self.started
        waited = shown_at - self.silent.accepted_at[0]
        print("open_until_message_ms=%d connection_until_message_ms=%d read_timeout_ms=%d"
              % (elapsed * 1000, waited * 1000, READ_TIMEOUT_MS))
        self.assertIn("127.0.0.1:%d não respondeu no tempo limite" % self.silent.port, state["modal"]["text"])
        # One time-out from the connection to the message, not one per attempt.
        self.assertGreaterEqual(waited * 1000, READ_TIMEOUT_MS - 100)
        self.assertLess(waited * 1000, 2 * READ_TIMEOUT_MS, "the first load waited on the server more than once")

        # Answered, the message goes and the host is at rest: it does not go back
        # to the server (the probe answers only once the code after the message
        # has run).
        self.answer_message(state)
        state = wait_until(lambda: (lambda s: s if not s.get("modal") else None)(self.state()), "a mensagem fechar")
        state = self.state()
        self.assertFalse(state["busy"], "waiting again after the message")
        self.assertEqual(len(self.silent.connections), 1, "the first load did not wait on the server again")
        self.assertEqual(Desktop.dataset_state(state, "cdsMotivoDev"), 0)

    def answer_message(self, state):
        """Enter on the host's message window, made the active one first."""
        found = self.desk._run(["xdotool", "search", "--sync", "--onlyvisible", "--pid",
                                str(self.desk.procs["host-inicio"].pid), "--name", "^%s$" % state["modal"]["title"]])
        self.desk._run(["xdotool", "windowactivate", "--sync", found.split()[-1]], check=False)
        self.desk._run(["xdotool", "key", "Return"])

    def region(self, name):
        """The part of the screen a covering window takes (COVER), as a picture."""
        shot = self.desk.screenshot(name)
        x, y, w, h = COVER
        crop = shot[:-4] + "-recorte.png"
        self.desk._run(["convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", crop])
        return crop

    def differing_pixels(self, a, b):
        done = subprocess.run(["compare", "-metric", "AE", "-fuzz", "10%", a, b, "null:"], env=self.desk.env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
        return int(float(done.stdout.decode().split()[0]))

    def settled_region(self, name):
        """The covered part of the screen once two pictures in a row agree."""
        last = [self.region(name)]

        def settled():
            shot = self.region(name)
            same = self.differing_pixels(last[0], shot) == 0
            last[0] = shot
            return shot if same else None
        return wait_until(settled, "a tela parar de mudar")

    def test_while_the_screen_waits_the_window_repaints_and_takes_no_key_or_close(self):
        self.configure(WAITING_READ_TIMEOUT_MS)
        self.start("--open", MODULE)
        wait_until(lambda: self.desk._alive("host-inicio") and self.silent.connections, "a chamada ao servidor")
        call_ends = self.silent.accepted_at[0] + WAITING_READ_TIMEOUT_MS / 1000.0
        # The wait indicator was painted before the call: what the X server shows of it.
        before = self.settled_region("esperando")

        cover = subprocess.Popen(["xmessage", "-geometry", "%dx%d+%d+%d" % (COVER[2], COVER[3], COVER[0], COVER[1]),
                                  "Janela por cima"], env=self.desk.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            self.desk._run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^xmessage$"])
            covered = wait_until(lambda: (lambda shot: shot if self.differing_pixels(before, shot) > 1000 else None)(
                self.region("coberta")), "a janela por cima aparecer")
        finally:
            cover.terminate()
            cover.wait()
        uncovered_at = time.monotonic()
        # Painted again while the call still waits: a host that paints only once
        # the call returns shows the old picture only after its time-out.
        uncovered = wait_until(lambda: (lambda shot: shot if self.differing_pixels(before, shot) < 50 else None)(
            self.region("descoberta")), "a janela ser pintada de novo", timeout=max(call_ends - time.monotonic(), 0.1))
        repainted_at = time.monotonic()
        print("uncovered_region_repainted_within_ms=%d call_left_ms=%d"
              % ((repainted_at - uncovered_at) * 1000, (call_ends - repainted_at) * 1000))
        self.assertGreater(self.differing_pixels(covered, uncovered), 1000, "the covering window is still shown")
        self.assertLess(repainted_at, call_ends, "not painted again while the call waits")

        # Typed and closed while the call waits: neither reaches the host, so the
        # one message that ends the wait stays up until the user answers it.
        self.desk._run(["xdotool", "type", "--delay", "20", "123"])
        self.desk._run(["xdotool", "key", "Return"])
        self.desk.window_manager_key("alt+F4")
        self.assertEqual(len(self.silent.connections), 1)
        state = wait_until(lambda: (lambda s: s if s.get("modal") else None)(self.state()), "a mensagem")
        self.assertIn("127.0.0.1:%d não respondeu no tempo limite" % self.silent.port, state["modal"]["text"])
        # Two more turns of the event loop with the message up: keys held back
        # during the call would have reached it by then.
        self.state()
        state = self.state()
        self.assertTrue(state.get("modal"), "a key typed during the call answered the message")
        self.assertEqual(state["keys"], 0, "the host took keys typed during the call")
        self.assertTrue(self.desk._alive("host-inicio"))
        self.assertEqual(len(self.silent.connections), 1)


if __name__ == "__main__":
    unittest.main()
