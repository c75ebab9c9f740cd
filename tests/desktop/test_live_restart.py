"""The live list across a server restart, with two hosts on one server: while the
server is away both hosts' status bars say that live updates are paused, and once it
is back on the same port another client's insert reaches both lists by itself and the
status line goes away, with no message shown and no key pressed."""
import sys
import time

from harness import Desktop, DesktopTestCase

PAUSED = "Atualização automática da lista pausada"


class LiveAcrossARestart(DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.a = self.desk
        self.addCleanup(self.a.start_host)  # the first host again, on the rows as they were
        self.b = self.a.second_host()
        self.addCleanup(self.b.stop_host)
        self.addCleanup(self.remove_added)

    def remove_added(self):
        rows = self.a.rows("SELECT * FROM MOTIVODEV WHERE CDMOTIVODEV = '0000000000'")
        if rows:
            self.assertTrue(self.a.save_through_server([{"op": "delete", "old": list(rows[0])}])["ok"])

    @staticmethod
    def codes_shown(state):
        return [row[0] for row in Desktop.grid(state)["first"]]

    def test_both_lists_follow_again_after_the_server_restarts(self):
        self.a.stop_server()
        for host in (self.a, self.b):
            host.wait(lambda s: s["statusBar"].startswith(PAUSED), "o aviso de atualização pausada")
        self.a.screenshot("live-restart-paused")
        self.a.start_server_again()
        back = time.monotonic()
        self.assertTrue(self.a.save_through_server(
            [{"op": "insert", "new": ("0000000000", "Depois do reinício", "N", "N", "N", " ", " ", " ", " ")}])["ok"])
        for host in (self.a, self.b):
            host.wait(lambda s: self.codes_shown(s)[:1] == ["0000000000"] and not s["statusBar"],
                      "a inclusão depois do reinício")
            print("%s: inclusão vista %.2f s depois do reinício" % (host.host_name, time.monotonic() - back),
                  file=sys.stderr)
            self.assertIsNone(host.state()["modal"], "no message shown")
        self.a.screenshot("live-restart-back")
