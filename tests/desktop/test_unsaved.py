"""Nothing typed is lost: closing the program with a record being typed asks first
(the title bar's close, Alt+F4, Arquivo > Sair) and "Não" keeps the typing; the
session's end keeps a draft instead; a save the server did not take stays pending,
shown, and F5 asks before dropping it; a host killed while typing offers the typing
back at its next start, and saving it stores exactly what was typed."""
import json
import signal
import unittest

from harness import Desktop, DesktopTestCase

BROWSE, EDIT, INSERT = 1, 2, 3
CLOSE_QUESTION = ("O registro está sendo editado e suas alterações ainda não foram gravadas. "
                  "Deseja descartar as alterações e fechar a tela?")
PENDING = "Alteração não gravada no servidor."


def in_state(state):
    return lambda s: Desktop.dataset_state(s) == state and not s["modal"] and not s["busy"]


def asking(start):
    """A message whose text starts so, active so that the next key reaches it."""
    return lambda s: s["modal"] and s["modal"].get("text", "").startswith(start) and s["modal"]["active"]


def changes(state):
    form = Desktop.form(state)
    return form and form["datasets"]["cdsMotivoDev"].get("changes")


class UnsavedWorkTestCase(DesktopTestCase):
    def type_new_reason(self, code, description):
        """Ctrl+N, the code, Tab, the description: a record in insert, its description unstored."""
        self.desk.key("ctrl+n")
        self.wait(in_state(INSERT), "a inclusão")
        self.desk.type(code)
        self.desk.key("Tab")
        self.wait(lambda s: in_state(INSERT)(s) and Desktop.focus(s) == "dbeDescricao", "a descrição")
        self.desk.type(description)

    def typed_description(self, state):
        focus = state.get("focus") or {}
        return focus.get("text")

    def main_window(self):
        return Desktop.form(self.state(), "frmPrincipal")["geometry"]

    def tearDown(self):
        # A scenario that ends the host leaves none behind for the next one.
        if not self.desk.host_running():
            self.desk.start_host()


class ClosingAsks(UnsavedWorkTestCase):
    def close_title_bar(self):
        x, y, w, _ = self.main_window()
        # The window manager's close button, at the right end of the maximised window's title bar.
        self.desk.click_at(x + w - 12, max(y - 10, 4))

    def close_alt_f4(self):
        self.desk.window_manager_key("alt+F4")

    def close_menu(self):
        self.desk.key("alt+a")
        self.desk.key("s")

    def test_each_way_of_closing_asks_and_no_keeps_the_typing(self):
        self.type_new_reason("91", "Fechar pergunta")
        for how in (self.close_title_bar, self.close_alt_f4, self.close_menu):
            with self.subTest(how=how.__name__):
                how()
                s = self.wait(asking(CLOSE_QUESTION), "a pergunta ao fechar (%s)" % how.__name__)
                self.assertEqual(s["modal"]["default"], "&Não", json.dumps(s["modal"], ensure_ascii=False))
                self.desk.key("Return")  # Enter takes the default: nothing is lost
                s = self.wait(in_state(INSERT), "a inclusão de volta")
                self.assertTrue(self.desk.host_running())
                self.assertEqual(Desktop.focus(s), "dbeDescricao")
                self.assertEqual(self.typed_description(s), "Fechar pergunta")
        self.assertEqual(self.desk.rows("SELECT COUNT(*) FROM MOTIVODEV WHERE CDMOTIVODEV = '0000000091'"), [(0,)])

        # "Sim" gives the typing up and the program ends.
        self.close_alt_f4()
        self.wait(asking(CLOSE_QUESTION), "a pergunta ao fechar")
        self.desk.key("shift+Tab")  # from "Não", the default, to "Sim"
        self.desk.window_manager_key("space")  # sent as is: the host ends before it could count it
        self.assertEqual(self.desk.host_exit_code(), 0)
        self.assertEqual(self.desk.drafts(), [], "nothing given up is offered again")

    def test_session_end_keeps_a_draft_that_the_next_start_offers(self):
        self.type_new_reason("92", "Sessão encerrada")
        self.desk.signal_host(signal.SIGTERM)
        self.assertEqual(self.desk.host_exit_code(), 128 + signal.SIGTERM)
        self.assertEqual(len(self.desk.drafts()), 1)

        self.desk.start_host(keep_drafts=True, at_rest=False)
        s = self.wait(asking("Há alterações não gravadas de "), "a oferta do rascunho")
        self.assertTrue(s["modal"]["text"].endswith(". Recuperar?"), s["modal"]["text"])
        self.desk.key("Return")  # "Sim" by default
        s = self.wait(in_state(INSERT), "o registro recuperado")
        self.assertEqual(Desktop.current(s, "CDMOTIVODEV"), "0000000092")
        self.assertEqual(Desktop.current(s, "NMMOTIVODEV"), "Sessão encerrada")
        self.desk.key("ctrl+s")
        self.wait(in_state(BROWSE), "a gravação")
        self.assertEqual(self.desk.rows("SELECT NMMOTIVODEV FROM MOTIVODEV WHERE CDMOTIVODEV = '0000000092'"),
                         [("Sessão encerrada",)])
        self.assertEqual(self.desk.drafts(), [])


