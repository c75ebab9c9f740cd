"""A save the user made is never lost to an accident on the server's machine: the
database's log removed right after it and the server killed at once, the server
started again; F5 lists the reason as it was typed."""
import os
import unittest

from harness import Desktop, DesktopTestCase

BROWSE, INSERT = 1, 3
DESCRIPTION = "Log removido às pressas"


class LogRemoved(DesktopTestCase):
    def tearDown(self):
        if self.desk.procs.get("server") is None:
            self.desk.start_server_again()

    def test_a_save_survives_its_log_removed_and_the_server_killed(self):
        self.desk.key("ctrl+n")
        self.wait(lambda s: Desktop.dataset_state(s) == INSERT, "a inclusão")
        self.desk.type("77")
        self.desk.key("Tab")
        self.wait(lambda s: Desktop.focus(s) == "dbeDescricao", "a descrição")
        self.desk.type(DESCRIPTION)
        self.wait(lambda s: (s.get("focus") or {}).get("text") == DESCRIPTION, "a descrição digitada")
        self.desk.key("ctrl+s")
        self.wait(lambda s: Desktop.dataset_state(s) == BROWSE and not s["modal"], "a gravação")

        # The accident, then the crash before anything could notice it.
        os.remove(self.desk.db_path + "-wal")
        server = self.desk.procs.pop("server")
        server.kill()
        server.wait()
        self.desk.start_server_again()

        self.desk.key("F5")
        s = self.wait(lambda s: Desktop.dataset_state(s) == BROWSE and not s["modal"] and not s["busy"],
                      "a lista de novo")
        self.assertEqual(self.desk.rows("SELECT NMMOTIVODEV FROM MOTIVODEV WHERE CDMOTIVODEV = '0000000077'"),
                         [(DESCRIPTION,)])
        self.desk.settled_screenshot("salvo-apos-log-removido")
        self.assertGreaterEqual(Desktop.form(s)["datasets"]["cdsMotivoDev"]["records"], 1)


if __name__ == "__main__":
    unittest.main()
