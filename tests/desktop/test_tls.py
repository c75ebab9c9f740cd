"""The screen over HTTPS on a real display: a qvr-appserver that speaks only TLS, with
a certificate of the development CA (scripts/dev-ca, made now), and qvr-host told to
use TLS and to trust that CA ([Servidor] Tls, CaFile). The list comes over TLS, a
reason typed and saved with Ctrl+S lands in the server's file, and the connection was
TLS: the server's access log has the calls and it answers nothing in plain HTTP."""
import copy
import os
import subprocess
import unittest
import urllib.error
import urllib.request

from harness import Desktop, DesktopTestCase, wait_until

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
INSERT, BROWSE = 3, 1


def in_state(wanted):
    return lambda s: Desktop.dataset_state(s) == wanted and not s["modal"] and not s["busy"]


class OverTls(DesktopTestCase):
    def setUp(self):
        super().setUp()
        desk = self.desk
        ca = os.path.join(desk.work, "tls-ca")
        subprocess.run([os.path.join(SOURCE, "scripts", "dev-ca"), ca], check=True, stdout=subprocess.DEVNULL)
        # A second server on the desktop's own file, speaking only TLS.
        out = os.path.join(desk.work, "server-tls.out")
        with open(out, "wb") as f, open(os.path.join(desk.work, "server-tls.log"), "ab") as log:
            self.server = subprocess.Popen(
                [os.path.join(desk.bin_dir, "qvr-appserver"), "--listen", "127.0.0.1:0", "--db", desk.db_path,
                 "--tls-cert", os.path.join(ca, "server.pem"), "--tls-key", os.path.join(ca, "server.key")],
                stdout=f, stderr=log, stdin=subprocess.DEVNULL)
        self.addCleanup(self.server.wait, 10)
        self.addCleanup(self.server.terminate)

        def listening():
            with open(out, encoding="utf-8") as f:
                text = f.read()
            return "escutando em" in text and int(text.split()[-1].rsplit(":", 1)[1])
        self.port = wait_until(listening, "o servidor com TLS")
        # A host of its own, by name (the certificate's), verifying with the CA.
        self.host = copy.copy(desk)
        self.host.host_name = "hosttls"
        self.host.address = "localhost:%d" % self.port
        with open(os.path.join(desk.work, "host-hosttls.ini"), "w", encoding="utf-8") as ini:
            ini.write("[Servidor]\nTls=true\nCaFile=%s\n" % os.path.join(ca, "ca.pem"))
        self.addCleanup(self.host.stop_host)
        self.host.start_host()

    def test_the_list_and_a_save_go_over_tls(self):
        host = self.host
        s = host.wait(in_state(BROWSE), "a lista carregada por HTTPS")
        self.assertGreaterEqual(Desktop.form(s)["datasets"]["cdsMotivoDev"]["records"], 3)
        host.screenshot("tls-lista")
        host.key("ctrl+n")
        host.wait(in_state(INSERT), "a inclusão")
        host.type("94")
        host.key("Tab")
        host.wait(lambda s: in_state(INSERT)(s) and Desktop.focus(s) == "dbeDescricao", "a descrição")
        host.type("Gravado por TLS")
        host.key("ctrl+s")
        host.wait(in_state(BROWSE), "a gravação")
        self.assertEqual(host.rows("SELECT NMMOTIVODEV FROM MOTIVODEV WHERE CDMOTIVODEV = '0000000094'"),
                         [("Gravado por TLS",)])
        host.screenshot("tls-gravado")
        self.assertTrue(self.desk.save_through_server([{"op": "delete", "old": host.rows(
            "SELECT * FROM MOTIVODEV WHERE CDMOTIVODEV = '0000000094'")[0]}])["ok"])
        # The calls were this server's, and it takes no plain HTTP.
        with open(os.path.join(self.desk.work, "server-tls.log"), encoding="utf-8") as log:
            text = log.read()
        self.assertIn("GetMotivoDev 200", text)
        self.assertIn("SetMotivoDev 200", text)
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen("http://127.0.0.1:%d/health" % self.port, timeout=5)
        self.assertEqual(refused.exception.code, 400)


if __name__ == "__main__":
    unittest.main()
