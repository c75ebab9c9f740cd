"""Another user's changes on a real display: the notice while the record is being
edited (typing goes on, the focus stays), and the list following once the edit ends."""
import unittest

from harness import Desktop, DesktopTestCase


class OtherUsersChanges(DesktopTestCase):
    def row(self, code):
        return tuple(self.desk.rows("SELECT * FROM MOTIVODEV WHERE CDMOTIVODEV = ?", (code,))[0])

    def notice(self):
        return self.desk.controls().get("lblAvisoAlteracao", {}).get("text")

    def test_the_notice_while_editing_and_the_list_after_it(self):
        code = Desktop.current(self.state(), "CDMOTIVODEV")
        stored = self.row(code)
        self.addCleanup(lambda: self.desk.save_through_server(
            [{"op": "update", "old": self.row(code), "new": stored}]))
        self.desk.key("ctrl+e")
        self.wait(lambda s: Desktop.dataset_state(s) == 2, "a edição")
        self.desk.key("End")
        self.desk.type(" meu")

        changed = (code, "Mudado por outro usuário") + stored[2:]
        self.assertTrue(self.desk.save_through_server([{"op": "update", "old": stored, "new": changed}])["ok"])
        self.wait(lambda s: self.notice() == "Este registro foi alterado por outro usuário.", "o aviso")
        self.desk.type("!")  # typing goes on where it was
        s = self.state()
        self.assertEqual(s["focus"]["control"], "dbeDescricao")
        self.assertTrue(s["focus"]["text"].endswith(" meu!"), s["focus"]["text"])
        self.assertIsNone(s["modal"])
        self.desk.screenshot("aviso-alterado")

        self.desk.key("Escape")  # asks, after typing
        self.wait(lambda s: s["modal"], "a pergunta do cancelamento")
        self.desk.key("Tab", "space")  # "Sim"
        self.wait(lambda s: Desktop.dataset_state(s) == 1 and Desktop.current(s) == "Mudado por outro usuário",
                  "a lista com a alteração do outro usuário")
        self.assertIsNone(self.notice())


if __name__ == "__main__":
    unittest.main()
