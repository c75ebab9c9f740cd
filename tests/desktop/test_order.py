"""The order shown is the order moved in, on a real display: with the list sorted by a
column, descending, the navigator's buttons and the record commands go by the rows as
the grid shows them, while the records keep their own order."""
import unicodedata
import unittest

from harness import Desktop, DesktopTestCase

NAMES = ["Quebra de lacre", "Umidade", "Avaria leve", "Zona de risco", "Bloqueio fiscal", "Mercadoria trocada",
         "Ônibus atrasado", "Carga incompleta", "Tombamento", "Extravio parcial", "Lacre violado", "Greve"]
FIRST, PRIOR, NEXT, LAST = 0, 1, 2, 3  # the navigator's buttons, left to right


def folded(text):
    return "".join(c for c in unicodedata.normalize("NFKD", text) if not unicodedata.combining(c)).casefold()


class MovesFollowTheOrderShown(DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.base = self.records(self.state())  # earlier scenarios may have left reasons of their own
        self.added = [("%010d" % (9000000000 + i), name, "N", "N", "N", " ", " ", " ", " ")
                      for i, name in enumerate(NAMES)]
        self.assertTrue(self.desk.save_through_server([{"op": "insert", "new": r} for r in self.added])["ok"])
        self.addCleanup(self.remove_added)
        self.wait(lambda s: self.records(s) == self.base + len(NAMES), "os motivos incluídos na lista")

    def remove_added(self):
        rows = [tuple(r) for r in self.desk.rows("SELECT * FROM MOTIVODEV WHERE CDMOTIVODEV >= '9000000000'")]
        if rows:
            self.assertTrue(self.desk.save_through_server([{"op": "delete", "old": r} for r in rows])["ok"])

    @staticmethod
    def records(state):
        return Desktop.form(state)["datasets"]["cdsMotivoDev"]["records"]

    def shown(self):
        """The descriptions in the order the grid shows them, descending."""
        names = [r[1] for r in self.desk.rows("SELECT CDMOTIVODEV, NMMOTIVODEV FROM MOTIVODEV")]
        return sorted(names, key=folded, reverse=True)

    def press(self, button):
        x, y, w, h = self.desk.controls()["dbnPadrao"]["geometry"]
        self.desk.click_at(x + w * (2 * button + 1) // 20, y + h // 2)

    def at(self, row, what):
        """Waits until the grid's row `row` is selected and is the dataset's current record."""
        name = self.order[row]
        return self.wait(lambda s: Desktop.grid(s)["selectedRow"] == row and Desktop.current(s) == name, what)

    def test_the_navigator_and_the_commands_go_by_the_rows_shown(self):
        x, y, w, h = Desktop.grid(self.state())["titles"][1]
        self.desk.click_at(x + w // 2, y + h // 2)
        self.desk.click_at(x + w // 2, y + h // 2)  # Motivo, descending
        self.wait(lambda s: Desktop.grid(s).get("descending"), "a lista por motivo, decrescente")
        self.order = self.shown()
        self.press(FIRST)
        s = self.at(0, "o primeiro da lista mostrada")
        # The dataset keeps its order of records (by code): only the moves follow the one shown.
        codes = [r[0] for r in self.desk.rows("SELECT CDMOTIVODEV FROM MOTIVODEV ORDER BY CDMOTIVODEV")]
        self.assertEqual(Desktop.recno(s), codes.index(Desktop.current(s, "CDMOTIVODEV")) + 1)
        self.press(NEXT)
        self.at(1, "o segundo da lista mostrada")
        self.press(NEXT)
        self.at(2, "o terceiro da lista mostrada")
        self.press(PRIOR)
        self.at(1, "de volta ao segundo")
        self.press(LAST)
        self.at(len(self.order) - 1, "o último da lista mostrada")
        self.press(PRIOR)
        s = self.at(len(self.order) - 2, "o penúltimo")
        self.desk.screenshot("navegador-na-ordem-mostrada")

        # Deleting: the record shown after it becomes current.
        gone = Desktop.current(s, "CDMOTIVODEV")
        self.desk.key("ctrl+Delete")
        s = self.wait(lambda s: s["modal"] and "Confirma a exclusão do registro?" in s["modal"]["text"], "a pergunta")
        yes_default = s["modal"].get("default", "").replace("&", "") == "Sim"  # "&Sim": Alt+S answers too
        self.desk.key("Return" if yes_default else "Tab", *([] if yes_default else ["space"]))
        self.wait(lambda s: not s["modal"] and self.records(s) == self.base + len(NAMES) - 1, "a exclusão")
        self.assertEqual(self.desk.rows("SELECT COUNT(*) FROM MOTIVODEV WHERE CDMOTIVODEV = ?", (gone,))[0][0], 0)
        self.order = self.shown()
        s = self.at(len(self.order) - 1, "o seguinte ao excluído, na ordem mostrada")
        self.assertEqual(Desktop.grid(s)["sortColumn"], 1)
        self.assertFocus("dbgPadrao", s)


if __name__ == "__main__":
    unittest.main()
