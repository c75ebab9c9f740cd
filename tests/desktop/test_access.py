"""The screens as a screen reader meets them, with the keyboard alone: the real host on
a desktop with the accessibility bus, read with pyatspi as a reader does (names, roles,
label ties, states, the focus events) while real keys are typed at it. One desktop and
one host serve every scenario here (accessible() in harness.py)."""
import os
import shutil
import time
import unittest

from harness import WAIT_SECONDS, Desktop, DesktopError, DesktopTestCase, accessible

_desk = None
pyatspi = None
GLib = None


def setUpModule():
    global _desk, pyatspi, GLib
    _desk = accessible()
    # The reader's library finds the accessibility bus through the session's bus.
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = _desk.env["DBUS_SESSION_BUS_ADDRESS"]
    os.environ["DISPLAY"] = _desk.display
    import pyatspi as atspi
    from gi.repository import GLib as glib
    pyatspi, GLib = atspi, glib


def tearDownModule():
    if _desk:
        _desk.stop()
        if not os.environ.get("QVR_DESKTOP_ARTIFACTS"):
            shutil.rmtree(_desk.work, ignore_errors=True)


def role(acc):
    return acc.getRoleName()


def has(acc, state):
    return acc.getState().contains(state)


def labelled_by(acc):
    """The names of the labels a control is tied to."""
    names = []
    for relation in acc.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def walk(acc):
    yield acc
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


class Reader:
    """A screen reader's ears on one application: the focus, showing and window events it
    sent since the reader started, and its tree."""

    def __init__(self):
        self.events = []
        for kind in ("object:state-changed:focused", "object:state-changed:showing", "window:activate"):
            pyatspi.Registry.registerEventListener(self._heard, kind)

    def _heard(self, event):
        if event.type.startswith("object:state-changed") and not event.detail1:
            return
        try:
            self.events.append({"type": str(event.type), "role": role(event.source), "name": event.source.name,
                                "description": event.source.description, "source": event.source})
        except Exception:  # an object already gone
            pass

    def pump(self):
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass

    def settle(self, quiet=0.3):
        """Takes in what is still on its way, until nothing comes for a moment; how many events
        were heard by then (what comes after is what the next keys caused)."""
        count, since = -1, time.monotonic()
        while time.monotonic() - since < quiet:
            self.pump()
            if len(self.events) != count:
                count, since = len(self.events), time.monotonic()
            time.sleep(0.02)
        return count

    def wait(self, condition, what, timeout=WAIT_SECONDS):
        deadline = time.monotonic() + timeout
        while True:
            self.pump()
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                raise DesktopError("tempo esgotado esperando (leitor de tela): %s; últimos eventos: %s" % (
                    what, [(e["type"], e["role"], e["name"]) for e in self.events[-8:]]))
            time.sleep(0.03)

    def focus_events(self, since=0):
        return [e for e in self.events[since:] if e["type"] == "object:state-changed:focused"]

    def last_focus(self, since=0):
        events = self.focus_events(since)
        return events[-1] if events else None

    def application(self, pid):
        def found():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and app.get_process_id() == pid:
                    return app
            return None
        return self.wait(found, "o host no barramento de acessibilidade")


class AccessibleTestCase(DesktopTestCase):
    """A scenario on the accessible desktop, from the screen as it opens."""

    reader = None

    def setUp(self):
        self.desk = _desk
        self.desk.fresh_screen()
        if AccessibleTestCase.reader is None:
            AccessibleTestCase.reader = Reader()
        self.mark = self.reader.settle()

    def app(self):
        return self.reader.application(self.desk.procs[self.desk.host_name].pid)

    def find(self, root, wanted_role, name=None):
        for acc in walk(root):
            if role(acc) == wanted_role and (name is None or acc.name == name):
                return acc
        self.fail("nada com o papel %s%s" % (wanted_role, " e o nome %r" % name if name else ""))

    def window(self, name):
        return self.reader.wait(lambda: next((w for w in walk(self.app()) if role(w) in ("frame", "dialog", "alert")
                                              and w.name == name and has(w, pyatspi.STATE_SHOWING)), None),
                                "a janela " + name)

    def focus_lands(self, wanted_role, name, what):
        """Waits until the last focus event is on that control, and that it says it is focused."""
        def landed():
            last = self.reader.last_focus(self.mark)
            return last and last["role"] == wanted_role and (name is None or last["name"] == name) and last
        last = self.reader.wait(landed, what)
        self.assertTrue(has(last["source"], pyatspi.STATE_FOCUSED), what)
        return last

    def key(self, *chords):
        self.mark = self.reader.settle()
        self.desk.key(*chords)


