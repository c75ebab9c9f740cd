"""Windows on displays of several sizes: the screen opens whole on 1024x768, the
workspace scrolls to a child larger than itself, on 640x480 (the screen
maximised) every control Tab reaches is scrolled into view, Cascata keeps the
screen's size; and what the user sees round a wait and a question: the
hourglass while the wait panel is up, long questions centred, the product's icon."""
import ctypes
import ctypes.util
import os
import signal
import time
import unittest

import harness
from harness import Desktop, DesktopTestCase

SCREEN_SIZE = (744, 385)  # the screen's designed frame
FORM_TAB_ORDER = ["dbeDescricao", "dcbExigeSenha", "dcbGeraOcor", "dcbGeraPedido", "dbeLotePedPri", "dbeHoraLiPri",
                  "dbeLotePedSeg", "dbeHoraLiSeg"]


def inside(inner, outer):
    x, y, w, h = inner
    ox, oy, ow, oh = outer
    return x >= ox and y >= oy and x + w <= ox + ow and y + h <= oy + oh


def screen_form(state):
    return Desktop.form(state)


def workspace(state):
    return Desktop.form(state, "frmPrincipal")["workspace"]


def cascade(desk):
    desk.key("alt+j", "c")
    return desk.wait(lambda s: not s["modal"] and screen_form(s)["geometry"][2:] == list(SCREEN_SIZE) and
                     not screen_form(s)["maximized"], "a tela em cascata no seu tamanho")


class SizedDesktop(unittest.TestCase):
    """A desktop of its own at SIZE, started for the class."""
    SIZE = None

    @classmethod
    def setUpClass(cls):
        cls.desk = harness.sized(cls.SIZE)

    @classmethod
    def tearDownClass(cls):
        cls.desk.stop()

    def setUp(self):
        self.desk.fresh_screen()


class At1024x768(SizedDesktop):
    SIZE = "1024x768"

    def test_the_screen_opens_whole_inside_the_workspace(self):
        s = self.desk.state()
        area = workspace(s)["geometry"]
        self.assertTrue(inside(screen_form(s)["geometry"], area), (screen_form(s)["geometry"], area))
        self.assertEqual(workspace(s)["scrollBars"], [False, False])
        frame = screen_form(s)["geometry"]
        for name, control in self.desk.controls().items():
            with self.subTest(control=name):
                self.assertTrue(inside(control["geometry"], frame), (name, control["geometry"], frame))
        self.desk.screenshot("1024x768")


class At640x480(SizedDesktop):
    SIZE = "640x480"

    def test_every_control_tab_reaches_is_in_view_and_the_toolbar_does_not_overlap(self):
        s = self.desk.state()
        self.assertTrue(screen_form(s)["maximized"])
        controls = self.desk.controls()
        sair, label = controls["sbtSair"]["geometry"], controls["lblCodTela"]["geometry"]
        self.assertGreaterEqual(label[0], sair[0] + sair[2], "QVR73000 runs into Sair")
        self.desk.key("ctrl+e")
        self.desk.wait(lambda s: Desktop.focus(s) == "dbeDescricao", "a edição")
        for name in FORM_TAB_ORDER:
            with self.subTest(control=name):
                s = self.desk.wait(lambda s: Desktop.focus(s) == name, "o foco em " + name)
                controls = self.desk.controls()
                view = controls["scbFormulario"]["geometry"]
                self.assertTrue(inside(controls[name]["geometry"], view), (name, controls[name]["geometry"], view))
                self.desk.key("Tab")
                if name == "dbeLotePedPri":  # its lot rule looks the lot up
                    self.desk.wait(lambda s: not s["busy"], "o lote")
        self.desk.screenshot("640x480-hora")
        self.desk.key("Escape")
        self.desk.wait(lambda s: s["modal"] or Desktop.dataset_state(s) == 1, "a edição cancelada")
        if self.desk.state()["modal"]:
            self.desk.key("alt+s")

    def test_the_workspace_scrolls_to_the_screen_arranged_at_its_size(self):
        s = cascade(self.desk)
        self.assertEqual(workspace(s)["scrollBars"][0], True, "no horizontal scroll bar for the wider screen")
        self.assertEqual(Desktop.focus(s), "dbgPadrao")


