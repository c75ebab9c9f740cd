// Other users' changes, live: the reasons they insert, change or delete reach the
// list while it is browsed, the current record and the grid's place kept; while a
// record is edited or inserted they wait, and a change to that very record is
// told at once in the notice line, without taking the focus.
#include "host/data/DBGeral.h"
#include "host/services/LiveUpdates.h"
#include "modules/Qvr73000/cli_Qvr73000/MotivoDev.h"

namespace cli_Qvr73000 {

namespace {

const String kTabela = Contrato::Tabela(Qvr73000::kMotivoDev);
const String kParametroLote = "P_CDLOTENVITOL";

} // namespace

void TfrmMotivoDev::SegueAlteracoes()
{
    FOuvinte = LiveUpdates::Listen(kTabela, [this](const TTableChanges& Alteracoes) { RecebeAlteracoes(Alteracoes); });
}

void TfrmMotivoDev::DeixaDeSeguir()
{
    if (FOuvinte)
        LiveUpdates::StopListening(FOuvinte);
    FOuvinte = 0;
}

void TfrmMotivoDev::RecebeAlteracoes(const TTableChanges& Alteracoes)
{
    // The newest of each record wins; a whole table replaces what was held.
    if (Alteracoes.Reset) {
        FPendentes.clear();
        FTabelaInteira = true;
    }
    const auto coluna = [&](const char* nome) { return Alteracoes.Columns.indexOf(QString::fromLatin1(nome)); };
    for (const QStringList& linha : Alteracoes.Rows) {
        QStringList valores; // by the dataset's fields; the lot names are looked up when applied
        for (int i = 0; i < cdsMotivoDev->GetFieldCount(); ++i) {
            const int c = coluna(cdsMotivoDev->GetField(i)->GetFieldName().toLatin1().constData());
            valores << (c >= 0 && c < linha.size() ? linha[c] : String());
        }
        FPendentes[linha.value(0)] = valores;
    }
    for (const String& chave : Alteracoes.Deleted)
        FPendentes[chave] = std::nullopt;
    AvisaSeEmEdicao(Alteracoes);
    // Told with nothing: the host's turn to apply, outside any save, cancel or
    // refresh (changes come during those too, from their answers).
    if (!Alteracoes.Reset && Alteracoes.Rows.empty() && Alteracoes.Deleted.isEmpty())
        AplicaAlteracoes();
}

// While a record is edited: the notice when another user changed or deleted it
// (a version equal to the one being edited is no change of anyone's).
void TfrmMotivoDev::AvisaSeEmEdicao(const TTableChanges& Alteracoes)
{
    if (cdsMotivoDev->GetState() != dsEdit)
        return;
    const String codigo = FOriginalEditado.value(0);
    for (const String& chave : Alteracoes.Deleted)
        if (chave == codigo)
            return MostraAviso("Este registro foi excluído por outro usuário.");
    for (const QStringList& linha : Alteracoes.Rows)
        if (linha.value(0) == codigo && !MesmosValores(linha, Alteracoes.Columns, FOriginalEditado))
            return MostraAviso("Este registro foi alterado por outro usuário.");
}

bool TfrmMotivoDev::MesmosValores(const QStringList& Linha, const QStringList& Colunas,
                                  const QStringList& Valores) const
{
    for (int c = 0; c < Colunas.size() && c < Linha.size(); ++c) {
        TField* campo = cdsMotivoDev->FindField(Colunas[c]);
        if (campo && Linha[c] != Valores.value(campo->GetIndex()))
            return false;
    }
    return true;
}

// Applies what was held, only while the list is browsed with nothing pending and
// the user is in the middle of nothing: all of it at once, every column of a row
// as the server holds it. The lots' names are read first, the list changed after.
void TfrmMotivoDev::AplicaAlteracoes()
{
    if ((FPendentes.empty() && !FTabelaInteira) || !cdsMotivoDev->GetActive() || !cdsMotivoDev->CanTakeChanges() ||
        !LiveUpdates::AtRest())
        return;
    const int colCodigo = cdsMotivoDevCDMOTIVODEV->GetIndex();
    QHash<String, int> linhas;
    for (int r = 0; r < cdsMotivoDev->GetRecordCount(); ++r)
        linhas.insert(cdsMotivoDev->GetRowText(r, colCodigo), r);
    // A whole table: the records it does not hold are gone.
    if (FTabelaInteira) {
        for (auto it = linhas.cbegin(); it != linhas.cend(); ++it)
            if (!FPendentes.count(it.key()))
                FPendentes[it.key()] = std::nullopt;
        FTabelaInteira = false;
    }
    std::map<String, std::optional<QStringList>> pendentes;
    pendentes.swap(FPendentes);
    TNomesLotes nomes;
    for (auto& [codigo, valores] : pendentes)
        if (valores)
            CompletaNomesLotes(*valores, linhas.value(codigo, -1), nomes);

    // Removals from the end first, so the rows found above stay where they were.
    std::vector<int> retiradas;
    for (const auto& [codigo, valores] : pendentes)
        if (!valores && linhas.contains(codigo))
            retiradas.push_back(linhas.value(codigo));
    std::sort(retiradas.rbegin(), retiradas.rend());
    for (int r : retiradas)
        cdsMotivoDev->TakeRowRemoval(r);
    if (!retiradas.empty()) {
        linhas.clear();
        for (int r = 0; r < cdsMotivoDev->GetRecordCount(); ++r)
            linhas.insert(cdsMotivoDev->GetRowText(r, colCodigo), r);
    }
    for (const auto& [codigo, valores] : pendentes) {
        if (!valores)
            continue;
        const QStringList& linha = *valores;
        const auto atual = linhas.constFind(codigo);
        if (atual != linhas.cend()) {
            const int r = atual.value();
            bool igual = true;
            for (int i = 0; i < cdsMotivoDev->GetFieldCount() && igual; ++i)
                igual = cdsMotivoDev->GetRowText(r, i) == linha.value(i);
            if (!igual) // a change this host made itself is already shown
                cdsMotivoDev->TakeRowValues(r, linha);
            continue;
        }
        // A new record takes its place in the order of the codes.
        int lugar = cdsMotivoDev->GetRecordCount();
        for (int r = 0; r < cdsMotivoDev->GetRecordCount(); ++r)
            if (cdsMotivoDev->GetRowText(r, colCodigo) > codigo) {
                lugar = r;
                break;
            }
        cdsMotivoDev->TakeNewRow(lugar, linha);
        for (auto it = linhas.begin(); it != linhas.end(); ++it)
            if (it.value() >= lugar)
                ++it.value();
        linhas.insert(codigo, lugar);
    }
    // A name that could not be read was left blank; the failure goes on to the
    // host, which logs it, once the whole list has been changed.
    if (nomes.Falha)
        std::rethrow_exception(nomes.Falha);
}

// The feed carries the reason's own columns: a lot's name comes from the row when
// its lot stays, else from the local copy's lots (each lot read once).
void TfrmMotivoDev::CompletaNomesLotes(QStringList& Linha, int LinhaAtual, TNomesLotes& Nomes)
{
    const std::pair<TField*, TField*> lotes[] = {{cdsMotivoDevCDLOTEENVPEDPRI, cdsMotivoDevNMLOTENVITOLPRI},
                                                 {cdsMotivoDevCDLOTEENVPEDSEG, cdsMotivoDevNMLOTENVITOLSEG}};
    for (const auto& [codigo, nome] : lotes) {
        const String lote = Linha.value(codigo->GetIndex());
        String& destino = Linha[nome->GetIndex()];
        if (LinhaAtual >= 0 && cdsMotivoDev->GetRowText(LinhaAtual, codigo->GetIndex()) == lote) {
            destino = cdsMotivoDev->GetRowText(LinhaAtual, nome->GetIndex());
            continue;
        }
        const auto lido = Nomes.PorLote.find(lote);
        if (lido != Nomes.PorLote.end()) {
            destino = lido->second;
            continue;
        }
        destino = String();
        if (Nomes.Falha) // the local copy failed once: not asked again for this batch
            continue;
        try {
            destino = NomeLoteLocal(lote);
        } catch (...) {
            Nomes.Falha = std::current_exception();
            continue;
        }
        Nomes.PorLote[lote] = destino;
    }
}
String TfrmMotivoDev::NomeLoteLocal(const String& Lote)
{
    if (Lote.trimmed().isEmpty())
        return String();
    qryNomeLote->Close();
    qryNomeLote->ParamByName(kParametroLote)->SetAsString(Lote);
    qryNomeLote->Open();
    const String nome = qryNomeLote->IsEmpty() ? String() : qryNomeLoteNMLOTENVITOL->GetAsString();
    qryNomeLote->Close();
    return nome;
}

// ---------------------------------------------------------------- design and state

void TfrmMotivoDev::CriaAcompanhamento()
{
    qryNomeLote = new TADOIBQuery(this);
    qryNomeLote->SetName("qryNomeLote");
    for (TStrings* sql : {qryNomeLote->GetSQL(), qryNomeLote->GetSQL_ORACLE(), qryNomeLote->GetSQL_MSSQL()}) {
        sql->Add("select " + Contrato::Nome(Contrato::CampoLote(Qvr73000::Lote::NMLOTENVITOL).Name));
        sql->Add("  from " + Contrato::Tabela(Qvr73000::kLotEnvItol));
        sql->Add(" where " + Contrato::Nome(Contrato::CampoLote(Qvr73000::Lote::CDLOTENVITOL).Name) +
                 " = :" + kParametroLote);
    }
    // The host's connection to its local copy, as the screen's other query has.
    qryNomeLote->SetADOConnection(dtmDBGeral->adcGeral);
    qryNomeLote->SetDataBase(dtmDBGeral->dtbGeral);
    qryNomeLote->SetTransaction(dtmDBGeral->ibtGeral);
    qryNomeLote->SetADOLockType(ltReadOnly);
    TParam* lote = qryNomeLote->ParamByName(kParametroLote);
    lote->SetDataType(ftString);
    lote->SetParamType(ptUnknown);
    qryNomeLoteNMLOTENVITOL = new TADOIBStringField(this);
    qryNomeLoteNMLOTENVITOL->SetName("qryNomeLoteNMLOTENVITOL");
    qryNomeLoteNMLOTENVITOL->SetFieldName(Contrato::Nome(Contrato::CampoLote(Qvr73000::Lote::NMLOTENVITOL).Name));
    qryNomeLoteNMLOTENVITOL->SetSize(Contrato::CampoLote(Qvr73000::Lote::NMLOTENVITOL).Size);
    qryNomeLoteNMLOTENVITOL->SetDataSet(qryNomeLote);

    // In the navigator bar, where the record's name is: seen at once, never
    // focused. It has the name's width, the bar's height less a pixel each side:
    // where the window is narrow the text goes on a second line; narrower still,
    // it ends with "…", and its hint holds it whole.
    lblAvisoAlteracao = new TLabel(this);
    lblAvisoAlteracao->SetName("lblAvisoAlteracao");
    lblAvisoAlteracao->SetParent(panNavigator);
    lblAvisoAlteracao->SetAutoSize(false);
    lblAvisoAlteracao->SetEndEllipsis(true);
    lblAvisoAlteracao->SetLayout(tlCenter);
    lblAvisoAlteracao->SetBounds(dbtNome->GetLeft(), 1, dbtNome->GetWidth(), panNavigator->GetHeight() - 2);
    lblAvisoAlteracao->SetAnchors(akLeft | akTop | akRight);
    TFont aviso = BoldFont();
    aviso.Color = clMaroon;
    lblAvisoAlteracao->SetFont(aviso);
    lblAvisoAlteracao->SetVisible(false);
    lblAvisoAlteracao->SetAnnounced(true); // a screen reader hears it as it appears
}

void TfrmMotivoDev::MostraAviso(const String& Texto)
{
    lblAvisoAlteracao->SetCaption(Texto);
    lblAvisoAlteracao->SetHint(Texto);
    dbtNome->SetVisible(false);
    lblAvisoAlteracao->SetVisible(true);
}

void TfrmMotivoDev::EscondeAviso()
{
    if (!lblAvisoAlteracao->GetVisible())
        return;
    lblAvisoAlteracao->SetVisible(false);
    dbtNome->SetVisible(true);
}

// Editing starts: the record as read, to tell another user's change from none.
// Back to browsing: the notice goes; what was held is applied at the feed's next
// answer, once the save under way (if any) has been merged.
void TfrmMotivoDev::AcompanhaEstado()
{
    const TDataSetState estado = cdsMotivoDev->GetState();
    if (estado == dsEdit) {
        FOriginalEditado.clear();
        for (int i = 0; i < cdsMotivoDev->GetFieldCount(); ++i)
            FOriginalEditado << cdsMotivoDev->GetField(i)->GetAsString();
        return;
    }
    if (estado == dsInsert)
        return;
    // The list read again (closed, then opened on the server's answer): what was
    // held came before that answer, which holds it.
    if (estado == dsInactive) {
        FPendentes.clear();
        FTabelaInteira = false;
    }
    EscondeAviso();
    FOriginalEditado.clear();
}

} // namespace cli_Qvr73000
