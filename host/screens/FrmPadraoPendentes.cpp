// The base screen's part in keeping what the user typed: the changes the server
// has not accepted, the questions before they would be dropped, and the draft
// file that outlives a crash (see Rascunho.h).
#include "host/screens/FrmPadrao.h"
#include "host/services/Sessao.h"
#include "platform/app/Application.h"
#include "platform/codec/Packet.h"
#include <QTimer>
#include <QtDebug>
#include <algorithm>

// ---------------------------------------------------------------- pending changes

bool TfrmPadrao::TemPendentes() const
{
    // Only a TClientDataSet has a change log, so no dataset, another kind of dataset or a closed
    // one counts as nothing pending.
    auto* cds = dynamic_cast<TClientDataSet*>(DataSetPadrao());
    return cds && cds->GetActive() && cds->GetChangeCount() > 0;
}

bool TfrmPadrao::RegistroEmEdicao() const
{
    const TDataSet* ds = DataSetPadrao();
    return ds && (ds->GetState() == dsEdit || ds->GetState() == dsInsert);
}

bool TfrmPadrao::ResolvePendentes(const String& Acao)
{
    // The question covers the change log only. With a record still in insert or edit it answers
    // true without asking, so the open edit is left to the caller.
    if (!TemPendentes() || RegistroEmEdicao())
        return true;
    const int resposta = Application->MessageBox(
        QStringLiteral("Há alterações que ainda não foram gravadas no servidor. Deseja enviá-las antes de %1?\n\n"
                       "Enviar: grava as alterações agora. Descartar: desfaz as alterações. Voltar: não faz nada.")
            .arg(Acao),
        QStringLiteral("Confirmação"), mtConfirmation,
        {{QStringLiteral("&Enviar"), mrYes},
         {QStringLiteral("&Descartar"), mrNo},
         {QStringLiteral("&Voltar"), mrCancel}},
        mrCancel);
    if (resposta == mrYes) {
        EnviaPendentes(); // a failure ends the command here: the changes stay
        // Success is read from the change log, not from the send: true only when no change is
        // left. With the base EnviaPendentes, which does nothing, the answer is false and the
        // command stops.
        return !TemPendentes();
    }
    if (resposta == mrNo) {
        // The discard comes first because both calls after it look at what is still pending; a
        // draft written earlier would keep the discarded changes.
        DescartaPendentes();
        AtualizaComandos();
        GuardaRascunho();
        return true;
    }
    return false;
}

void TfrmPadrao::EnviaPendentes() {}

void TfrmPadrao::DescartaPendentes()
{
    if (auto* cds = dynamic_cast<TClientDataSet*>(DataSetPadrao()))
        cds->CancelUpdates();
}

// ---------------------------------------------------------------- drafts

QStringList TfrmPadrao::NomesCampos() const
{
    QStringList nomes;
    if (const TDataSet* ds = DataSetPadrao())
        for (int i = 0; i < ds->GetFieldCount(); ++i)
            nomes << ds->GetField(i)->GetFieldName();
    return nomes;
}

QStringList TfrmPadrao::ValoresDigitados() const
{
    QStringList valores;
    const TDataSet* ds = DataSetPadrao();
    if (!ds || ds->IsEmpty())
        return valores;
    // One value per field, in field order: the edits below replace entries by field index and rely
    // on this list being complete.
    for (int i = 0; i < ds->GetFieldCount(); ++i)
        valores << ds->GetField(i)->GetAsString();
    // What an edit holds and has not stored yet is typing too.
    for (int i = 0; i < GetComponentCount(); ++i)
        if (auto* edit = dynamic_cast<TDBEdit*>(GetComponent(i)); edit && edit->GetModified())
            if (TField* campo = edit->GetField(); campo && campo->GetDataSet() == ds)
                valores[campo->GetIndex()] = edit->GetText();
    return valores;
}

