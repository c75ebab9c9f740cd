// Entry rules: what may be typed, what each field must satisfy when its edit is
// left, the lot search, and the checks before every post. A rule reads the text
// its edit shows, moves the focus to the offending edit and reports through
// MensErro, which ends the operation under way.
#include "cli_Qvr73000/MotivoDev.h"
#include "host/Consiste.h"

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
    case VK_INSERT:
        return;
    default:
        Key = 0;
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
        cdsMotivoDevCDMOTIVODEV->SetText(Ajusta(dbeCodigo->GetText(), 10));
        qryVdMotivoDev->Close();
        // Bound as a parameter, never pasted into the statement.
        qryVdMotivoDev->ParamByName("P_CDMOTIVODEV")->SetAsString(cdsMotivoDevCDMOTIVODEV->GetText());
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
    LimpaHoraLote(dbeDescLotePedPri, dbeHoraLiPri, cdsMotivoDevDSHORALIMPRI);
}

void TfrmMotivoDev::dbeLotePedSegChange(TObject*)
{
    LimpaHoraLote(dbeDescLotePedSeg, dbeHoraLiSeg, cdsMotivoDevDSHORALIMSEG);
}

// A lot code changed by the user: its hour limit and its shown name no longer hold.
void TfrmMotivoDev::LimpaHoraLote(TDBEdit* dbeDescLote, TDBEdit* dbeHora, TField* Hora)
{
    if (!EmEdicao() || FPreenchendoNulos)
        return;
    dbeDescLote->Clear();
    dbeHora->Clear();
    Hora->Clear();
}

void TfrmMotivoDev::btpLotePedPriBeforePesq(TObject*, bool&)
{
    BuscaLotes([] { return Variant(String("T")); });
}

void TfrmMotivoDev::btpLotePedPriAfterPesq(TObject*)
{
    CopiaLoteEscolhido(cdsMotivoDevCDLOTEENVPEDPRI, cdsMotivoDevNMLOTENVITOLPRI);
}

void TfrmMotivoDev::btpLotePedSegAfterPesq(TObject*)
{
    CopiaLoteEscolhido(cdsMotivoDevCDLOTEENVPEDSEG, cdsMotivoDevNMLOTENVITOLSEG);
}

void TfrmMotivoDev::CopiaLoteEscolhido(TField* Codigo, TField* Nome)
{
    if (cdsMotivoDev->GetState() == dsBrowse)
        cdsMotivoDev->Edit();
    Codigo->SetText(cdsLotePedCDLOTENVITOL->GetText());
    Nome->SetText(cdsLotePedNMLOTENVITOL->GetText());
}

void TfrmMotivoDev::Vd_LotePri()
{
    VerificaLote(dbeLotePedPri, cdsMotivoDevCDLOTEENVPEDPRI, cdsMotivoDevNMLOTENVITOLPRI);
}

void TfrmMotivoDev::Vd_LoteSeg()
{
    VerificaLote(dbeLotePedSeg, cdsMotivoDevCDLOTEENVPEDSEG, cdsMotivoDevNMLOTENVITOLSEG);
}

void TfrmMotivoDev::VerificaLote(TDBEdit* dbeLote, TField* Codigo, TField* Nome)
{
    try {
        if (EmptyString(dbeLote->GetText()))
            return;
        Codigo->SetText(Ajusta(dbeLote->GetText(), 10));
        BuscaLotes([Codigo] { return Variant(Codigo->GetText()); });
        if (EmptyString(cdsLotePedCDLOTENVITOL->GetText()))
            MensErro(msgPadrao->Msg("Lote_N_cad"), true);
        Codigo->SetText(cdsLotePedCDLOTENVITOL->GetText());
        Nome->SetText(cdsLotePedNMLOTENVITOL->GetText());
    } catch (...) {
        dbeLote->SetFocus();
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
    VerificaHora(dbeLotePedPri, dbeHoraLiPri, cdsMotivoDevDSHORALIMPRI, Obrigatorio);
}

void TfrmMotivoDev::Vd_HoraSeg(bool Obrigatorio)
{
    VerificaHora(dbeLotePedSeg, dbeHoraLiSeg, cdsMotivoDevDSHORALIMSEG, Obrigatorio);
}

String TfrmMotivoDev::MsgHorarioInvalido(TDBEdit* dbeHora) const
{
    return "'" + dbeHora->GetText() + "'" + msgPadrao->Msg("HOR_INV");
}

void TfrmMotivoDev::VerificaHora(TDBEdit* dbeLote, TDBEdit* dbeHora, TField* Hora, bool Obrigatorio)
{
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
    PreencheNulos();
    Vd_Nome(true);
    Vd_LotePri();
    Vd_Hora(true);
    Vd_LoteSeg();
    Vd_HoraSeg(true);
}

// Every field still null gets one blank. This fill is no change of a lot by the
// user: while it runs the lot edits' change handlers leave the hour limits and
// the lot names alone, so an hour typed without its lot is still there for the
// hour rule to report.
void TfrmMotivoDev::PreencheNulos()
{
    struct TMarca {
        bool& Flag;
        explicit TMarca(bool& flag) : Flag(flag) { Flag = true; }
        ~TMarca() { Flag = false; }
    } marca(FPreenchendoNulos);
    for (int i = 0; i < cdsMotivoDev->GetFieldCount(); ++i) {
        TField* campo = cdsMotivoDev->GetField(i);
        if (campo->GetIsNull())
            campo->SetValue(Variant(String(" ")));
    }
}

} // namespace cli_Qvr73000