class PendingAndDrafts(UnsavedWorkTestCase):
    def test_failed_save_is_shown_pending_and_f5_asks_before_dropping_it(self):
        self.type_new_reason("93", "Servidor fora")
        self.desk.stop_server()
        self.desk.key("ctrl+s")
        s = self.wait(lambda s: s["modal"] and s["modal"]["active"], "a mensagem da falha")
        self.assertIn("servidor de aplicação", s["modal"]["text"])
        self.desk.key("Return")
        s = self.wait(in_state(BROWSE), "a lista com a alteração pendente")
        self.assertEqual(changes(s), 1)
        self.assertEqual(self.desk.controls().get("lblPendente", {}).get("text"), PENDING)
        self.assertIn("gravada", self.desk.read_text(self.desk.controls()["lblPendente"]["geometry"],
                                                     "pendente").lower())

        self.desk.start_server_again()
        saves = self.desk.calls("SetMotivoDev")
        self.desk.key("F5")
        s = self.wait(asking("Há alterações que ainda não foram gravadas no servidor."), "a pergunta do F5")
        self.assertEqual(s["modal"]["buttons"], ["&Enviar", "&Descartar", "&Voltar"])
        self.assertEqual(s["modal"]["default"], "&Voltar")
        self.desk.key("alt+e")
        s = self.wait(lambda s: in_state(BROWSE)(s) and changes(s) == 0, "a alteração enviada e a lista atualizada")
        self.assertNotIn("lblPendente", self.desk.controls())
        self.assertEqual(self.desk.rows("SELECT NMMOTIVODEV FROM MOTIVODEV WHERE CDMOTIVODEV = '0000000093'"),
                         [("Servidor fora",)])
        self.assertEqual(self.desk.calls("SetMotivoDev"), saves + 1)

    def test_kill_while_typing_offers_the_typing_and_saving_stores_exactly_it(self):
        typed = "Ação; \"aspas\" e acentuação — rascunho"
        self.type_new_reason("94", typed)
        # Kept within two seconds of the typing, even before the edit is left.
        def kept(_):
            for path in self.desk.drafts():
                with open(path, encoding="utf-8") as f:
                    if "rascunho" in f.read():
                        return True
            return False
        self.desk.wait(kept, "o rascunho gravado")
        self.desk.signal_host(signal.SIGKILL)
        self.desk.host_exit_code()

        self.desk.start_host(keep_drafts=True, at_rest=False)
        self.wait(asking("Há alterações não gravadas de "), "a oferta do rascunho")
        self.desk.key("Return")  # "Sim" by default
        s = self.wait(in_state(INSERT), "o registro recuperado")
        self.assertEqual(Desktop.current(s, "NMMOTIVODEV"), typed)
        self.desk.key("ctrl+s")
        self.wait(in_state(BROWSE), "a gravação")
        self.assertEqual(self.desk.rows("SELECT NMMOTIVODEV FROM MOTIVODEV WHERE CDMOTIVODEV = '0000000094'"),
                         [(typed,)])

        # A clean save leaves nothing to offer.
        self.assertEqual(self.desk.drafts(), [])
        self.desk.signal_host(signal.SIGKILL)
        self.desk.host_exit_code()
        self.desk.start_host(keep_drafts=True)  # at rest: no question came


if __name__ == "__main__":
    unittest.main()
