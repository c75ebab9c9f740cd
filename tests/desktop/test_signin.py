"""A server with users, on a real display and from the keyboard: the sign-in dialog
before the main window, a read-only user's writing commands disabled, the record's
history, the conflict dialog naming the other user (two hosts, two users) and an
expired session that keeps the pending work."""
import os
import unittest

from harness import Desktop, with_users

MARIA = ("maria", "Maria Souza", "cadastro", "senha-da-maria")
ANA = ("ana", "Ana Dias", "cadastro", "senha-da-ana")
JOAO = ("joao", "João Lima", "consulta", "senha-do-joao")
WRITING = ("sbtIncluir", "sbtAlterar", "sbtGravar", "sbtExcluir")


def dialog(state, title="Entrar"):
    return state["modal"] and state["modal"]["title"] == title and state["modal"]


def widget(state):
    return (state.get("focus") or {}).get("widget")


class SignIn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk = with_users([MARIA, ANA, JOAO])

    @classmethod
    def tearDownClass(cls):
        cls.desk.stop()

    def tearDown(self):
        for host in getattr(self, "hosts", []):
            host.stop_host()
        self.desk.stop_host()

    def start(self, desk=None, name=None):
        """A host started on the sign-in dialog; returns the Desktop that drives it."""
        desk = desk or self.desk
        if name:
            desk = desk.second_host(name, at_rest=False)
            self.hosts = getattr(self, "hosts", []) + [desk]
        else:
            desk.start_host(at_rest=False)
        desk.wait(lambda s: dialog(s) and s["modal"]["active"], "o diálogo de entrada")
        return desk

    def sign_in(self, desk, user):
        """Signs user in from the dialog as it opened (the last login may be filled in)."""
        s = desk.wait(lambda s: widget(s) in ("edtUsuario", "edtSenha"), "o foco num campo do diálogo")
        if widget(s) == "edtSenha":
            desk.key("shift+Tab")
        desk.key("ctrl+a")  # what is typed replaces the login shown
        desk.type(user[0])
        desk.key("Tab")
        desk.wait(lambda s: widget(s) == "edtSenha", "o foco na senha")
        desk.type(user[3])
        desk.key("Return")
        return desk.wait(Desktop.at_rest, "a tela aberta depois da entrada")

    def test_sign_in_from_the_keyboard_alone(self):
        if os.path.exists(os.path.join(self.desk.work, "host.ini")):
            os.remove(os.path.join(self.desk.work, "host.ini"))  # no login remembered yet
        desk = self.start()
        desk.wait(lambda s: widget(s) == "edtUsuario", "o foco no usuário")
        desk.screenshot("entrada")
        desk.type("maria")
        desk.key("Tab")
        desk.type("errada")
        s = desk.state()
        self.assertEqual(widget(s), "edtSenha")
        self.assertNotIn("errada", s["focus"]["text"])  # the password never shows
        desk.key("Return")
        s = desk.wait(lambda s: dialog(s) and dialog(s)["labels"].get("lblErro"), "a recusa no diálogo")
        self.assertEqual(s["modal"]["labels"]["lblErro"], "Usuário ou senha inválidos.")
        self.assertEqual(widget(s), "edtSenha")
        self.assertEqual(s["focus"]["text"], "")
        desk.screenshot("entrada-recusada")
        # Tab order: password, Entrar, Cancelar, back to the login.
        for expected in ("&Entrar", "&Cancelar"):
            desk.key("Tab")
            self.assertEqual(desk.state()["focus"]["text"], expected)
        desk.key("Tab")
        self.assertEqual(widget(desk.state()), "edtUsuario")
        desk.key("Tab")
        desk.type(MARIA[3])
        desk.key("Return")
        s = desk.wait(Desktop.at_rest, "a tela aberta depois da entrada")
        self.assertEqual(s["statusLabels"]["lblUsuario"], "Usuário: Maria Souza (cadastro)")
        desk.settled_screenshot("entrou")

        # Ended: the session is signed out. Started again: the login is offered, Esc ends the host cleanly.
        desk.stop_host()
        self.assertIn("Auth SignOut 200", desk.log("server"))
        desk = self.start()
        s = desk.wait(lambda s: widget(s) == "edtSenha", "o foco na senha, o usuário lembrado")
        desk.key("shift+Tab")
        self.assertEqual(desk.state()["focus"]["text"], "maria")
        desk.window_manager_key("Escape")  # sent without waiting for the host: it ends on it
        self.assertEqual(desk.host_exit_code(), 0)

    def test_a_read_only_user_cannot_give_a_writing_command(self):
        desk = self.start()
        self.sign_in(desk, JOAO)
        controls = desk.controls()
        self.assertEqual({n: controls[n]["enabled"] for n in WRITING}, {n: False for n in WRITING})
        self.assertTrue(controls["sbtVerificar"]["enabled"])
        for chord in ("ctrl+n", "ctrl+e", "ctrl+Delete", "Insert"):
            desk.key(chord)
            s = desk.state()
            self.assertEqual(Desktop.dataset_state(s), 1, chord)
            self.assertFalse(s["modal"], chord)
        desk.key("Return")  # reading the record in the form is the same as for anyone
        desk.wait(lambda s: Desktop.page(s) == "tshFormulario", "o formulário")
        desk.settled_screenshot("consulta")
        self.assertEqual(desk.calls("SetMotivoDev"), 0)

    def test_the_history_of_a_record_on_screen(self):
        desk = self.start()
        self.sign_in(desk, MARIA)
        before = Desktop.current(desk.state())
        code = Desktop.current(desk.state(), "CDMOTIVODEV")
        self.addCleanup(desk.execute, "UPDATE MOTIVODEV SET NMMOTIVODEV = ? WHERE CDMOTIVODEV = ?", (before, code))
        desk.key("ctrl+e", "End")
        desk.type(" (revisto)")
        desk.key("ctrl+s")
        desk.wait(lambda s: Desktop.dataset_state(s) == 1 and Desktop.current(s) == before + " (revisto)",
                  "a gravação")
        desk.key("ctrl+Tab")  # back to the list, where the command is
        desk.wait(lambda s: Desktop.page(s) == "tshFolhaDados", "a lista")
        desk.key("ctrl+h")
        s = desk.wait(lambda s: dialog(s, "Histórico do registro") and widget(s) == "tblHistorico", "o histórico")
        newest = s["modal"]["tables"]["tblHistorico"][0]
        self.assertEqual(newest[1:3], ["Maria Souza (maria)", "Alteração"])
        self.assertEqual(s["modal"]["tables"]["tblCampos"][0], ["Descrição", before, before + " (revisto)"])
        desk.settled_screenshot("historico")
        desk.key("Escape")
        desk.wait(Desktop.at_rest, "a lista de volta")

    def test_the_conflict_dialog_names_the_other_user(self):
        maria = self.start()
        self.sign_in(maria, MARIA)
        code = Desktop.current(maria.state(), "CDMOTIVODEV")
        before = Desktop.current(maria.state())
        self.addCleanup(maria.execute, "UPDATE MOTIVODEV SET NMMOTIVODEV = ? WHERE CDMOTIVODEV = ?", (before, code))
        maria.key("ctrl+e", "End")
        maria.type(" (Maria)")

        ana = self.start(name="host2")
        self.sign_in(ana, ANA)
        ana.key("ctrl+e", "End")
        ana.type(" (Ana)")
        ana.key("ctrl+s")
        ana.wait(lambda s: Desktop.dataset_state(s) == 1, "a gravação da Ana")

        maria.activate()
        maria.key("ctrl+s")
        s = maria.wait(lambda s: dialog(s, "Registro alterado por outro usuário"), "o diálogo do conflito")
        said = s["modal"]["labels"].get("lblGravadoPor", "")
        self.assertRegex(said, r"^Gravado por Ana Dias às \d\d:\d\d$")
        maria.settled_screenshot("conflito-nomeado")
        maria.key("alt+u")  # use the stored version
        maria.wait(lambda s: not s["modal"] and Desktop.current(s) == before + " (Ana)", "a versão da Ana")

    def test_an_expired_session_keeps_the_pending_work(self):
        desk = self.start()
        self.sign_in(desk, MARIA)
        code = Desktop.current(desk.state(), "CDMOTIVODEV")
        before = Desktop.current(desk.state())
        self.addCleanup(desk.execute, "UPDATE MOTIVODEV SET NMMOTIVODEV = ? WHERE CDMOTIVODEV = ?", (before, code))
        desk.key("ctrl+e", "End")
        desk.type(" (sessão)")
        # The session ends on the server while the user types.
        desk.execute("UPDATE SESSAO SET EXPIRA = 0")
        desk.stop_server()
        desk.start_server_again()

        desk.key("ctrl+s")
        s = desk.wait(lambda s: dialog(s) and widget(s) == "edtSenha", "o pedido de entrar de novo")
        self.assertTrue(s["modal"]["labels"]["lblAviso"].startswith("Sessão expirada ou inexistente."))
        desk.screenshot("entrar-de-novo")
        desk.key("Escape")  # given up: nothing is sent, what was typed stays on the screen
        s = desk.wait(lambda s: s["modal"] and s["modal"].get("text", "").startswith("Você não entrou novamente"),
                      "o aviso de que nada foi enviado")
        desk.key("Return")
        # The save stopped where the refused call was: still in edit (the check before the post reads the
        # local copy, whose refresh was refused) or, refused on the send, pending in the list.
        s = desk.wait(lambda s: not s["modal"] and Desktop.dataset_state(s) in (1, 2), "a tela de volta")
        self.assertEqual(Desktop.current(s), before + " (sessão)")
        if Desktop.dataset_state(s) == 1:
            self.assertEqual(desk.controls()["lblPendente"]["text"], "Alteração não gravada no servidor.")
        self.assertEqual(desk.rows("SELECT NMMOTIVODEV FROM MOTIVODEV WHERE CDMOTIVODEV = ?", (code,))[0][0], before)
        desk.screenshot("nada-perdido")

        desk.key("ctrl+s")  # signed in again, the save goes out and is kept
        desk.wait(lambda s: dialog(s) and widget(s) == "edtSenha", "o pedido de entrar de novo")
        desk.type(MARIA[3])
        desk.key("Return")
        desk.wait(lambda s: not s["modal"] and Desktop.dataset_state(s) == 1 and desk.rows(
            "SELECT NMMOTIVODEV FROM MOTIVODEV WHERE CDMOTIVODEV = ?", (code,))[0][0] == before + " (sessão)",
            "a gravação depois de entrar")
        self.assertNotIn("lblPendente", desk.controls())
        desk.settled_screenshot("gravou-depois-de-entrar")


if __name__ == "__main__":
    unittest.main()
