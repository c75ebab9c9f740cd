"""What the user sees on a real display: every caption of the form whole, the
normal cursor while a window waits on the user, windows and messages opened
centred on the main window, Esc closing the report screen and the lot list."""
import unicodedata
import unittest

from harness import Desktop, DesktopTestCase

FORM_CAPTIONS = ("lblCodigo", "lblDescricao", "dcbExigeSenha", "dcbGeraOcor", "dcbGeraPedido",
                 "lblLotePedPri", "lblHoraLiPri", "lblLotePedSeg", "lblHoraLiSeg")


def plain(text):
    """Lower case, without accents or blanks: OCR reads accents and spacing unevenly."""
    decomposed = unicodedata.normalize("NFKD", text.lower())
    return "".join(ch for ch in decomposed if ch.isalnum() and not unicodedata.combining(ch))


def centre(geometry):
    x, y, w, h = geometry
    return x + w / 2, y + h / 2


class Look(DesktopTestCase):
    def assertCentredOnTheMainWindow(self, state):
        main = Desktop.form(state, "frmPrincipal")["geometry"]
        (mx, my), (wx, wy) = centre(main), centre(state["modal"]["geometry"])
        # Both are client areas: their title bars shift each centre by half a title.
        self.assertLess(abs(mx - wx), 30, "%s fora do centro de %s" % (state["modal"]["geometry"], main))
        self.assertLess(abs(my - wy), 40, "%s fora do centro de %s" % (state["modal"]["geometry"], main))

    def assertNormalCursor(self, state):
        self.assertEqual(state["screenCursor"], 0)
        self.assertIsNone(state["overrideCursor"])

    def edit(self):
        self.desk.key("ctrl+e")
        return self.wait(lambda s: Desktop.dataset_state(s) == 2, "a edição")

    def cancel_edit(self):
        """Esc with nothing typed cancels the edit at once."""
        self.desk.key("Escape")
        self.wait(lambda s: Desktop.dataset_state(s) == 1, "a edição cancelada")

    def open_modal(self, form, what):
        return self.wait(lambda s: s["modal"] and s["modal"].get("form") == form, what)

    def close_with_esc(self, what):
        self.desk.key("Escape")
        return self.wait(lambda s: not s["modal"], what + " fechado pelo Esc")

    def test_every_caption_of_the_form_shows_whole(self):
        self.edit()
        controls = self.desk.controls()
        for name in FORM_CAPTIONS:
            x, y, w, h = controls[name]["geometry"]
            if name.startswith("dcb"):  # the text, right of the box
                x, w = x + 18, w - 18
            # A little room around the control: a caption cut by its control stays cut.
            read = self.desk.read_text([x - 2, y - 3, w + 4, h + 6], name)
            self.assertIn(plain(controls[name]["text"]), plain(read), "%s: lido %r" % (name, read))
        self.cancel_edit()

    def test_the_report_screen_waits_with_the_normal_cursor_centred_and_esc_closes_it(self):
        self.desk.key("ctrl+p")
        s = self.open_modal("frmRelMotivoDev", "o relatório")
        self.assertNormalCursor(s)
        self.assertCentredOnTheMainWindow(s)
        self.assertNormalCursor(self.close_with_esc("o relatório"))

    def test_the_lot_list_opens_centred_and_esc_closes_it_from_its_buttons(self):
        self.edit()
        self.desk.click("btpLotePedPri")
        s = self.open_modal("frmPesquisa", "a lista de lotes")
        self.assertCentredOnTheMainWindow(s)
        for _ in range(4):  # from the filter to a button of the list
            if (s["focus"] or {}).get("class") == "QPushButton":
                break
            self.desk.key("Tab")
            s = self.state()
        self.assertEqual((s["focus"] or {}).get("class"), "QPushButton", s["focus"])
        self.assertEqual(Desktop.dataset_state(self.close_with_esc("a lista")), 2)
        self.cancel_edit()

    def test_a_message_opens_centred_on_the_main_window(self):
        self.desk.key("ctrl+Delete")
        s = self.wait(lambda s: s["modal"] and s["modal"].get("class") == "QMessageBox", "a confirmação")
        self.assertCentredOnTheMainWindow(s)
        self.desk.key("Escape")  # "Não"
        self.wait(Desktop.at_rest, "a confirmação recusada")


if __name__ == "__main__":
    unittest.main()