class ScreenReaderView(AccessibleTestCase):
    def test_every_control_of_the_screen_has_a_role_a_name_and_its_label(self):
        screen = self.window("Motivo de Devolução de Transferência de Operador Logístico")
        for acc in walk(screen):
            if role(acc) in ("table cell", "table column header", "table row header"):
                continue  # the data read as it is
            if has(acc, pyatspi.STATE_FOCUSABLE):
                self.assertTrue(acc.name.strip(), "%s sem nome" % role(acc))
                self.assertNotIn(role(acc), ("unknown", "filler", "panel"), acc.name)
            if role(acc) == "text" and acc.name not in ("Nome do primeiro lote", "Nome do segundo lote"):
                self.assertEqual(labelled_by(acc), [acc.name], "o campo %r não está ligado ao seu rótulo" % acc.name)
        for name in ("Código", "Descrição"):
            self.assertIn("obrigatório", self.find(screen, "text", name).description)
        # Browsing: the code cannot be typed, the other edits only read.
        self.assertFalse(has(self.find(screen, "text", "Código"), pyatspi.STATE_ENABLED))
        self.assertTrue(has(self.find(screen, "text", "Descrição"), pyatspi.STATE_READ_ONLY))
        self.assertFalse(has(self.find(screen, "text", "Nome do primeiro lote"), pyatspi.STATE_ENABLED))

        # Commands in words, their keys in the description.
        navigator = [acc.name for acc in walk(screen) if role(acc) == "push button"][-10:]
        self.assertEqual(navigator, ["Primeiro registro", "Anterior", "Próximo", "Último registro", "Incluir",
                                     "Excluir", "Alterar", "Gravar", "Cancelar", "Atualizar"])
        for name, key in (("Incluir", "Ctrl+N"), ("Gravar", "Ctrl+S"), ("Excluir", "Ctrl+Del"), ("Atualizar", "F5"),
                          ("Anterior", "Ctrl+Seta para cima"), ("Próximo", "Ctrl+Seta para baixo")):
            for button in [acc for acc in walk(screen) if role(acc) == "push button" and acc.name == name]:
                self.assertIn(key, button.description, name)
        lots = [acc for acc in walk(screen) if role(acc) == "push button" and acc.name == "Pesquisar lote"]
        self.assertEqual(len(lots), 2)
        self.assertIn("F4", lots[0].description)

        grid = self.find(screen, "table", "Lista de motivos")
        headers = [acc.name for acc in walk(grid) if role(acc) == "table column header"]
        self.assertEqual(headers, ["Código", "Motivo"])
        tabs = {acc.name: acc for acc in walk(screen) if role(acc) == "page tab"}
        self.assertEqual(sorted(tabs), ["Formulário", "Lista"])
        self.assertTrue(has(tabs["Lista"], pyatspi.STATE_SELECTED))
        # The focus is in the grid: no tab says it has it.
        self.assertFalse(any(has(t, pyatspi.STATE_FOCUSED) for t in tabs.values()))
        self.assertTrue(has(grid, pyatspi.STATE_FOCUSED))

    def test_tab_and_the_tab_keys_land_the_focus_on_the_control_that_has_it(self):
        self.key("Tab")  # onto the tab bar
        tab = self.focus_lands("page tab", "Lista", "o foco na aba Lista")
        self.assertEqual(tab["source"].parent.name, "Páginas")
        self.assertNotIn("frame", [e["role"] for e in self.reader.focus_events(self.mark)])
        self.key("Tab")  # back into the list
        self.reader.wait(lambda: self.reader.last_focus(self.mark) and
                         self.reader.last_focus(self.mark)["role"] in ("table", "table cell"), "o foco na lista")
        last = self.reader.last_focus(self.mark)
        grid = last["source"] if last["role"] == "table" else last["source"].parent
        self.assertEqual(grid.name, "Lista de motivos")
        self.assertNotIn("frame", [e["role"] for e in self.reader.focus_events(self.mark)])
        lista = self.find(self.app(), "page tab", "Lista")
        self.assertFalse(has(lista, pyatspi.STATE_FOCUSED))

        self.key("ctrl+Next")  # the form tab, the focus on its first edit that takes it
        s = self.wait(lambda s: Desktop.page(s) == "tshFormulario", "o formulário")
        self.assertEqual(Desktop.focus(s), "dbeDescricao")
        self.focus_lands("text", "Descrição", "o foco na descrição")
        self.assertTrue(has(self.find(self.app(), "page tab", "Formulário"), pyatspi.STATE_SELECTED))
        self.key("ctrl+e")  # while editing, the list's tab cannot be chosen, and says so
        self.wait(lambda s: Desktop.dataset_state(s) == 2, "a edição")
        self.assertFalse(has(self.find(self.app(), "page tab", "Lista"), pyatspi.STATE_ENABLED))
        self.key("Escape")
        self.wait(lambda s: Desktop.dataset_state(s) == 1, "a edição cancelada")
        self.key("ctrl+Prior")
        self.wait(lambda s: Desktop.page(s) == "tshFolhaDados" and Desktop.focus(s) == "dbgPadrao", "a lista")

    def test_a_message_window_says_its_message_as_it_opens(self):
        self.key("ctrl+Delete")
        self.wait(lambda s: s["modal"] and s["modal"]["active"], "a pergunta da exclusão")
        alert = self.reader.wait(lambda: next((e for e in self.reader.events[self.mark:] if e["type"] == "window:activate"
                                               and e["role"] == "alert"), None), "a janela de alerta")
        self.assertEqual(alert["name"], "Confirmação")
        self.assertEqual(alert["description"], "Confirma a exclusão do registro?")
        self.reader.wait(lambda: self.reader.last_focus(self.mark) and
                         self.reader.last_focus(self.mark)["role"] == "push button", "o foco num botão da pergunta")
        self.key("alt+n")
        self.wait(lambda s: not s["modal"] and Desktop.dataset_state(s) == 1 and len(self.desk.rows(
            "SELECT * FROM MOTIVODEV")) == 3, "a pergunta respondida, nada excluído")


