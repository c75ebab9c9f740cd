/*
 * Runs the host tests inside one application with its main window already shown, and stands in for
 * the user. Each message sent to the sink is recorded and answered at once: an OK-only message
 * with mrOk, a question with the next answer queued by Responde, or mrNo when none is queued.
 * Tests read the record through Mensagens or Textos, and Limpa empties both record and queue.
 */
#include "TestHost.h"
#include "host/app/MainWindow.h"
#include "host/localcopy/LocalTables.h"
#include "modules/Qvr73000/Contract.h"
#include "modules/Qvr73000/cli_Qvr73001/RelMotivoDev.h"
#include "platform/codec/Packet.h"
#include <QCoreApplication>
#include <gtest/gtest.h>

namespace TesteHost {

namespace {
std::vector<TMessageRequest> GMensagens;
std::deque<int> GRespostas;
TfrmPrincipal* GPrincipal = nullptr;
} // namespace

std::vector<TMessageRequest>& Mensagens()
{
    return GMensagens;
}
void Responde(int answer)
{
    GRespostas.push_back(answer);
}

void Limpa()
{
    GMensagens.clear();
    GRespostas.clear();
}

QStringList Textos()
{
    QStringList texts;
    for (const auto& m : GMensagens)
        texts << m.Text;
    return texts;
}

TfrmPrincipal* Principal()
{
    return GPrincipal;
}

Variant Pacote(const std::vector<std::pair<const char*, int>>& fields, const std::vector<QStringList>& rows)
{
    TDataPacket packet;
    for (const auto& [name, size] : fields)
        packet.Fields.push_back({QString::fromUtf8(name), TPacketType::String, size});
    for (const QStringList& row : rows) {
        TPacketRow r;
        // A null String becomes a null field, while an empty one stays a value of its own.
        for (const String& v : row)
            r.push_back(v.isNull() ? Variant() : Variant(v));
        packet.Rows.push_back(r);
    }
    return Variant(PacketCodec::EncodePacket(packet));
}

void Processa()
{
    for (int i = 0; i < 3; ++i)
        Application->ProcessMessages();
}

} // namespace TesteHost

int main(int argc, char** argv)
{
    // Must precede TApplication, since Qt picks its platform when the application is created; a
    // value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    TApplication app(argc, argv);
    Application->SetMessageSink([](const TMessageRequest& m) {
        TesteHost::GMensagens.push_back(m);
        // Comes before the queue is looked at, so an OK-only message uses up no answer meant for a
        // later question.
        if (m.Buttons == mbOK)
            return int(mrOk);
        if (TesteHost::GRespostas.empty())
            return int(mrNo);
        const int answer = TesteHost::GRespostas.front();
        TesteHost::GRespostas.pop_front();
        return answer;
    });
    // What loading the module does in the host: its tables join the local copy,
    // its report is offered.
    LocalTables::RegisterCached(Qvr73000::kTables);
    cli_Qvr73001::RegistraRelatorios();
    // The host's own main window, as qvr-host creates it.
    Application->CreateForm(TesteHost::GPrincipal);
    TesteHost::GPrincipal->SetModuleDir(QStringLiteral(QVR_TEST_MODULE_DIR));
    TesteHost::GPrincipal->Show();
    return RUN_ALL_TESTS();
}
