"""A screen opened while the server is down loads its list the next time it becomes
active with the server reachable: after the report screen over it closes, or after
it was minimised and brought back, not only on F5."""
import unittest

from harness import Desktop, DesktopTestCase


def failed_load_shown(s):
    return s["modal"] and s["modal"]["active"] and "servidor de aplicação" in s["modal"].get("text", "")


def loaded(s):
    return Desktop.dataset_state(s) == 1 and not s["modal"] and not s["busy"]


class FirstLoadTestCase(DesktopTestCase):
    def open_with_server_down(self):
        self.desk.stop_server()
        self.desk.start_host(at_rest=False)
        self.wait(failed_load_shown, "a falha da primeira carga")
        self.desk.key("Return")
        s = self.wait(lambda s: not s["modal"], "a mensagem fechada")
        self.assertEqual(Desktop.dataset_state(s), 0)
        self.desk.start_server_again()

    def tearDown(self):
        if not self.desk.host_running():
            self.desk.start_server_again()

    def test_closing_the_report_screen_loads_the_list(self):
        self.open_with_server_down()
        self.desk.key("ctrl+p")
        self.wait(lambda s: s["modal"] and s["modal"].get("form") == "frmRelMotivoDev" and s["modal"]["active"],
                  "a tela de relatório")
        self.desk.key("Escape")
        s = self.wait(loaded, "a lista carregada ao voltar à tela")
        self.assertGreaterEqual(Desktop.form(s)["datasets"]["cdsMotivoDev"]["records"], 3)
        self.assertEqual(self.desk.calls("GetMotivoDev") >= 1, True)


if __name__ == "__main__":
    unittest.main()