std::vector<TRascunhoRegistro> TfrmPadrao::AlteracoesPendentes() const
{
    std::vector<TRascunhoRegistro> registros;
    auto* cds = dynamic_cast<TClientDataSet*>(DataSetPadrao());
    if (!cds || !cds->GetActive() || cds->GetChangeCount() <= 0)
        return registros;
    // A null becomes empty text, so a draft does not tell a null from an empty value.
    const auto texts = [](const TPacketRow& row) {
        QStringList out;
        for (const Variant& v : row)
            out << (v.isNull() ? String() : v.toString());
        return out;
    };
    const TDelta delta = PacketCodec::DecodeDelta(PacketCodec::ObjectFromVariant(cds->GetDelta()));
    for (const TDeltaChange& c : delta.Changes) {
        TRascunhoRegistro r;
        r.Op = c.Op == TChangeOp::Insert   ? TRascunhoRegistro::Inclusao
               : c.Op == TChangeOp::Update ? TRascunhoRegistro::Alteracao
                                           : TRascunhoRegistro::Exclusao;
        r.Originais = texts(c.Old);
        r.Valores = texts(c.New);
        registros.push_back(std::move(r));
    }
    return registros;
}

// Joins three sources, in this order: the change log, the record being typed, and the recovered
// records still waiting in FRecuperar.
TRascunho TfrmPadrao::MontaRascunho() const
{
    TRascunho r;
    r.Campos = NomesCampos();
    // The record being typed takes the place of its own pending change, if any.
    const TDataSet* ds = DataSetPadrao();
    std::optional<TRascunhoRegistro> digitado;
    if (RegistroEmEdicao()) {
        TRascunhoRegistro d;
        d.Op = ds->GetState() == dsInsert ? TRascunhoRegistro::Inclusao : TRascunhoRegistro::Alteracao;
        d.Valores = ValoresDigitados();
        d.Originais = FOriginaisEdicao;
        digitado = std::move(d);
    }
    // Example: key 7 was inserted but not sent, and is now being edited. The log holds an insert
    // whose new key is 7 and the edit began on key 7, so the draft gets one insert with the typed
    // values instead of two records. The comparison uses the key from when the edit began, so
    // retyping the key does not break the match.
    for (TRascunhoRegistro& p : AlteracoesPendentes()) {
        if (digitado && digitado->Op == TRascunhoRegistro::Alteracao && p.Op != TRascunhoRegistro::Exclusao &&
            p.Valores.value(0) == digitado->Originais.value(0)) {
            digitado->Op = p.Op; // an insert not yet on the server stays one
            digitado->Originais = p.Originais;
            continue;
        }
        r.Registros.push_back(std::move(p));
    }
    if (digitado)
        r.Registros.push_back(std::move(*digitado));
    // Records not yet put back stay in the draft, so a second crash in the middle of a recovery
    // does not lose them.
    r.Registros.insert(r.Registros.end(), FRecuperar.begin(), FRecuperar.end());
    return r;
}

void TfrmPadrao::GuardaRascunho()
{
    const String banco = BancoDoRascunho();
    if (banco.isEmpty() || !DataSetPadrao())
        return;
    const String caminho = Rascunho::Caminho(GetName(), banco);
    try {
        TRascunho r = MontaRascunho();
        if (r.Registros.empty()) {
            // Empty here means this screen has written no draft since it opened or since the last
            // reset, so a file left by an earlier run is not removed.
            if (!FUltimoRascunho.isEmpty())
                Rascunho::Apaga(caminho);
            FUltimoRascunho.clear();
            return;
        }
        // Written again only when what it holds changed.
        QByteArray conteudo;
        // The fingerprint is the operation, the old values and the new ones, with separators
        // between values and after each record. The time is left out, or no two calls would ever
        // compare equal.
        for (const TRascunhoRegistro& x : r.Registros)
            conteudo += QByteArray::number(x.Op) + (x.Originais + x.Valores).join(QChar(0x1F)).toUtf8() + '\x1e';
        if (conteudo == FUltimoRascunho)
            return;
        r.GravadoEm = QDateTime::currentDateTime();
        Rascunho::Grava(caminho, r);
        // Remembered only after Grava returns: if it throws, the old fingerprint stays and the
        // next call tries to write again.
        FUltimoRascunho = conteudo;
    } catch (const std::exception& e) {
        // The screen goes on; the log says why its draft could not be kept.
        qWarning().noquote() << QString::fromUtf8(e.what());
    }
}