class OnTheSharedDisplay(DesktopTestCase):
    def test_cascade_keeps_the_screens_size_and_the_focus(self):
        s = cascade(self.desk)
        self.assertFocus("dbgPadrao", s)
        self.desk.key("alt+j", "l")  # side by side: the screen fills the workspace
        s = self.wait(lambda s: screen_form(s)["geometry"][2] > SCREEN_SIZE[0], "lado a lado")
        self.assertFocus("dbgPadrao", s)
        cascade(self.desk)

    def test_long_questions_are_centred_on_the_main_window(self):
        self.desk.key("ctrl+e")
        self.desk.type("x")
        self.desk.key("ctrl+F4")
        s = self.wait(lambda s: s["modal"] and s["modal"]["active"], "a pergunta longa")
        self.assertGreater(len(s["modal"]["text"]), 80)
        x, y, w, h = s["modal"]["geometry"]
        mx, my, mw, mh = Desktop.form(s, "frmPrincipal")["geometry"]
        self.assertLessEqual(abs((x + w / 2) - (mx + mw / 2)), 4, s["modal"]["geometry"])
        self.assertLessEqual(abs((y + h / 2) - (my + mh / 2)), 30, s["modal"]["geometry"])
        self.desk.key("alt+n")
        self.wait(lambda s: not s["modal"] and Desktop.dataset_state(s) == 2, "a edição mantida")
        self.desk.key("Escape")
        self.wait(lambda s: s["modal"] and s["modal"]["active"] and "registro" in s["modal"]["text"],
                  "a pergunta de descartar")
        self.desk.key("alt+s")
        self.wait(lambda s: Desktop.dataset_state(s) == 1 and not s["modal"], "a edição descartada")

    def test_the_title_bars_show_the_products_icon(self):
        self.assertTrue(self.state()["appIcon"])

    def test_the_mouse_shows_the_hourglass_while_the_wait_panel_is_up(self):
        self.desk.click_at(640, 450)  # the pointer over the screen's list
        self.desk.fresh_screen()
        rest = x_cursor(self.desk.display)
        server = self.desk.procs["server"]
        os.kill(server.pid, signal.SIGSTOP)  # the next call waits
        try:
            self.desk._run(["xdotool", "key", "F5"])
            deadline = time.monotonic() + harness.WAIT_SECONDS
            waiting = rest
            while waiting == rest and time.monotonic() < deadline:
                time.sleep(0.05)
                waiting = x_cursor(self.desk.display)
            self.desk.screenshot("espera")
        finally:
            os.kill(server.pid, signal.SIGCONT)
        self.assertNotEqual(waiting, rest, "the arrow stayed while the wait panel was up")
        self.desk.keys_sent += 1
        self.wait(lambda s: s["keys"] >= self.desk.keys_sent and not s["busy"] and not s["modal"], "a lista")
        self.assertEqual(x_cursor(self.desk.display), rest)


class XFixesCursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


def x_cursor(display):
    """The X server's cursor now, read through XFixes: its size, hot spot and name."""
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    xfixes = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xfixes"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(XFixesCursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise harness.DesktopError("sem conexão com o display " + display)
    try:
        pointer = xfixes.XFixesGetCursorImage(connection)
        image = pointer.contents
        shape = (image.width, image.height, image.xhot, image.yhot, image.name)
        x11.XFree(ctypes.cast(pointer, ctypes.c_void_p))
        return shape
    finally:
        x11.XCloseDisplay(connection)


if __name__ == "__main__":
    unittest.main()
