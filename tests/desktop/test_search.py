"""The list a person can search, on a real display: sorting by a column title with
the mouse and from the keyboard (the grid's context menu), type-to-find with
accents and case ignored, and the export through the save dialog, keys only."""
import os
import unicodedata
import unittest

from harness import Desktop, DesktopTestCase


def folded(text):
    return "".join(c for c in unicodedata.normalize("NFKD", text) if not unicodedata.combining(c)).casefold()


class SearchTheList(DesktopTestCase):
    def grid(self, state=None):
        return Desktop.grid(state or self.state())

    def reasons(self):
        return self.desk.rows("SELECT CDMOTIVODEV, NMMOTIVODEV FROM MOTIVODEV ORDER BY CDMOTIVODEV")

    def click_title(self, column):
        x, y, w, h = self.grid()["titles"][column]
        self.desk.click_at(x + w // 2, y + h // 2)

    def test_title_clicks_sort_up_then_down_keeping_the_record(self):
        self.desk.key("Down")
        s = self.wait(lambda s: Desktop.recno(s) == 2, "o segundo motivo")
        current = Desktop.current(s)
        self.click_title(1)
        s = self.wait(lambda s: self.grid(s).get("sortColumn") == 1, "a lista ordenada por motivo")
        self.assertFalse(self.grid(s)["descending"])
        self.assertEqual((Desktop.recno(s), Desktop.current(s)), (2, current))  # the dataset's record and order stay
        self.click_title(1)
        s = self.wait(lambda s: self.grid(s).get("descending"), "a ordem decrescente")
        by_text = sorted((r[1] for r in self.reasons()), key=folded, reverse=True)
        self.assertEqual([r[1] for r in self.grid(s)["first"]], by_text[:5])
        self.assertEqual(Desktop.current(s), current)
        self.desk.screenshot("titulo-ordenado")

    def test_sort_from_the_context_menu_and_find_by_typing(self):
        self.desk.key("shift+F10", "Down", "Down", "Return")  # "Ordenar por Motivo"
        s = self.wait(lambda s: self.grid(s).get("sortColumn") == 1, "a ordenação pelo menu")
        self.assertFocus("dbgPadrao", s)
        self.desk.type("endereco")  # accents ignored
        self.wait(lambda s: Desktop.current(s) == "Endereço não localizado", "o motivo achado pela descrição")
        self.desk.key("ctrl+Home")
        self.desk.type("DESTINATÁ")
        self.wait(lambda s: Desktop.current(s) == "Destinatário ausente", "o motivo achado em maiúsculas")
        self.desk.key("ctrl+Home")
        self.desk.type("3")  # a code without its leading zeros
        self.wait(lambda s: Desktop.current(s, "CDMOTIVODEV") == "0000000003", "o motivo achado pelo código")

    def test_export_from_the_keyboard_writes_the_list_as_shown(self):
        path = os.path.join(self.desk.work, "lista-exportada.csv")
        if os.path.exists(path):
            os.remove(path)
        self.click_title(0)
        self.click_title(0)  # by code, descending
        self.wait(lambda s: self.grid(s).get("descending"), "a ordem decrescente por código")
        self.desk.key("ctrl+shift+e")
        self.wait(lambda s: s["modal"] and s["modal"]["title"] == "Exportar lista", "o diálogo de exportação")
        self.desk.key("ctrl+a")
        self.desk.type(path)
        self.desk.key("Return")
        self.wait(lambda s: not s["modal"] and os.path.exists(path), "o arquivo exportado")
        with open(path, "rb") as f:
            data = f.read().decode("utf-8-sig")
        expected = ["Código;Motivo"] + ["%s;%s" % r for r in reversed(self.reasons())] + [""]
        self.assertEqual(data.split("\r\n"), expected)


if __name__ == "__main__":
    unittest.main()