class KeyboardOnly(AccessibleTestCase):
    def edit_the_first_lot(self):
        self.key("Return", "ctrl+e")
        self.wait(lambda s: Desktop.dataset_state(s) == 2, "a edição")
        for _ in range(6):
            if Desktop.focus(self.state()) == "dbeLotePedPri":
                break
            self.key("Tab")
        self.assertFocus("dbeLotePedPri")

    def test_a_lot_is_picked_from_its_edit_without_the_mouse(self):
        self.edit_the_first_lot()
        self.key("F4")
        s = self.wait(lambda s: s["modal"] and s["modal"]["title"] == "Lote de Envio de Pedidos do OL", "a lista de lotes")
        last = self.reader.wait(lambda: self.reader.last_focus(self.mark) and
                                self.reader.last_focus(self.mark)["role"] == "table cell" and
                                self.reader.last_focus(self.mark), "o foco numa linha da lista")
        self.assertEqual(last["source"].parent.name, "Lotes de envio")
        self.assertEqual(last["name"], Desktop.current(s, "CDLOTEENVPEDPRI"))  # on the edit's lot
        window = self.window("Lote de Envio de Pedidos do OL")
        self.assertEqual(labelled_by(self.find(window, "text", "Filtrar")), ["Filtrar"])

        self.desk.type("tarde")  # typed in the list: the filter takes it, the focus stays
        self.wait(lambda s: s["focus"]["widget"] == "grdPesquisa", "o foco na lista")
        self.assertEqual(self.find(window, "text", "Filtrar").queryText().getText(0, -1), "tarde")
        self.key("Return")
        s = self.wait(lambda s: not s["modal"] and Desktop.current(s, "NMLOTENVITOLPRI") == "Lote tarde", "o lote escolhido")
        self.assertFocus("dbeLotePedPri", s)
        self.focus_lands("text", "Lote de envio do pedido do OL", "o foco de volta no lote")

        self.key("alt+Down")  # the other key, and Esc closes without picking
        self.wait(lambda s: s["modal"] and s["modal"]["title"] == "Lote de Envio de Pedidos do OL", "a lista de novo")
        self.key("Down", "Escape")
        s = self.wait(lambda s: not s["modal"], "a lista fechada")
        self.assertEqual(Desktop.current(s, "NMLOTENVITOLPRI"), "Lote tarde")
        self.key("Escape")
        self.wait(lambda s: s["modal"], "a pergunta do cancelamento")
        self.key("alt+s")
        self.wait(lambda s: not s["modal"] and Desktop.dataset_state(s) == 1, "a edição cancelada")

    def test_every_command_of_the_report_screen_from_the_keyboard(self):
        self.key("ctrl+p")
        self.wait(lambda s: s["modal"] and Desktop.focus(s) == "cbbReportNames", "a tela do relatório")
        combo = self.focus_lands("combo box", None, "o foco no relatório")  # named by the report chosen
        self.assertEqual(labelled_by(combo["source"]), ["Relatório"])
        for control, name, letter in (("sbtVisualizar", "Visualizar", "Alt+V"), ("sbtSalvar", "Salvar", "Alt+S"),
                                      ("sbtImprimir", "Imprimir", "Alt+I"), ("sbtFechar", "Fechar", "Alt+F")):
            self.key("Tab")
            self.wait(lambda s: Desktop.focus(s) == control, name)
            self.assertIn(letter, self.focus_lands("push button", name, name)["description"])
        self.key("Tab")
        self.wait(lambda s: Desktop.focus(s) == "cbbReportNames", "de volta ao relatório")

        self.key("Return")  # the default command
        self.wait(lambda s: s["modal"] and s["modal"]["class"] == "QPrintPreviewDialog", "a visualização")
        self.focus_lands("filler", "Páginas do relatório", "o foco nas páginas")
        self.key("Escape")
        self.wait(lambda s: s["modal"] and Desktop.focus(s) == "cbbReportNames", "a volta à tela do relatório")
        self.key("alt+s")
        self.wait(lambda s: s["modal"] and s["modal"]["title"] == "Salvar relatório", "o diálogo de salvar")
        self.key("Escape")
        self.wait(lambda s: s["modal"] and Desktop.focus(s) == "cbbReportNames", "a volta à tela do relatório")
        self.key("alt+i")  # no printer here: told so
        s = self.wait(lambda s: s["modal"] and "impressora" in (s["modal"].get("text") or ""), "o aviso sem impressora")
        self.key("Return")
        self.wait(lambda s: s["modal"] and Desktop.focus(s) == "cbbReportNames", "a volta à tela do relatório")
        self.key("alt+f")
        self.wait(Desktop.at_rest, "a tela do relatório fechada")

    def test_a_conflict_is_compared_row_by_row(self):
        code = Desktop.current(self.state(), "CDMOTIVODEV")
        stored = Desktop.current(self.state())
        self.addCleanup(self.desk.execute, "UPDATE MOTIVODEV SET NMMOTIVODEV = ? WHERE CDMOTIVODEV = ?", (stored, code))
        self.key("ctrl+e")
        self.wait(lambda s: Desktop.dataset_state(s) == 2, "a edição")
        self.key("End")
        self.desk.type(" (meu)")
        self.desk.execute("UPDATE MOTIVODEV SET NMMOTIVODEV = ? WHERE CDMOTIVODEV = ?", ("Mudado por outro", code))
        self.key("ctrl+s")
        self.wait(lambda s: s["modal"] and s["modal"]["title"] == "Registro alterado por outro usuário", "o conflito")
        first = self.reader.wait(lambda: self.reader.last_focus(self.mark) and
                                 self.reader.last_focus(self.mark)["role"] == "table cell" and
                                 self.reader.last_focus(self.mark), "o foco na comparação")
        table = first["source"].parent
        self.assertEqual(table.name, "Comparação dos valores")
        self.assertEqual(first["name"], "Descrição, diferente")  # the field that differs comes first
        self.assertEqual(first["description"], "diferente")
        self.key("Down")
        nxt = self.reader.wait(lambda: self.reader.last_focus(self.mark), "a linha seguinte")
        self.assertEqual(nxt["role"], "table cell")
        self.assertNotIn("diferente", nxt["name"] + nxt["description"])
        self.key("Tab")
        self.reader.wait(lambda: self.reader.last_focus(self.mark) and
                         self.reader.last_focus(self.mark)["role"] == "push button", "o foco nos botões")
        self.key("alt+v")
        self.wait(lambda s: not s["modal"] and Desktop.dataset_state(s) == 2, "a volta à edição")
        self.key("Escape")
        self.wait(lambda s: s["modal"], "a pergunta do cancelamento")
        self.key("alt+s")
        self.wait(lambda s: not s["modal"] and Desktop.dataset_state(s) == 1, "a edição cancelada")


