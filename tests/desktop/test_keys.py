"""Keys on a real display: every command shortcut from every kind of control, the
focus after every command and message, Esc with and without typing, typing after
an error, and the two faults of the entry rules that typing showed."""
import unittest

from harness import Desktop, DesktopTestCase

BROWSE, EDIT, INSERT = 1, 2, 3
DISCARD = "Deseja descartar as alterações feitas neste registro?"


def in_state(state):
    return lambda s: Desktop.dataset_state(s) == state and not s["modal"] and not s["busy"]


def message(text):
    """A message with this text, active so that the next key reaches it."""
    return lambda s: s["modal"] and s["modal"].get("text") == text and s["modal"]["active"]


def no_message(s):
    return not s["modal"] and not s["busy"]


class ScreenTestCase(DesktopTestCase):
    """Steps a person takes with the keyboard alone."""

    def focus_form_edit(self, state=BROWSE):
        """The description edit on the form tab, the record browsed or edited."""
        self.desk.key("ctrl+e")
        self.wait(in_state(EDIT), "a edição")
        if state == BROWSE:
            self.desk.key("Escape")
            self.wait(in_state(BROWSE), "a edição cancelada")
        self.assertFocus("dbeDescricao")

    def focus_check_box(self, state=BROWSE):
        self.focus_form_edit(state)
        self.desk.key("Tab")
        self.assertFocus("dcbExigeSenha")

    def answer(self, key, text):
        """Waits for a message with this text and answers it with a key."""
        self.wait(message(text), "a mensagem " + text)
        self.desk.key(key)
        return self.wait(no_message, "a mensagem fechada")

    def insert_with_code(self, code):
        self.desk.key("ctrl+n")
        self.wait(in_state(INSERT), "a inclusão")
        self.desk.type(code)

    def lot_accepted(self):
        """Leaves the first lot's edit; waits for the lot found and the focus in its hour."""
        self.desk.key("Tab")
        return self.wait(lambda s: no_message(s) and Desktop.focus(s) == "dbeHoraLiPri", "o lote aceito")

    def saved(self, code, columns):
        """Ctrl+S; the saved reason's columns as the server's database holds them."""
        self.desk.key("ctrl+s")
        self.wait(in_state(BROWSE), "a gravação")
        return self.desk.rows("SELECT %s FROM MOTIVODEV WHERE CDMOTIVODEV = ?" % columns, (code,))


class CommandShortcuts(ScreenTestCase):
    # Where the focus is put before the key, by the keyboard alone.
    PLACES = {
        "dbgPadrao": lambda self, state: None,
        "dbeDescricao": ScreenTestCase.focus_form_edit,
        "dcbExigeSenha": ScreenTestCase.focus_check_box,
    }

    def check(self, place, key, before_state, expected, focus=None):
        """expected() gives the outcome to wait for, once the focus is in place; then the
        focus is where the command puts it (focus), else still in place."""
        with self.subTest(key=key, place=place):
            self.desk.fresh_screen()
            self.PLACES[place](self, before_state)
            self.assertFocus(place)
            outcome = expected()
            self.desk.key(key)
            s = self.wait(outcome, "o efeito de %s a partir de %s" % (key, place))
            if not s["modal"]:
                self.assertFocus(focus or place, s)

    def test_every_shortcut_acts_from_the_grid_an_edit_and_a_check_box(self):
        def refreshed():
            calls = self.desk.calls("GetMotivoDev")
            return lambda s: no_message(s) and self.desk.calls("GetMotivoDev") == calls + 1

        def report_screen(s):
            return s["modal"] and s["modal"].get("form") == "frmRelMotivoDev" and s["modal"]["active"]

        reasons = self.desk.rows("SELECT * FROM MOTIVODEV")

        for place in ("dbgPadrao", "dbeDescricao", "dcbExigeSenha"):
            self.check(place, "ctrl+n", BROWSE, lambda: in_state(INSERT), focus="dbeCodigo")
            self.check(place, "ctrl+e", BROWSE, lambda: in_state(EDIT), focus="dbeDescricao")
            self.check(place, "ctrl+Delete", BROWSE, lambda: message("Confirma a exclusão do registro?"))
            self.desk.key("Escape")  # "Não"
            self.wait(lambda s: no_message(s) and Desktop.focus(s) == place, "a pergunta fechada, o foco de volta")
            self.check(place, "F5", BROWSE, refreshed)
            self.check(place, "ctrl+p", BROWSE, lambda: report_screen)
            self.desk.window_manager_key("alt+F4")
            self.wait(lambda s: no_message(s) and Desktop.focus(s) == place, "o relatório fechado, o foco de volta")
        for place in ("dbeDescricao", "dcbExigeSenha"):
            self.check(place, "ctrl+s", EDIT, lambda: in_state(BROWSE))
            self.check(place, "Escape", EDIT, lambda: in_state(BROWSE))
        self.assertEqual(self.desk.rows("SELECT * FROM MOTIVODEV"), reasons)  # nothing deleted, nothing changed