// Only this path from the timer is held back while the application waits outside; direct calls to
// GuardaRascunho write at once.
void TfrmPadrao::RascunhoTalvez()
{
    if (!Application->WaitingOutside())
        GuardaRascunho();
}

// Scans the first column from the top and returns a zero-based row, the first match winning. An
// empty key or a closed list gives -1.
int TfrmPadrao::LocalizaChave(const TDataSet& Lista, const String& Chave)
{
    if (Chave.isEmpty() || !Lista.GetActive())
        return -1;
    for (int row = 0; row < Lista.GetRecordCount(); ++row)
        if (Lista.GetRowText(row, 0) == Chave)
            return row;
    return -1;
}

bool TfrmPadrao::JaGravado(const TDataSet& Lista, const TRascunhoRegistro& r, const QStringList& Campos)
{
    // A delete carries its key in the old values; an insert or update is looked up by the key it
    // leaves behind.
    const QStringList& valores = r.Op == TRascunhoRegistro::Exclusao ? r.Originais : r.Valores;
    const int row = LocalizaChave(Lista, valores.value(0));
    if (r.Op == TRascunhoRegistro::Exclusao)
        return row < 0;
    if (row < 0)
        return false;
    // A blank stands for an empty value: the checks before a post fill empty fields so.
    for (int c = 0; c < Campos.size(); ++c)
        if (const TField* campo = Lista.FindField(Campos[c]))
            if (Lista.GetRowText(row, campo->GetIndex()).trimmed() != valores.value(c).trimmed())
                return false;
    return true;
}

// With no records the answer is true.
bool TfrmPadrao::TodosGravados(const TDataSet& Lista, const std::vector<TRascunhoRegistro>& Registros) const
{
    const QStringList campos = NomesCampos();
    return std::all_of(Registros.begin(), Registros.end(),
                       [&](const TRascunhoRegistro& r) { return JaGravado(Lista, r, campos); });
}

void TfrmPadrao::OfereceRascunho()
{
    const String banco = BancoDoRascunho();
    TDataSet* ds = DataSetPadrao();
    // A user who may not write is not offered what could not be saved: the draft
    // waits, untouched, for one who may.
    if (banco.isEmpty() || !ds || ds->GetState() != dsBrowse || !Sessao::PodeGravar())
        return;
    const String caminho = Rascunho::Caminho(GetName(), banco);
    const std::optional<TRascunho> rascunho = Rascunho::Le(caminho);
    if (!rascunho)
        return;
    // What was saved in the meantime is never offered.
    std::vector<TRascunhoRegistro> restantes;
    // Compared with the draft's own field names, since the values are put in this screen's order
    // only further down.
    for (const TRascunhoRegistro& r : rascunho->Registros)
        if (!JaGravado(r, rascunho->Campos))
            restantes.push_back(r);
    if (restantes.empty()) {
        Rascunho::Apaga(caminho);
        return;
    }
    const String quando = rascunho->GravadoEm.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    if (Application->MessageBox(QStringLiteral("Há alterações não gravadas de %1. Recuperar?").arg(quando),
                                QStringLiteral("Confirmação"), mtConfirmation, mbYesNo, mrYes) != mrYes) {
        Rascunho::Apaga(caminho);
        FUltimoRascunho.clear();
        return;
    }
    // The draft's fields in this screen's order.
    const QStringList campos = NomesCampos();
    // Example: draft fields A, B, C with values 1, 2, 3 on a screen with fields C, A, D become 3,
    // 1 and empty. A field the draft does not know gets empty text, and an empty list stays empty.
    for (TRascunhoRegistro& r : restantes) {
        const auto reordena = [&](const QStringList& valores) {
            if (valores.isEmpty())
                return valores;
            QStringList out;
            for (const String& nome : campos)
                out << valores.value(rascunho->Campos.indexOf(nome));
            return out;
        };
        r.Originais = reordena(r.Originais);
        r.Valores = reordena(r.Valores);
    }
    Recupera(std::move(restantes));
}

