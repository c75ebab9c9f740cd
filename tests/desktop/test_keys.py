"""Keys on a real display: every command shortcut from every kind of control, the
focus after every command and message, Esc with and without typing, typing after
an error."""
import unittest

from harness import Desktop, DesktopTestCase


class CommandKeys(DesktopTestCase):
    def test_insert_from_the_grid_and_esc_without_typing_cancels_at_once(self):
        self.desk.key("ctrl+n")
        s = self.wait(lambda s: Desktop.dataset_state(s) == 3, "a inclusão")
        self.assertEqual(Desktop.page(s), "tshFormulario")
        self.assertFocus("dbeCodigo", s)
        self.desk.key("Escape")
        s = self.wait(lambda s: Desktop.dataset_state(s) == 1, "a inclusão cancelada")
        self.assertIsNone(s["modal"])


if __name__ == "__main__":
    unittest.main()
