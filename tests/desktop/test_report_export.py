"""The report, the exports and the dialogs that show lists of values, on a real
display: the report from the host's menu and its preview inside the application
(pages, zoom, Esc), the conflict dialog within the display with a long value,
the list exported as a spreadsheet from the keyboard, and the lot list opening
on the lot in the edit with a filter that ignores accents."""
import os
import re
import unittest
import zipfile

from harness import Desktop, DesktopTestCase

DISPLAY = (1280, 800)
REPORT_TITLE = "Motivo de Devolução de Transferência de Operador Logístico"
LONG_DESCRIPTION = ("Transferência devolvida pelo operador logístico por divergência entre a nota fiscal e a "
                    "carga recebida no centro de distribuição regional de Bauru/SP.")


def inside_the_display(geometry):
    x, y, w, h = geometry
    return x >= 0 and y >= 0 and x + w <= DISPLAY[0] and y + h <= DISPLAY[1]


class ReportAndExports(DesktopTestCase):
    def row(self, code):
        return tuple(self.desk.rows("SELECT * FROM MOTIVODEV WHERE CDMOTIVODEV = ?", (code,))[0])

    def modal(self, condition, what):
        return self.wait(lambda s: s["modal"] and s["modal"]["active"] and condition(s["modal"]), what)["modal"]

    def click_tool(self, modal, text):
        for tool in modal["tools"]:
            if tool["text"] == text:
                x, y, w, h = tool["geometry"]
                self.desk.click_at(x + w // 2, y + h // 2)
                return
        self.fail("sem o botão %r entre %s" % (text, [t["text"] for t in modal["tools"]]))

    def test_report_from_the_menu_previews_its_pages_in_the_application(self):
        # Enough reasons for two pages, one of them with the lot whose name ends near the hour.
        extra = [("%010d" % (200 + i), "Motivo do relatório %d" % i, "N", "S", "N", "0000000005", " ", "0830", " ")
                 for i in range(60)]
        self.assertTrue(self.desk.save_through_server([{"op": "insert", "new": r} for r in extra])["ok"])
        self.addCleanup(lambda: self.desk.save_through_server([{"op": "delete", "old": r} for r in extra]))

        self.desk.key("alt+r")  # the Relatórios menu, its first item lit
        self.desk.key("Return")
        report = self.modal(lambda m: m.get("form") == "frmRelMotivoDev", "a tela do relatório")
        self.assertEqual(report["title"], REPORT_TITLE)
        self.desk.click("sbtVisualizar", form="frmRelMotivoDev")
        preview = self.modal(lambda m: m["class"] == "QPrintPreviewDialog" and m.get("preview", {}).get("pages", 0) >= 2,
                             "a visualização com as páginas")
        self.assertTrue(inside_the_display(preview["geometry"]), preview["geometry"])
        self.assertEqual(preview["preview"]["page"], 1)
        self.desk.screenshot("visualizar-pagina-1")
        texts = [t["text"] for t in preview["tools"]]
        self.assertIn("Próxima página", texts)  # Qt's own texts, in Portuguese

        self.click_tool(preview, "Próxima página")
        preview = self.modal(lambda m: m.get("preview", {}).get("page") == 2, "a segunda página")
        zoom = preview["preview"]["zoom"]
        self.click_tool(preview, "Ampliar")
        preview = self.modal(lambda m: m.get("preview", {}).get("zoom", 0) > zoom, "a página ampliada")
        self.desk.screenshot("visualizar-ampliado")

        self.desk.key("Escape")  # the preview closes, the report screen stays
        self.modal(lambda m: m.get("form") == "frmRelMotivoDev", "de volta à tela do relatório")
        self.desk.key("Escape")
        self.wait(Desktop.at_rest, "a tela do relatório fechada")

    def test_conflict_with_a_long_value_stays_within_the_display(self):
        code = Desktop.current(self.state(), "CDMOTIVODEV")
        stored = self.row(code)
        self.addCleanup(lambda: self.desk.save_through_server(
            [{"op": "update", "old": self.row(code), "new": stored}]))
        self.desk.key("ctrl+e")
        self.wait(lambda s: Desktop.dataset_state(s) == 2, "a edição")
        self.desk.key("End")
        self.desk.type(" (meu)")
        longer = (code, LONG_DESCRIPTION) + stored[2:]
        self.assertTrue(self.desk.save_through_server([{"op": "update", "old": stored, "new": longer}])["ok"])

        self.desk.key("ctrl+s")
        dialog = self.modal(lambda m: m["title"] == "Registro alterado por outro usuário", "o diálogo do conflito")
        self.assertTrue(inside_the_display(dialog["geometry"]), dialog["geometry"])
        self.assertGreater(dialog["geometry"][2], 900, "as wide as the long values need, up to the display")
        self.desk.screenshot("conflito-valor-longo")
        self.desk.key("alt+u")  # "Usar os gravados"
        s = self.wait(lambda s: not s["modal"] and Desktop.dataset_state(s) == 1, "os valores gravados")
        self.assertEqual(Desktop.current(s), LONG_DESCRIPTION)

    def test_spreadsheet_export_from_the_keyboard_keeps_the_codes_as_text(self):
        path = os.path.join(self.desk.work, "lista-exportada.xlsx")
        if os.path.exists(path):
            os.remove(path)
        self.desk.key("shift+F10", "Up", "Return")  # the last item: "Exportar para planilha (.xlsx)"
        self.modal(lambda m: m["title"] == "Exportar lista", "o diálogo de exportação")
        self.desk.key("ctrl+a")
        self.desk.type(path)
        self.desk.key("Return")
        self.wait(lambda s: not s["modal"] and os.path.exists(path), "a planilha exportada")

        with zipfile.ZipFile(path) as book:
            sheet = book.read("xl/worksheets/sheet1.xml").decode("utf-8")
            shared = re.findall(r"<si><t[^>]*>(.*?)</t></si>", book.read("xl/sharedStrings.xml").decode("utf-8"), re.S)
            styles = book.read("xl/styles.xml").decode("utf-8")
        cells = re.findall(r'<c r="([A-Z]+)(\d+)" s="(\d+)" t="(\w+)"><v>(\d+)</v></c>', sheet)
        self.assertTrue(cells, sheet)
        self.assertTrue(all(t == "s" for _, _, _, t, _ in cells), "every value a text cell")
        codes = [shared[int(v)] for col, row, _, _, v in cells if col == "A" and row != "1"]
        self.assertEqual(codes, [r[0] for r in self.desk.rows("SELECT CDMOTIVODEV FROM MOTIVODEV ORDER BY CDMOTIVODEV")])
        fonts = re.findall(r"<font>(.*?)</font>", re.search(r"<fonts[^>]*>(.*?)</fonts>", styles, re.S).group(1), re.S)
        xfs = re.findall(r'<xf [^>]*fontId="(\d+)"', re.search(r"<cellXfs[^>]*>(.*?)</cellXfs>", styles, re.S).group(1))
        bold = {row: "<b/>" in fonts[int(xfs[int(s)])] for _, row, s, _, _ in cells}
        self.assertTrue(bold["1"] and not any(b for row, b in bold.items() if row != "1"), "the titles bold")
        self.assertRegex(sheet, r'<pane [^>]*ySplit="1"[^>]*state="frozen"')

    def test_lot_list_opens_on_the_lot_in_the_edit_and_its_filter_ignores_accents(self):
        self.desk.type("3")  # type-to-find: the reason whose first lot is 0000000005
        self.wait(lambda s: Desktop.current(s, "CDMOTIVODEV") == "0000000003", "o terceiro motivo")
        self.desk.key("ctrl+e")
        self.wait(lambda s: Desktop.dataset_state(s) == 2, "a edição")
        self.desk.click("btpLotePedPri")
        lots = self.modal(lambda m: m.get("form") == "frmPesquisa", "a lista de lotes")
        self.assertEqual(lots["listCurrent"], ["0000000005", "Lote interior - OL"])
        self.desk.type("sab")
        self.modal(lambda m: m.get("listCurrent") == ["0000000004", "Lote sábado"], "o lote achado sem o acento")
        self.desk.screenshot("lista-lotes-filtrada")
        self.desk.key("Escape")
        self.wait(lambda s: not s["modal"] and Desktop.dataset_state(s) == 2, "a lista fechada")
        self.desk.key("Escape")  # nothing typed: the edit ends at once
        self.wait(lambda s: Desktop.dataset_state(s) == 1, "a edição cancelada")


if __name__ == "__main__":
    unittest.main()
