"""A save over another user's change, on a real display and from the keyboard: the
dialog with the typed and the stored values, back to editing and keep mine."""
import unittest

from harness import Desktop, DesktopTestCase


class SaveOverAnotherUsersChange(DesktopTestCase):
    def edit_and_type(self, text):
        self.desk.key("ctrl+e")
        self.wait(lambda s: Desktop.dataset_state(s) == 2, "a edição")
        self.assertFocus("dbeDescricao")
        self.desk.key("End")
        self.desk.type(text)

    def another_user_writes(self, code, description):
        self.desk.execute("UPDATE MOTIVODEV SET NMMOTIVODEV = ? WHERE CDMOTIVODEV = ?", (description, code))

    def stored(self, code):
        return self.desk.rows("SELECT NMMOTIVODEV FROM MOTIVODEV WHERE CDMOTIVODEV = ?", (code,))[0][0]

    def save_into_the_conflict(self):
        self.desk.key("ctrl+s")
        s = self.wait(lambda s: s["modal"] and s["modal"]["title"] == "Registro alterado por outro usuário",
                      "o diálogo do conflito")
        self.assertEqual(s["modal"]["buttons"], ["&Manter os meus", "&Usar os gravados", "&Voltar à edição"])
        self.desk.screenshot("conflito")
        return s

    def test_back_to_editing_then_keep_mine_both_save_what_was_typed(self):
        code = Desktop.current(self.state(), "CDMOTIVODEV")
        typed = Desktop.current(self.state()) + " (meu)"
        # The other scenarios find the reason as it was seeded (the host starts again for them).
        self.addCleanup(self.another_user_writes, code, Desktop.current(self.state()))
        self.edit_and_type(" (meu)")
        self.another_user_writes(code, "Mudado por outro")
        self.save_into_the_conflict()

        self.desk.key("alt+v")  # back to editing: the typed values are still there
        # The focus comes back to the description once the window is active again.
        self.wait(lambda s: not s["modal"] and Desktop.dataset_state(s) == 2 and Desktop.focus(s) == "dbeDescricao",
                  "a volta à edição")
        self.desk.key("ctrl+s")  # now over the stored version: accepted
        self.wait(lambda s: Desktop.dataset_state(s) == 1 and self.stored(code) == typed, "a gravação")

        self.edit_and_type(" de novo")
        self.another_user_writes(code, "Mudado outra vez")
        self.save_into_the_conflict()
        self.desk.key("alt+m")  # keep mine
        s = self.wait(lambda s: not s["modal"] and Desktop.dataset_state(s) == 1 and
                      self.stored(code) == typed + " de novo", "a gravação por cima")
        self.assertEqual(Desktop.current(s), typed + " de novo")


if __name__ == "__main__":
    unittest.main()
