"""Paste on a real display: text copied from the description and pasted into the
code, lot and hour edits with Ctrl+V and with the context menu's Colar goes
through each edit's filter as typed text does (digits only for codes and lots,
the hour mask for hours), and what is saved is what the filters let through."""
import unittest

from harness import Desktop, DesktopTestCase

INSERT = 3


class Paste(DesktopTestCase):
    def copy(self, text):
        """Puts text on the clipboard as a user would: typed into the description,
        selected and copied; the description is left empty again."""
        self.desk.click("dbeDescricao")
        self.wait(lambda s: Desktop.focus(s) == "dbeDescricao", "o foco na descrição")
        self.desk.key("ctrl+a", "BackSpace")
        self.desk.type(text)
        self.desk.key("ctrl+a", "ctrl+c", "BackSpace")

    def paste_with_menu(self, control):
        """Right button on the edit, then Colar (its letter in the menu)."""
        self.desk.click(control)
        self.wait(lambda s: Desktop.focus(s) == control, "o foco em " + control)
        self.desk.key("Home")
        self.desk._run(["xdotool", "click", "3"])  # where the click left the pointer
        self.wait(lambda s: s.get("popup") == "QMenu", "o menu de contexto")
        self.desk.key("o")  # C&olar

    def pasted(self, control, how, text):
        self.copy(text)
        if how == "menu":
            self.paste_with_menu(control)
        else:
            self.desk.click(control)
            self.wait(lambda s: Desktop.focus(s) == control, "o foco em " + control)
            self.desk.key("ctrl+a", "ctrl+v")
        return self.wait(lambda s: Desktop.focus(s) == control and not s["modal"], "a colagem em " + control)

    def test_pasted_text_goes_through_each_edits_filter(self):
        for how in ("ctrl+v", "menu"):
            with self.subTest(how=how):
                self.desk.fresh_screen()
                code = "21" if how == "menu" else "12"
                self.desk.key("ctrl+n")
                self.wait(lambda s: Desktop.dataset_state(s) == INSERT, "a inclusão")
                s = self.pasted("dbeCodigo", how, "AB %s" % code)
                self.assertEqual(s["focus"]["text"], code)
                s = self.pasted("dbeLotePedPri", how, "lote 2!")
                self.assertEqual(s["focus"]["text"], "2")
                s = self.pasted("dbeHoraLiPri", how, "0a7:3b0")
                self.assertEqual(s["focus"]["text"], "07:30")
                self.desk.click("dbeDescricao")
                self.desk.type("Colado")
                self.desk.key("ctrl+s")
                self.wait(lambda s: Desktop.dataset_state(s) == 1 and not s["modal"], "a gravação")
                self.assertEqual(
                    self.desk.rows("SELECT CDLOTEENVPEDPRI, DSHORALIMPRI FROM MOTIVODEV WHERE CDMOTIVODEV = ?",
                                   (code.zfill(10),)), [("0000000002", "0730")])
        self.assertEqual(self.desk.rows("SELECT COUNT(*) FROM MOTIVODEV WHERE CDMOTIVODEV GLOB '*[^0-9]*'"), [(0,)])


if __name__ == "__main__":
    unittest.main()
