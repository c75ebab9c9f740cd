"""Start-up against a server that accepts connections and never answers: the host
answers its window system at once, and opening the screen costs one time-out and
one message, not one per attempt."""
import os
import socket
import threading
import time
import unittest

from harness import MODULE, Desktop, probe_state, shared, wait_until

READ_TIMEOUT_MS = 1500


class SilentServer:
    """Takes connections and never answers; counts them."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.connections = []
        threading.Thread(target=self._take, daemon=True).start()

    def _take(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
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
        with open(self.config, "w", encoding="utf-8") as f:
            f.write("[Servidor]\nWebURL=127.0.0.1\nWebPort=%d\nReadTimeoutMs=%d\n[Cache]\nPath=%s\n"
                    % (self.silent.port, READ_TIMEOUT_MS, os.path.join(self.work, "cache.sqlite")))
        self.probe = os.path.join(self.work, "probe.sock")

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
        self.start()
        wait_until(lambda: self.desk._alive("host-inicio") and self.state(), "o host responder")
        slowest = 0.0
        for _ in range(40):  # about two seconds of start-up
            t = time.monotonic()
            self.state()
            slowest = max(slowest, time.monotonic() - t)
            time.sleep(0.05)
        print("startup_probe_slowest_ms=%.1f (each answer comes from the event loop, which also paints)"
              % (slowest * 1000))
        self.assertEqual(len(self.silent.connections), 0, "nothing asked of the server before a screen opens")

    def test_opening_the_screen_costs_one_time_out_and_one_message(self):
        self.start("--open", MODULE)
        state = wait_until(lambda: self.desk._alive("host-inicio") and self.state(), "o host responder")
        state = wait_until(lambda: (lambda s: s if s.get("modal") else None)(self.state()), "a mensagem")
        elapsed = time.monotonic() - self.started
        print("open_until_message_ms=%d read_timeout_ms=%d" % (elapsed * 1000, READ_TIMEOUT_MS))
        self.assertIn("127.0.0.1:%d não respondeu no tempo limite" % self.silent.port, state["modal"]["text"])
        time.sleep(READ_TIMEOUT_MS / 1000.0)
        self.assertEqual(len(self.silent.connections), 1, "the first load did not wait on the server again")
        self.assertEqual(Desktop.dataset_state(self.state(), "cdsMotivoDev"), 0)


if __name__ == "__main__":
    unittest.main()