void TfrmPadrao::Recupera(std::vector<TRascunhoRegistro> Registros)
{
    // New records go ahead of those already waiting, keeping their own order.
    FRecuperar.insert(FRecuperar.begin(), std::make_move_iterator(Registros.begin()),
                      std::make_move_iterator(Registros.end()));
    FUltimoRascunho.clear(); // written again as it now stands
    RecuperaProximo();
}

// Puts back one record per call and needs the dataset in browse; in any other state it returns and
// leaves the queue as it is.
void TfrmPadrao::RecuperaProximo()
{
    TDataSet* ds = DataSetPadrao();
    if (FRecuperar.empty() || !ds || ds->GetState() != dsBrowse)
        return;
    const TRascunhoRegistro r = FRecuperar.front();
    // Taken off the queue before the commands run: MontaRascunho adds the whole queue to the draft
    // and would otherwise keep this record twice, once as typed and once as waiting.
    FRecuperar.erase(FRecuperar.begin());
    const QStringList campos = NomesCampos();
    // A delete goes through the normal command, with its confirmation. If the record is already
    // gone nothing needs doing, and either way the next one follows at once.
    if (r.Op == TRascunhoRegistro::Exclusao) {
        const int row = LocalizaChave(r.Originais.value(0));
        if (row >= 0) {
            // Rows count from 0 and record numbers from 1, so row 0 is record 1.
            ds->SetRecNo(row + 1);
            pgcPadrao->SetActivePage(tshFolhaDados);
            sbtExcluirClick(this);
        }
        GuardaRascunho();
        return RecuperaProximo();
    }
    const int row = r.Op == TRascunhoRegistro::Alteracao ? LocalizaChave(r.Valores.value(0)) : -1;
    if (row >= 0) {
        ds->SetRecNo(row + 1);
        sbtAlterarClick(this);
    } else {
        // An insert, or a record someone else deleted meanwhile: it comes back as new.
        sbtIncluirClick(this);
    }
    // The command may not have opened the record; values are written only into an insert or edit
    // that really began.
    if (!RegistroEmEdicao())
        return;
    AplicaValores(campos, r.Valores);
    // Set explicitly, because AplicaValores writes only the values that differ and may have
    // touched no field.
    FAlterado = true;
    GuardaRascunho();
}

void TfrmPadrao::AplicaValores(const QStringList& Campos, const QStringList& Valores)
{
    TDataSet* ds = DataSetPadrao();
    // Stops at the shorter list and skips unknown fields. Equal values are not written again,
    // which spares needless field changes.
    for (int i = 0; i < Campos.size() && i < Valores.size(); ++i)
        if (TField* campo = ds->FindField(Campos[i]); campo && campo->GetAsString() != Valores[i])
            campo->SetAsString(Valores[i]);
}

void AtualizaComandosDasTelas()
{
    // Screen is tested on each pass, so without one the loop does not run; forms of other kinds
    // are skipped.
    for (int i = 0; Screen && i < Screen->GetFormCount(); ++i)
        if (auto* tela = dynamic_cast<TfrmPadrao*>(Screen->GetForm(i)))
            tela->AtualizaComandos();
}

void GuardaRascunhosDasTelas()
{
    // GuardaRascunho catches and logs standard exceptions, so one screen whose draft cannot be
    // written does not keep the others from writing theirs.
    for (int i = 0; Screen && i < Screen->GetFormCount(); ++i)
        if (auto* tela = dynamic_cast<TfrmPadrao*>(Screen->GetForm(i)))
            tela->GuardaRascunho();
}
