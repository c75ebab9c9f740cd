"""Other users' changes on a real display, with two hosts on one server: reasons with
and without lots changed in either host or by another client (a plain JSON-RPC call)
reach the other host's list by themselves, every column as the server holds it, and a
save or a cancel made while such changes come in succeeds without a failure shown.
The notice of a change to the record being edited is read whole in a narrow window."""
import re
import sys
import time
import unittest

from harness import Desktop, DesktopTestCase

EDIT, BROWSE = 2, 1


def reason(code, name, lot_pri=" ", hour_pri=" ", lot_seg=" ", hour_seg=" "):
    return (code, name, "N", "N", "N", lot_pri, lot_seg, hour_pri, hour_seg)


class TwoHostsOneServer(DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.a = self.desk
        self.seed = self.stored()
        self.base = len(self.seed)  # earlier scenarios may have left reasons of their own
        # Last in, first out: the server's rows back as they were, the second host
        # gone, and the first host started again on them.
        self.addCleanup(self.a.start_host)
        self.b = self.a.second_host()
        self.addCleanup(self.b.stop_host)
        self.addCleanup(self.restore_rows)

    def stored(self):
        return {r[0]: tuple(r) for r in self.a.rows("SELECT * FROM MOTIVODEV")}

    def restore_rows(self):
        now = self.stored()
        changes = [{"op": "delete", "old": row} for code, row in now.items() if code not in self.seed]
        changes += [{"op": "update", "old": now[code], "new": row} for code, row in self.seed.items()
                    if code in now and now[code] != row]
        changes += [{"op": "insert", "new": row} for code, row in self.seed.items() if code not in now]
        if changes:
            self.assertTrue(self.a.save_through_server(changes)["ok"])

    def other_client(self, changes):
        """Another client's save; returns when it was sent, for the time it takes to be seen."""
        self.assertTrue(self.a.save_through_server(changes)["ok"])
        return time.monotonic()

    def seen(self, host, sent, condition, what):
        state = host.wait(condition, what)
        print("%s: %s em %.2f s" % (host.host_name, what, time.monotonic() - sent), file=sys.stderr)
        return state

    @staticmethod
    def records(state):
        return Desktop.form(state)["datasets"]["cdsMotivoDev"]["records"]

    @staticmethod
    def codes_shown(state):
        return [row[0] for row in Desktop.grid(state)["first"]]

    def go_to(self, host, code):
        """Makes the reason current in a host by typing its number in the grid."""
        host.activate()
        host.key("ctrl+Home")
        host.type(str(int(code)))
        return host.wait(lambda s: Desktop.current(s, "CDMOTIVODEV") == code, "o motivo %s" % code)

    def test_changes_with_and_without_lots_reach_the_other_host(self):
        # Another client inserts a reason with a lot: both lists show it, lot named.
        sent = self.other_client([{"op": "insert", "new": reason("0000000000", "Do outro cliente", "0000000002",
                                                                 "0700")}])
        for host in (self.a, self.b):
            self.seen(host, sent, lambda s: self.codes_shown(s)[:1] == ["0000000000"] and
                      self.records(s) == self.base + 1, "a inclusão do outro cliente")
        s = self.go_to(self.b, "0000000000")
        self.assertEqual([Desktop.current(s, f) for f in ("CDLOTEENVPEDPRI", "NMLOTENVITOLPRI", "DSHORALIMPRI")],
                         ["0000000002", "Lote tarde", "0700"])

        # A reason with a lot takes another lot and hour: every column is the server's.
        self.go_to(self.a, "0000000001")
        self.go_to(self.b, "0000000001")
        before = self.seed["0000000001"]
        after = before[:5] + ("0000000002", before[6], "0700", before[8])
        sent = self.other_client([{"op": "update", "old": before, "new": after}])
        for host in (self.a, self.b):
            s = self.seen(host, sent, lambda s: Desktop.current(s, "DSHORALIMPRI") == "0700", "o lote trocado")
            self.assertEqual([Desktop.current(s, f) for f in ("CDLOTEENVPEDPRI", "NMLOTENVITOLPRI", "NMMOTIVODEV")],
                             ["0000000002", "Lote tarde", before[1]])

        # B changes a reason with two lots: A, on that reason, shows it.
        self.go_to(self.a, "0000000002")
        self.go_to(self.b, "0000000002")
        self.b.key("ctrl+e")
        self.b.wait(lambda s: Desktop.dataset_state(s) == EDIT, "a edição em B")
        self.b.key("End")
        self.b.type(" B")
        self.b.key("ctrl+s")
        s = self.b.wait(lambda s: Desktop.dataset_state(s) == BROWSE, "a gravação em B")
        self.assertIsNone(s["modal"])
        sent = time.monotonic()
        self.seen(self.a, sent, lambda s: Desktop.current(s).endswith(" B"), "a alteração de B")

        # A edits while another client inserts a reason with a lot: A's save succeeds,
        # without a word, and both its change and the insert reach the lists.
        self.a.activate()
        self.a.key("ctrl+e")
        self.a.wait(lambda s: Desktop.dataset_state(s) == EDIT, "a edição em A")
        self.a.key("End")
        self.a.type(" A")
        sent = self.other_client([{"op": "insert", "new": reason("8000000004", "Com lote, durante a edição",
                                                                 "0000000003", "2000")}])
        self.seen(self.b, sent, lambda s: self.records(s) == self.base + 2, "a inclusão durante a edição de A")
        self.a.key("ctrl+s")
        s = self.a.wait(lambda s: Desktop.dataset_state(s) == BROWSE, "a gravação em A")
        self.assertIsNone(s["modal"])
        self.assertTrue(self.stored()["0000000002"][1].endswith(" B A"))
        sent = time.monotonic()
        self.a.wait(lambda s: self.records(s) == self.base + 2 and not s["modal"], "a inclusão na lista de A")
        self.go_to(self.b, "0000000002")
        self.seen(self.b, sent, lambda s: Desktop.current(s).endswith(" B A"), "a alteração de A")

        # The same with Esc: the question after typing, then nothing else.
        self.a.activate()
        self.a.key("ctrl+e")
        self.a.wait(lambda s: Desktop.dataset_state(s) == EDIT, "a edição em A")
        self.a.type("x")
        sent = self.other_client([{"op": "insert", "new": reason("8000000005", "Outro com lote", "0000000001",
                                                                 "0830")}])
        self.seen(self.b, sent, lambda s: self.records(s) == self.base + 3, "a inclusão antes do Esc")
        self.a.key("Escape")
        self.a.wait(lambda s: s["modal"], "a pergunta do cancelamento")
        self.a.key("Tab", "space")  # "Sim"
        s = self.a.wait(lambda s: Desktop.dataset_state(s) == BROWSE and self.records(s) == self.base + 3,
                        "o cancelamento")
        self.assertIsNone(s["modal"])
        self.assertEqual(s["statusBar"], "")
        self.a.screenshot("dois-hosts")


class NoticeInANarrowWindow(DesktopTestCase):
    NOTICE = "Este registro foi alterado por outro usuário."

    def test_the_notice_is_read_whole_in_a_narrower_window(self):
        self.addCleanup(self.desk.start_host)  # the main window back at its size
        code = Desktop.current(self.state(), "CDMOTIVODEV")
        stored = tuple(self.desk.rows("SELECT * FROM MOTIVODEV WHERE CDMOTIVODEV = ?", (code,))[0])
        changed = stored[:1] + ("Alterado por outro usuário",) + stored[2:]
        self.addCleanup(lambda: self.desk.save_through_server([{"op": "update", "old": changed, "new": stored}]))
        # The screen's window made narrower than its design, its right edge dragged with the mouse.
        x, y, w, h = Desktop.form(self.state())["geometry"]
        edge = x + w - 2
        self.desk._run(["xdotool", "mousemove", "--sync", str(edge), str(y + h // 2), "mousedown", "1",
                        "mousemove", "--sync", str(edge - 60), str(y + h // 2),
                        "mousemove", "--sync", str(edge - 200), str(y + h // 2), "mouseup", "1"])
        self.wait(lambda s: Desktop.form(s)["geometry"][2] <= w - 180, "a janela da tela estreita")
        self.desk.key("ctrl+e")
        self.wait(lambda s: Desktop.dataset_state(s) == EDIT, "a edição")

        self.assertTrue(self.desk.save_through_server([{"op": "update", "old": stored, "new": changed}])["ok"])
        self.wait(lambda s: self.desk.controls().get("lblAvisoAlteracao", {}).get("text") == self.NOTICE, "o aviso")
        controls = self.desk.controls()
        lx, ly, lw, lh = controls["lblAvisoAlteracao"]["geometry"]
        nx = controls["dbnPadrao"]["geometry"][0]
        self.assertLessEqual(lx + lw, nx, "o aviso ao lado do navegador, não sob ele")
        read = " ".join(self.desk.read_text([lx, ly, lw, lh], "aviso-estreito").split())
        self.assertRegex(read, re.compile(r"Este registro foi alterado por outro usu.rio\.?"), read)
        self.desk.key("Escape")  # nothing typed: no question
        self.wait(lambda s: Desktop.dataset_state(s) == BROWSE, "a edição cancelada")


if __name__ == "__main__":
    unittest.main()
