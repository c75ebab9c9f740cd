"""What an operator meets when starting the host wrongly on a desk with a display:
a command-line error is shown in a window as well as on stderr, in Portuguese,
and closing the window ends the host with exit code 2."""
import os
import subprocess
import unittest

from harness import shared, wait_until


class CommandLineError(unittest.TestCase):
    def setUp(self):
        self.desk = shared()
        self.work = os.path.join(self.desk.work, "operador")
        os.makedirs(self.work, exist_ok=True)

    def test_unknown_option_is_shown_in_a_window_and_exits_2(self):
        env = dict(self.desk.env, QVR_HOST_CONFIG=os.path.join(self.work, "nao-existe-ainda.ini"),
                   QVR_CACHE_PATH=os.path.join(self.work, "cache.sqlite"),
                   QVR_HOST_LOG=os.path.join(self.work, "host.log"))
        host = subprocess.Popen([os.path.join(self.desk.bin_dir, "qvr-host"), "--modulos", "x"], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            def window():
                self.assertIsNone(host.poll(), "the host ended before showing its message")
                found = self.desk._run(["xdotool", "search", "--onlyvisible", "--pid", str(host.pid)], check=False)
                return found.split()[-1] if found.split() else None
            win = wait_until(window, "a janela da mensagem")
            shot = self.desk.settled_screenshot("opcao-desconhecida")  # painted
            self.assertTrue(os.path.exists(shot))
            # The message box is the active window: Enter presses its OK.
            self.desk._run(["xdotool", "windowactivate", "--sync", win], check=False)
            self.desk._run(["xdotool", "key", "Return"])
            out, err = host.communicate(timeout=10)
        finally:
            if host.poll() is None:
                host.kill()
                host.wait()
        self.assertEqual(host.returncode, 2)
        text = err.decode("utf-8")
        self.assertTrue(text.startswith("qvr-host: Opção desconhecida: --modulos"), text)
        self.assertNotIn("XDG_RUNTIME_DIR", text)


if __name__ == "__main__":
    unittest.main()
