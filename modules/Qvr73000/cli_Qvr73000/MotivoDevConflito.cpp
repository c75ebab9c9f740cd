// A save refused because another user changed or deleted the record since it was
// read: nothing typed is lost. The fields are named and shown here as in the
// record's history. The stored version is fetched, the user compares it
// with what was typed, field by field, and chooses; whatever the choice, the list
// is the server's again afterwards, so the server and the screen agree.
#include "host/controls/ShowAvi.h"
#include "host/data/DBGeral.h"
#include "host/screens/DlgConflito.h"
#include "modules/Qvr73000/cli_Qvr73000/MotivoDev.h"
#include "platform/app/Application.h"

namespace cli_Qvr73000 {

namespace {

using namespace Contrato;

// How the dialog names each field of the record, and how its value reads there.
String RotuloConflito(const String& Campo)
{
    static const std::pair<int, const char*> rotulos[] = {
        {K::MotivoDev::CDMOTIVODEV, "Código"},
        {K::MotivoDev::NMMOTIVODEV, "Descrição"},
        {K::MotivoDev::IDSENHAAUTDEV, "Exige senha de autorização"},
        {K::MotivoDev::IDGERAOCORATE, "Gera Ocorrência de Atendimento"},
        {K::MotivoDev::IDGERAPEDOL, "Gera novo pedido - OL"},
        {K::kLotePri.Codigo, "Lote de envio do pedido do OL (1º)"},
        {K::kLotePri.Hora, "Horário limite (1º)"},
        {K::kLotePri.Nome, "Nome do lote (1º)"},
        {K::kLoteSeg.Codigo, "Lote de envio do pedido do OL (2º)"},
        {K::kLoteSeg.Hora, "Horário limite (2º)"},
        {K::kLoteSeg.Nome, "Nome do lote (2º)"},
    };
    for (const auto& [campo, rotulo] : rotulos)
        if (Campo == NomeCampo(campo))
            return QString::fromUtf8(rotulo);
    return Campo;
}

String ValorConflito(const String& Campo, const String& Valor)
{
    const String v = Valor.trimmed();
    for (const int flag : {K::MotivoDev::IDSENHAAUTDEV, K::MotivoDev::IDGERAOCORATE, K::MotivoDev::IDGERAPEDOL})
        if (Campo == NomeCampo(flag))
            return v == "S" ? String("Sim") : v == "N" ? String("Não") : v;
    for (const K::TLotReference& lote : K::kLotes)
        if (Campo == NomeCampo(lote.Hora) && v.size() == 4)
            return v.left(2) + ":" + v.mid(2);
    return v;
}

int LinhaDoCodigo(const TClientDataSet& Lista, int Coluna, const String& Codigo)
{
    for (int r = 0; r < Lista.GetRecordCount(); ++r)
        if (Lista.GetRowText(r, Coluna) == Codigo)
            return r;
    return -1;
}

} // namespace

String TfrmMotivoDev::TabelaHistorico() const
{
    return Contrato::Tabela(Qvr73000::kMotivoDev);
}

String TfrmMotivoDev::RotuloCampo(const String& Campo) const
{
    return RotuloConflito(Campo);
}

String TfrmMotivoDev::TextoCampo(const String& Campo, const String& Valor) const
{
    return ValorConflito(Campo, Valor);
}

void TfrmMotivoDev::ResolveConflito(const Exception& Recusa)
{
    // What the user typed, as the refused post left it in the record.
    std::vector<String> meus;
    for (int i = 0; i < cdsMotivoDev->GetFieldCount(); ++i)
        meus.push_back(cdsMotivoDev->GetField(i)->GetAsString());
    const String codigo = cdsMotivoDevCDMOTIVODEV->GetText();
    const int lugar = cdsMotivoDev->GetRecNo();

    // The list as the server holds it now: the stored version, and afterwards the screen's list.
    const Variant pacote = LeListaDoServidor();
    TClientDataSet gravada(nullptr);
    gravada.SetData(pacote);
    const int colCodigo = gravada.FieldByName(NomeCampo(K::MotivoDev::CDMOTIVODEV))->GetIndex();
    const int linha = LinhaDoCodigo(gravada, colCodigo, codigo);

    TConflito conflito = ConflitoDe(Recusa);
    conflito.Excluido = linha < 0;
    for (int i = 0; i < cdsMotivoDev->GetFieldCount(); ++i) {
        TField* campo = cdsMotivoDev->GetField(i);
        TField* guardado = gravada.FindField(campo->GetFieldName());
        const String valor = linha >= 0 && guardado ? gravada.GetRowText(linha, guardado->GetIndex()) : String();
        conflito.Campos.push_back({RotuloConflito(campo->GetFieldName()), ValorConflito(campo->GetFieldName(), meus[i]),
                                   ValorConflito(campo->GetFieldName(), valor)});
    }
    const TEscolhaConflito escolha = PerguntaConflito(conflito);

    // The server's list replaces the screen's (the refused change with it) and the
    // local copy catches up, so the rules read what the server holds. Other
    // records' changes that were waiting for the server come back afterwards, one
    // at a time, for the user to save.
    std::vector<TRascunhoRegistro> outros;
    for (TRascunhoRegistro& r : AlteracoesPendentes())
        if ((r.Op == TRascunhoRegistro::Exclusao ? r.Originais : r.Valores).value(0) != codigo)
            outros.push_back(std::move(r));
    if (!outros.empty())
        Application->Later(ClientWidget(), [this, outros] { Recupera(outros); });
    cdsMotivoDev->SetData(pacote);
    AtualizaLocalCache(VarArrayOf({Variant(Contrato::Tabela(Qvr73000::kMotivoDev))}));
    const int agora = LinhaDoCodigo(*cdsMotivoDev, cdsMotivoDevCDMOTIVODEV->GetIndex(), codigo);
    if (agora >= 0)
        cdsMotivoDev->SetRecNo(agora + 1);
    else if (!cdsMotivoDev->IsEmpty())
        cdsMotivoDev->SetRecNo(std::min(lugar, cdsMotivoDev->GetRecordCount()));
    if (escolha == TEscolhaConflito::UsarGravados)
        return;

    // The typed values again, over the stored version (or as a new record when it
    // was deleted): a save now checks against what is stored.
    if (agora >= 0)
        cdsMotivoDev->Edit();
    else
        cdsMotivoDev->Insert();
    {
        TGravandoLote gravando(FGravandoLote);
        for (int i = 0; i < cdsMotivoDev->GetFieldCount(); ++i)
            cdsMotivoDev->GetField(i)->SetAsString(meus[static_cast<size_t>(i)]);
    }
    if (escolha == TEscolhaConflito::ManterMeus) {
        cdsMotivoDev->Post();
        return;
    }
    if (agora >= 0)
        dbeDescricao->SetFocus();
}

} // namespace cli_Qvr73000
