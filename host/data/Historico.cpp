/*
 * Asks the server for the history of one record and turns the returned packet into a list of
 * entries. Each call makes its own short-lived connection, set up so that it leaves the host's
 * shared state about server and local copy alone. The packet is loaded into a client dataset,
 * whose rows are then copied out in the order they came.
 */
#include "host/data/Historico.h"
#include "host/data/NetConnection.h"
#include "host/services/CheckResultServ.h"
#include "host/services/Settings.h"
#include "platform/data/DataSet.h"

#include <QJsonDocument>

namespace {

QJsonObject Colunas(const String& Texto)
{
    // Text that is not a JSON object also gives an empty object, so an unreadable value looks the
    // same as none.
    return Texto.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(Texto.toUtf8()).object();
}

} // namespace

std::vector<TEntradaHistorico> LeHistorico(const String& Tabela, const QStringList& Chave)
{
    TNetConnection conexao(nullptr);
    conexao.SetServerName(QStringLiteral("Audit"));
    conexao.SetChecksServer(false); // the first call tells, as any other failure would
    conexao.SetAnnouncesServer(false);
    // Without this the call would name the local copy's version and make the host forget what the
    // last save's answer carried.
    conexao.SetCarriesCache(false);
    conexao.BeforeConnect = [](TObject* Sender) {
        auto* s = static_cast<TSocketConnection*>(Sender);
        s->SetHost(WebURL());
        s->SetPort(WebPort());
    };
    QVariantList chave;
    for (const String& valor : Chave)
        chave << valor;
    // The key goes as one nested list, so History gets two arguments however many columns the key
    // has.
    const Variant pacote = CheckResultServ(
        conexao.GetAppServer().Call(QStringLiteral("History"), {Tabela, QVariant(chave)}), true, 0);
    TClientDataSet lista(nullptr);
    lista.SetData(pacote);
    // Positions are looked up by name once, before the loop, so the order of columns in the packet
    // does not matter.
    const auto coluna = [&lista](const char* nome) { return lista.FieldByName(QString::fromLatin1(nome))->GetIndex(); };
    const int quando = coluna("QUANDO"), login = coluna("LOGIN"), nome = coluna("NOME"), endereco = coluna("ENDERECO"),
              operacao = coluna("OPERACAO"), antes = coluna("ANTES"), depois = coluna("DEPOIS");
    std::vector<TEntradaHistorico> entradas;
    for (int r = 0; r < lista.GetRecordCount(); ++r) {
        TEntradaHistorico e;
        // A time with an offset is converted: 09:00 at -03:00 becomes 12:00 UTC.
        e.Quando = QDateTime::fromString(lista.GetRowText(r, quando), Qt::ISODate).toUTC();
        e.Login = lista.GetRowText(r, login);
        e.Nome = lista.GetRowText(r, nome);
        e.Endereco = lista.GetRowText(r, endereco);
        e.Operacao = lista.GetRowText(r, operacao);
        e.Antes = Colunas(lista.GetRowText(r, antes));
        e.Depois = Colunas(lista.GetRowText(r, depois));
        entradas.push_back(std::move(e));
    }
    return entradas;
}
