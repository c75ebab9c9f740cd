// Entry rules: what may be typed, what each field must satisfy when its edit is
// left, the lot search, and the checks before every post. A rule reads the text
// its edit shows, moves the focus to the offending edit and reports through
// MensErro, which ends the operation under way.
#include "host/services/Consiste.h"
#include "modules/Qvr73000/cli_Qvr73000/MotivoDev.h"

namespace cli_Qvr73000 {

namespace {

bool EhDigito(Char Key)
{
    return Key >= u'0' && Key <= u'9';
}

} // namespace

bool TfrmMotivoDev::EmEdicao() const
{
    const TDataSetState estado = cdsMotivoDev->GetState();
    return estado == dsEdit || estado == dsInsert;
}

// ---------------------------------------------------------------- code and description

void TfrmMotivoDev::dbeCodigoKeyDown(TObject*, Word& Key, TShiftState)
{
    switch (Key) {
    case VK_TAB:
    case VK_RETURN:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_INSERT: return;
    default: Key = 0;
    }
}

void TfrmMotivoDev::dbeCodigoKeyPress(TObject*, Char& Key)
{
    if (Key != VK_BACK && !EhDigito(Key))
        Key = 0;
}

void TfrmMotivoDev::dbeCodigoExit(TObject*)
{
    if (dbeCodigo->GetEnabled() && EmEdicao())
        Vd_Codigo(false);
}

void TfrmMotivoDev::Vd_Codigo(bool Obrigatorio)
{
    try {
        if (EmptyString(dbeCodigo->GetText())) {
            if (Obrigatorio)
                MensErro(msgPadrao->Msg("Cod_Inf"), true);
            return;
        }
        cdsMotivoDevCDMOTIVODEV->SetText(Ajusta(dbeCodigo->GetText(), cdsMotivoDevCDMOTIVODEV->GetSize()));
        qryVdMotivoDev->Close();
        // Bound as a parameter, never pasted into the statement.
        qryVdMotivoDev->ParamByName(Contrato::kParametroCodigo)->SetAsString(cdsMotivoDevCDMOTIVODEV->GetText());
        qryVdMotivoDev->Open();
        if (!qryVdMotivoDev->IsEmpty())
            MensErro(msgPadrao->Msg("Cod_cad"), true);
    } catch (...) {
        dbeCodigo->SetFocus();
        throw;
    }
}

void TfrmMotivoDev::Vd_Nome(bool Obrigatorio)
{
    if (!EmptyString(dbeDescricao->GetText()) || !Obrigatorio)
        return;
    try {
        MensErro(msgPadrao->Msg("Desc_Inf"), true);
    } catch (...) {
        dbeDescricao->SetFocus();
        throw;
    }
}

// ---------------------------------------------------------------- dispatch lots

void TfrmMotivoDev::dbeLotePedPriKeyPress(TObject*, Char& Key)
{
    if (Key != VK_BACK && !EhDigito(Key))
        Key = 0;
}

void TfrmMotivoDev::dbeLotePedPriExit(TObject*)
{
    if (EmEdicao())
        Vd_LotePri();
}

void TfrmMotivoDev::dbeLotePedSegExit(TObject*)
{
    if (EmEdicao())
        Vd_LoteSeg();
}

void TfrmMotivoDev::dbeLotePedPriChange(TObject*)
{
    LimpaHoraLote(LotePri());
}

void TfrmMotivoDev::dbeLotePedSegChange(TObject*)
{
    LimpaHoraLote(LoteSeg());
}

TfrmMotivoDev::TReferenciaLote TfrmMotivoDev::LotePri()
{
    return {dbeLotePedPri,
            dbeDescLotePedPri,
            dbeHoraLiPri,
            cdsMotivoDevCDLOTEENVPEDPRI,
            cdsMotivoDevNMLOTENVITOLPRI,
            cdsMotivoDevDSHORALIMPRI,
            FLoteAnteriorPri};
}

TfrmMotivoDev::TReferenciaLote TfrmMotivoDev::LoteSeg()
{
    return {dbeLotePedSeg,
            dbeDescLotePedSeg,
            dbeHoraLiSeg,
            cdsMotivoDevCDLOTEENVPEDSEG,
            cdsMotivoDevNMLOTENVITOLSEG,
            cdsMotivoDevDSHORALIMSEG,
            FLoteAnteriorSeg};
}

// The lot code's text changed. Typed over a lot the reference had, it is a change
// from one lot to another: its hour limit and shown name no longer hold. Typed
// where there was no lot, it clears nothing (the hour may be the one a rule asked
// the lot for). Any other change (a record shown, a new record) only tells which
// lot the reference now has.
void TfrmMotivoDev::LimpaHoraLote(const TReferenciaLote& Lote)
{
    if (FGravandoLote)
        return;
    if (!Lote.dbeLote->GetModified()) {
        Lote.Anterior = Lote.Codigo->GetText();
        return;
    }
    if (!EmEdicao() || EmptyString(Lote.Anterior))
        return;
    Lote.dbeDescLote->Clear();
    Lote.dbeHora->Clear();
    Lote.Hora->Clear();
}

// The screen writes the lot the reference now has (found by the rule, picked from
// the list): a change from one lot to another clears its hour limit and shown name.
void TfrmMotivoDev::GravaLote(const TReferenciaLote& Lote, const String& Codigo)
{
    const bool troca = !EmptyString(Lote.Anterior) && Codigo != Lote.Anterior;
    {
        TGravandoLote gravando(FGravandoLote);
        Lote.Codigo->SetText(Codigo);
    }
    if (troca) {
        Lote.dbeDescLote->Clear();
        Lote.dbeHora->Clear();
        Lote.Hora->Clear();
    }
    Lote.Anterior = Codigo;
}

void TfrmMotivoDev::btpLotePedPriBeforePesq(TObject*, bool&)
{
    BuscaLotes([] { return Variant(Contrato::Nome(Qvr73000::kAllLots)); });
}

void TfrmMotivoDev::btpLotePedPriAfterPesq(TObject*)
{
    if (cdsMotivoDev->GetState() == dsBrowse)
        cdsMotivoDev->Edit();
    GravaLote(LotePri(), cdsLotePedCDLOTENVITOL->GetText());
    cdsMotivoDevNMLOTENVITOLPRI->SetText(cdsLotePedNMLOTENVITOL->GetText());
}

void TfrmMotivoDev::btpLotePedSegAfterPesq(TObject*)
{
    if (cdsMotivoDev->GetState() == dsBrowse)
        cdsMotivoDev->Edit();
    GravaLote(LoteSeg(), cdsLotePedCDLOTENVITOL->GetText());
    cdsMotivoDevNMLOTENVITOLSEG->SetText(cdsLotePedNMLOTENVITOL->GetText());
}

void TfrmMotivoDev::Vd_LotePri()
{
    VerificaLote(LotePri());
}

void TfrmMotivoDev::Vd_LoteSeg()
{
    VerificaLote(LoteSeg());
}

// The code brought to width 10 is the user's own typing, not yet a lot: only the
// lot the server finds is written as the reference's new lot.
void TfrmMotivoDev::VerificaLote(const TReferenciaLote& Lote)
{
    try {
        if (EmptyString(Lote.dbeLote->GetText()))
            return;
        {
            TGravandoLote gravando(FGravandoLote);
            Lote.Codigo->SetText(Ajusta(Lote.dbeLote->GetText(), Lote.Codigo->GetSize()));
        }
        TField* codigo = Lote.Codigo;
        BuscaLotes([codigo] { return Variant(codigo->GetText()); });
        if (EmptyString(cdsLotePedCDLOTENVITOL->GetText()))
            MensErro(msgPadrao->Msg("Lote_N_cad"), true);
        GravaLote(Lote, cdsLotePedCDLOTENVITOL->GetText());
        Lote.Nome->SetText(cdsLotePedNMLOTENVITOL->GetText());
    } catch (...) {
        Lote.dbeLote->SetFocus();
        throw;
    }
}

// ---------------------------------------------------------------- hour limits

void TfrmMotivoDev::dbeHoraLiPriExit(TObject*)
{
    Vd_Hora(false);
}

void TfrmMotivoDev::dbeHoraLiSegExit(TObject*)
{
    Vd_HoraSeg(false);
}

void TfrmMotivoDev::Vd_Hora(bool Obrigatorio)
{
    VerificaHora(LotePri(), Obrigatorio);
}

void TfrmMotivoDev::Vd_HoraSeg(bool Obrigatorio)
{
    VerificaHora(LoteSeg(), Obrigatorio);
}

String TfrmMotivoDev::MsgHorarioInvalido(TDBEdit* dbeHora) const
{
    return "'" + dbeHora->GetText() + "'" + msgPadrao->Msg("HOR_INV");
}

void TfrmMotivoDev::VerificaHora(const TReferenciaLote& Lote, bool Obrigatorio)
{
    TDBEdit* const dbeLote = Lote.dbeLote;
    TDBEdit* const dbeHora = Lote.dbeHora;
    TField* const Hora = Lote.Hora;
    const bool loteInformado = !EmptyString(dbeLote->GetText());
    bool horaFalta = true;
    if (!EmptyString(dbeHora->GetText()))
        horaFalta = AllTrim(dbeHora->GetText()) == ":";
    try {
        if (loteInformado) {
            if (Obrigatorio && horaFalta) {
                dbeHora->SetFocus();
                MensErro(msgPadrao->Msg("Hora_Inf"), true);
            }
            if (!horaFalta && !HorarioOk(Hora->GetText())) {
                dbeHora->SetFocus();
                MensErro(MsgHorarioInvalido(dbeHora), true);
            }
        } else if (!horaFalta) {
            dbeLote->SetFocus();
            MensErro(msgPadrao->Msg("Lote_Inf"), true);
        }
    } catch (const EConvertError&) {
        dbeHora->SetFocus();
        MensErro(MsgHorarioInvalido(dbeHora), true);
    } catch (const EDBEditError&) {
        dbeHora->SetFocus();
        MensErro(msgPadrao->Msg("VAL_INV"), true);
    }
}

// ---------------------------------------------------------------- checks before posting

void TfrmMotivoDev::cdsMotivoDevBeforePost(TDataSet*)
{
    if (cdsMotivoDev->GetState() == dsInsert)
        Vd_Codigo(true);
    const std::vector<TField*> preenchidos = PreencheNulos();
    try {
        Vd_Nome(true);
        Vd_LotePri();
        Vd_Hora(true);
        Vd_LoteSeg();
        Vd_HoraSeg(true);
    } catch (...) {
        DesfazPreenchimento(preenchidos);
        throw;
    }
}

// Every field still null gets one blank. This fill is no change of a lot by the
// user: while it runs the lot edits' change handlers leave the hour limits and
// the lot names alone, so an hour typed without its lot is still there for the
// hour rule to report.
std::vector<TField*> TfrmMotivoDev::PreencheNulos()
{
    TGravandoLote gravando(FGravandoLote);
    std::vector<TField*> preenchidos;
    for (int i = 0; i < cdsMotivoDev->GetFieldCount(); ++i) {
        TField* campo = cdsMotivoDev->GetField(i);
        if (campo->GetIsNull()) {
            campo->SetValue(Variant(String(" ")));
            preenchidos.push_back(campo);
        }
    }
    return preenchidos;
}

// A post the checks stopped: the blanks of the fill, invisible in the edits, would
// otherwise stay in front of what the user types next. A field a rule has written
// since (a lot found) keeps what it holds.
void TfrmMotivoDev::DesfazPreenchimento(const std::vector<TField*>& Preenchidos)
{
    TGravandoLote gravando(FGravandoLote);
    for (TField* campo : Preenchidos)
        if (!campo->GetIsNull() && campo->GetText() == " ")
            campo->Clear();
}

} // namespace cli_Qvr73000
