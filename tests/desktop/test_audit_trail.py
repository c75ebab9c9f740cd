"""A change typed on the real screen leaves its audit row on the server, in the
save's own transaction: who (no sign-in here: the anonymous caller), from where,
the operation, and the record before and after."""
import json
import unittest

from harness import Desktop, DesktopTestCase


class EveryChangeOnTheScreenIsAudited(DesktopTestCase):
    def audit_rows(self, code):
        return self.desk.rows("SELECT LOGIN, ENDERECO, OPERACAO, ANTES, DEPOIS FROM AUDITORIA "
                              "WHERE TABELA = 'MOTIVODEV' AND CHAVE = ? ORDER BY ID", (json.dumps([code]),))

    def test_an_edit_saved_from_the_keyboard_has_its_audit_row(self):
        s = self.state()
        code = Desktop.current(s, "CDMOTIVODEV")
        before = Desktop.current(s)
        # The other scenarios find the reason as it was seeded.
        self.addCleanup(self.desk.execute, "UPDATE MOTIVODEV SET NMMOTIVODEV = ? WHERE CDMOTIVODEV = ?",
                        (before, code))
        known = len(self.audit_rows(code))
        self.desk.key("ctrl+e")
        self.wait(lambda s: Desktop.dataset_state(s) == 2, "a edição")
        self.desk.key("End")
        self.desk.type(" (auditado)")
        self.desk.key("ctrl+s")
        self.wait(lambda s: Desktop.dataset_state(s) == 1 and len(self.audit_rows(code)) == known + 1,
                  "a gravação e a sua linha de auditoria")
        login, address, operation, old, new = self.audit_rows(code)[-1]
        self.assertEqual((login, address, operation), ("(anônimo)", "127.0.0.1", "Alteração"))
        self.assertEqual(json.loads(old)["NMMOTIVODEV"], before)
        self.assertEqual(json.loads(new)["NMMOTIVODEV"], before + " (auditado)")
        self.assertEqual(json.loads(new)["CDMOTIVODEV"], code)


if __name__ == "__main__":
    unittest.main()