class FocusAfterCommands(ScreenTestCase):
    def test_keys_reach_the_screen_after_refresh(self):
        calls = self.desk.calls("GetMotivoDev")
        self.desk.key("F5")
        self.desk.key("F5")
        s = self.wait(lambda s: no_message(s) and self.desk.calls("GetMotivoDev") == calls + 2, "duas atualizações")
        self.assertFocus("dbgPadrao", s)
        self.desk.key("Down")
        self.assertEqual(Desktop.form(self.state())["datasets"]["cdsMotivoDev"]["recno"], 2)
        self.desk.key("ctrl+Delete")
        self.answer("Escape", "Confirma a exclusão do registro?")
        self.desk.key("ctrl+n")
        self.wait(in_state(INSERT), "a inclusão depois de F5")

    def test_keys_reach_the_screen_after_a_failed_refresh(self):
        self.desk.stop_server()
        try:
            self.desk.key("F5")
            self.wait(lambda s: s["modal"] and s["modal"]["active"] and "servidor de aplicação" in s["modal"]["text"],
                      "a falha de F5")
            self.desk.key("Return")
            s = self.wait(no_message, "a mensagem fechada")
            self.assertFocus("dbgPadrao", s)
        finally:
            self.desk.start_server_again()
        calls = self.desk.calls("GetMotivoDev")
        self.desk.key("F5")
        self.wait(lambda s: no_message(s) and self.desk.calls("GetMotivoDev") == calls + 1, "a lista outra vez")
        self.desk.key("Down")
        self.assertEqual(Desktop.form(self.state())["datasets"]["cdsMotivoDev"]["recno"], 2)

    def test_keys_reach_the_screen_after_a_message(self):
        reasons = self.desk.rows("SELECT * FROM MOTIVODEV")
        self.desk.key("Down")
        self.desk.key("ctrl+Delete")
        s = self.answer("Escape", "Confirma a exclusão do registro?")
        self.assertFocus("dbgPadrao", s)
        self.desk.key("Down")
        self.assertEqual(Desktop.form(self.state())["datasets"]["cdsMotivoDev"]["recno"], 3)
        self.desk.key("ctrl+e")
        self.wait(in_state(EDIT), "a edição depois da mensagem")
        self.assertFocus("dbeDescricao")
        self.assertEqual(self.desk.rows("SELECT * FROM MOTIVODEV"), reasons)


class Escape(ScreenTestCase):
    def test_esc_cancels_at_once_without_typing_and_asks_after_typing(self):
        self.desk.key("ctrl+n")
        self.wait(in_state(INSERT), "a inclusão")
        self.desk.key("Escape")
        self.wait(in_state(BROWSE), "a inclusão cancelada sem pergunta")

        self.focus_form_edit(EDIT)
        self.desk.type("x")
        self.desk.key("Escape")
        s = self.wait(message(DISCARD), "a pergunta")
        self.assertEqual(s["modal"]["default"], "&Não")  # Alt+N answers it too
        self.assertEqual(s["focus"]["text"], "&Não")
        self.assertIn("descartar", self.desk.read_text(s["modal"]["geometry"], "pergunta").lower())
        self.desk.key("Return")  # the default keeps the typing
        s = self.wait(in_state(EDIT), "a edição mantida")
        self.assertFocus("dbeDescricao", s)
        self.assertEqual(s["focus"]["text"], "Avaria na entregax")

        self.desk.key("Escape")
        self.wait(message(DISCARD), "a pergunta outra vez")
        self.desk.key("Tab", "space")  # "Sim"
        s = self.wait(in_state(BROWSE), "a edição descartada")
        self.assertEqual(s["focus"]["text"], "Avaria na entrega")
        self.assertEqual(self.desk.rows("SELECT NMMOTIVODEV FROM MOTIVODEV WHERE CDMOTIVODEV = '0000000001'"),
                         [("Avaria na entrega",)])


class TypingAfterAnError(ScreenTestCase):
    def test_the_next_keystroke_replaces_what_a_rule_refused(self):
        self.insert_with_code("1")
        self.desk.key("Tab")
        self.answer("Return", "Código já cadastrado.")
        self.assertEqual(self.state()["focus"]["selected"], "0000000001")
        self.desk.type("7")
        self.desk.key("Tab")
        self.desk.type("Teste")
        self.desk.key("Tab", "Tab", "Tab", "Tab")  # the three check boxes
        self.assertFocus("dbeLotePedPri")
        self.desk.type("99")
        self.desk.key("Tab")
        self.answer("Return", "Lote não cadastrado.")
        self.desk.type("2")
        self.lot_accepted()
        self.desk.type("2599")
        self.desk.key("Tab")
        self.answer("Return", "'2599' não é um horário válido.")
        self.assertFocus("dbeHoraLiPri")
        self.desk.type("0830")
        self.assertEqual(self.saved("0000000007", "CDLOTEENVPEDPRI, DSHORALIMPRI"), [("0000000002", "0830")])


class MendedFaults(ScreenTestCase):
    def test_a_stopped_post_leaves_no_blank_before_the_description(self):
        self.insert_with_code("8")
        self.desk.key("ctrl+s")
        self.answer("Return", "Descrição deve ser informada.")
        self.assertFocus("dbeDescricao")
        self.desk.type("y")
        self.assertEqual(self.saved("0000000008", "NMMOTIVODEV"), [("y",)])

    def test_the_lot_asked_for_keeps_the_hour_typed(self):
        self.insert_with_code("9")
        self.desk.key("Tab")
        self.desk.type("z")
        self.desk.key("Tab", "Tab", "Tab", "Tab", "Tab")  # check boxes, the first lot
        self.assertFocus("dbeHoraLiPri")
        self.desk.type("0830")
        self.desk.key("Tab")
        self.answer("Return", "Lote de envio do pedido deve ser informado.")
        self.assertFocus("dbeLotePedPri")
        self.desk.type("1")
        self.assertEqual(self.lot_accepted()["focus"]["text"], "08:30")
        self.assertEqual(self.saved("0000000009", "CDLOTEENVPEDPRI, DSHORALIMPRI"), [("0000000001", "0830")])


if __name__ == "__main__":
    unittest.main()
