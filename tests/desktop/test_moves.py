"""Moving round the screen with the keyboard alone: changing tabs, opening a record
from the list, the next and the previous record from the form, closing the screen,
leaving a menu with Esc, and the focus on a control of the screen after commands."""
import unittest

from harness import Desktop, DesktopTestCase

BROWSE, EDIT = 1, 2
LIST, FORM = "tshFolhaDados", "tshFormulario"


def at(page, focus, dataset_state=BROWSE):
    return lambda s: (not s["modal"] and not s["busy"] and Desktop.page(s) == page and Desktop.focus(s) == focus and
                      Desktop.dataset_state(s) == dataset_state)


class Tabs(DesktopTestCase):
    def test_ctrl_tab_and_ctrl_page_keys_change_tabs_when_the_other_can_be_chosen(self):
        for key, page, focus in (("ctrl+Tab", FORM, "dbeDescricao"), ("ctrl+Tab", LIST, "dbgPadrao"),
                                 ("ctrl+Next", FORM, "dbeDescricao"), ("ctrl+Prior", LIST, "dbgPadrao"),
                                 ("ctrl+shift+Tab", FORM, "dbeDescricao"), ("ctrl+shift+Tab", LIST, "dbgPadrao")):
            with self.subTest(key=key, page=page):
                self.desk.key(key)
                self.wait(at(page, focus), "%s: a aba %s com o foco em %s" % (key, page, focus))
        # While a record is edited the list's tab cannot be chosen: the keys change nothing.
        self.desk.key("ctrl+e")
        self.wait(at(FORM, "dbeDescricao", EDIT), "a edição")
        for key in ("ctrl+Tab", "ctrl+Prior", "ctrl+shift+Tab"):
            self.desk.key(key)
            self.assertTrue(at(FORM, "dbeDescricao", EDIT)(self.state()), key)
        self.desk.key("Escape")
        self.wait(at(FORM, "dbeDescricao"), "a edição cancelada")


class Records(DesktopTestCase):
    def test_enter_opens_the_row_and_ctrl_arrows_step_through_records(self):
        self.desk.key("ctrl+Home", "Down")  # the second row
        self.desk.key("Return")
        s = self.wait(at(FORM, "dbeDescricao"), "o formulário no registro da linha")
        self.assertEqual(Desktop.recno(s), 2)
        self.assertEqual(s["focus"]["text"], "Destinatário ausente")
        self.desk.key("ctrl+Down")
        s = self.wait(lambda s: Desktop.recno(s) == 3, "o próximo registro")
        self.assertEqual(s["focus"]["text"], "Endereço não localizado")
        self.assertFocus("dbeDescricao", s)
        self.desk.key("ctrl+Up", "ctrl+Up")
        s = self.wait(lambda s: Desktop.recno(s) == 1, "o registro anterior, duas vezes")
        self.assertEqual(s["focus"]["text"], "Avaria na entrega")
        # Moves are refused while the record is edited, as the navigator's are.
        self.desk.key("ctrl+e")
        self.wait(at(FORM, "dbeDescricao", EDIT), "a edição")
        self.desk.key("ctrl+Down")
        s = self.state()
        self.assertEqual((Desktop.recno(s), Desktop.dataset_state(s)), (1, EDIT))
        self.desk.key("Escape")
        self.wait(at(FORM, "dbeDescricao"), "a edição cancelada")


class Closing(DesktopTestCase):
    def closed(self, s):
        return Desktop.form(s) is None and not s["modal"]

    def test_ctrl_f4_alt_s_and_janela_fechar_close_the_screen_asking_before_discarding(self):
        for keys in (("ctrl+F4",), ("alt+s",), ("alt+j", "f")):
            with self.subTest(keys=keys):
                self.desk.fresh_screen()
                self.desk.key("ctrl+e")
                self.desk.type("x")
                for k in keys:
                    self.desk.key(k)
                s = self.wait(lambda s: s["modal"] and s["modal"]["active"] and "descartar" in s["modal"]["text"],
                              "a pergunta antes de descartar")
                self.assertEqual(s["modal"]["buttons"], ["&Sim", "&Não"])
                self.desk.key("alt+n")  # the typing stays
                s = self.wait(at(FORM, "dbeDescricao", EDIT), "a edição mantida")
                self.assertEqual(s["focus"]["text"], "Avaria na entregax")
                for k in keys:
                    self.desk.key(k)
                self.wait(lambda s: s["modal"] and s["modal"]["active"], "a pergunta outra vez")
                self.desk.key("alt+s")
                self.wait(self.closed, "a tela fechada")
        self.assertEqual(self.desk.rows("SELECT NMMOTIVODEV FROM MOTIVODEV WHERE CDMOTIVODEV = '0000000001'"),
                         [("Avaria na entrega",)])


class Menus(DesktopTestCase):
    def test_esc_in_a_menu_gives_the_focus_back_to_the_control_that_had_it(self):
        self.desk.key("ctrl+Tab")
        self.wait(at(FORM, "dbeDescricao"), "o formulário")
        for place, focus in ((FORM, "dbeDescricao"), (LIST, "dbgPadrao")):
            if place == LIST:
                self.desk.key("ctrl+Tab")
            for menu in ("alt+c", "alt+j"):
                with self.subTest(menu=menu, place=place):
                    self.desk.key(menu)
                    self.wait(lambda s: (s.get("focus") or {}).get("class") == "QMenuBar", "o menu aberto")
                    self.desk.key("Escape")
                    self.wait(at(place, focus), "o foco de volta em " + focus)
        # The keys reach the screen again at once.
        self.desk.key("Down")
        self.assertEqual(Desktop.recno(self.state()), 2)


class FocusAfterCommands(DesktopTestCase):
    def test_f5_leaves_the_focus_in_the_grid_after_windows_were_arranged_and_dialogs_closed(self):
        def refreshed():
            calls = self.desk.calls("GetMotivoDev")
            return lambda s: not s["modal"] and not s["busy"] and self.desk.calls("GetMotivoDev") > calls

        steps = (("alt+j", "c"), ("alt+j", "l"), ("ctrl+p",), ("ctrl+Delete",), ("alt+j", "c"))
        for step in steps:
            with self.subTest(step=step):
                for k in step:
                    self.desk.key(k)
                s = self.state()
                if s["modal"]:  # the report or the question: closed as a user would
                    if s["modal"].get("form") == "frmRelMotivoDev":
                        self.desk.window_manager_key("alt+F4")
                    else:
                        self.desk.key("Escape")
                    self.wait(lambda s: not s["modal"], "a janela fechada")
                expected = refreshed()
                self.desk.key("F5")
                s = self.wait(expected, "a lista atualizada")
                self.assertFocus("dbgPadrao", s)


if __name__ == "__main__":
    unittest.main()