class Notices(AccessibleTestCase):
    def announced(self, text, since=None):
        since = self.mark if since is None else since
        return self.reader.wait(lambda: next((e for e in self.reader.events[since:]
                                              if e["type"] == "object:state-changed:showing"
                                              and e["role"] == "notification" and e["name"] == text), None),
                                "o aviso %r anunciado" % text)

    def test_the_live_and_the_pending_notice_are_announced_without_taking_the_focus(self):
        code = Desktop.current(self.state(), "CDMOTIVODEV")
        row = lambda: tuple(self.desk.rows("SELECT * FROM MOTIVODEV WHERE CDMOTIVODEV = ?", (code,))[0])
        stored = row()
        self.addCleanup(lambda: self.desk.save_through_server([{"op": "update", "old": row(), "new": stored}]))
        self.key("ctrl+e")
        self.wait(lambda s: Desktop.dataset_state(s) == 2, "a edição")
        self.key("End")
        self.desk.type(" meu")
        self.mark = self.reader.settle()
        changed = (code, "Mudado por outro usuário") + stored[2:]
        self.assertTrue(self.desk.save_through_server([{"op": "update", "old": stored, "new": changed}])["ok"])
        self.announced("Este registro foi alterado por outro usuário.")
        self.assertEqual(self.reader.focus_events(self.mark), [])
        self.assertFocus("dbeDescricao")
        self.key("Escape")
        self.wait(lambda s: s["modal"], "a pergunta do cancelamento")
        self.key("alt+s")
        self.wait(lambda s: not s["modal"] and Desktop.dataset_state(s) == 1, "a edição cancelada")

        # A new reason the server did not take: the pending notice.
        self.key("ctrl+n")
        self.wait(lambda s: Desktop.dataset_state(s) == 3, "a inclusão")
        self.desk.type("95")
        self.key("Tab")
        self.wait(lambda s: Desktop.focus(s) == "dbeDescricao", "a descrição")
        self.desk.type("Servidor fora")
        self.desk.stop_server()
        self.addCleanup(self.server_back)
        self.key("ctrl+s")
        saved = self.mark
        self.wait(lambda s: s["modal"] and s["modal"]["active"], "a mensagem da falha")
        self.key("Return")
        self.wait(lambda s: not s["modal"] and Desktop.dataset_state(s) == 1, "a inclusão pendente")
        # Shown as the save failed, before its message: heard, and the focus back in the screen.
        self.announced("Alteração não gravada no servidor.", saved)
        self.assertNotEqual(self.reader.last_focus(saved)["role"], "notification")
        self.desk.start_server_again()
        self.key("F5")
        self.wait(lambda s: s["modal"], "a pergunta do F5")
        self.key("alt+d")  # given up
        self.wait(lambda s: not s["modal"] and Desktop.dataset_state(s) == 1, "a lista de novo")

    def server_back(self):
        if self.desk.procs.get("server") is None:
            self.desk.start_server_again()


if __name__ == "__main__":
    unittest.main()
