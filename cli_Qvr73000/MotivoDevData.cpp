// Creation, activation and close of the screen; loading the list from the
// application server and sending every post and delete to it; the one way a
// remote call is made.
#include "cli_Qvr73000/MotivoDev.h"
#include "host/CheckResultServ.h"
#include "host/DBGeral.h"
#include "host/Settings.h"
#include "host/ShowAvi.h"
#include "platform/Application.h"

namespace cli_Qvr73000 {

TfrmMotivoDev* frmMotivoDev = nullptr;
bool boStCriado = false;
bool boPrimVez = false;

void CriaMotivoDev()
{
    Screen->SetCursor(crHourGlass);
    if (!boStCriado) {
        Application->CreateForm(frmMotivoDev);
        boStCriado = true;
    }
    frmMotivoDev->Show();
    if (Screen->GetWidth() == 640 && Screen->GetHeight() == 480)
        frmMotivoDev->SetWindowState(wsMaximized);
    Screen->SetCursor(crDefault);
}

// ---------------------------------------------------------------- the remote call

void TfrmMotivoDev::ChamaServidor(const TChamadaRemota& Chamada)
{
    try {
        const String aviso = msgPadrao->Msg(Chamada.ChaveAviso);
        // Most calls answer within milliseconds: the indicator waits for a slow one.
        ActiveShowAviSeDemorar(Application->GetMainForm(), Chamada.Tipo, aviso);
        Variant resultado = Chamada.Argumento
            ? NetMotivoDev->GetAppServer().Call(Chamada.Metodo, {Chamada.Argumento()})
            : NetMotivoDev->GetAppServer().Call(Chamada.Metodo);
        if (Chamada.ChecaResultado)
            resultado = CheckResultServ(resultado, true, 0);
        if (Chamada.Usa)
            Chamada.Usa(resultado);
        DeactiveShowAvi();
        if (Chamada.Depois)
            Chamada.Depois();
    } catch (...) {
        DeactiveShowAvi();
        if (Chamada.Limpeza)
            Chamada.Limpeza();
        throw;
    }
}

// ---------------------------------------------------------------- connection

void TfrmMotivoDev::NetMotivoDevBeforeConnect(TObject* Sender)
{
    auto* conexao = dynamic_cast<TSocketConnection*>(Sender);
    if (!conexao)
        return;
    conexao->SetHost(WebURL());
    conexao->SetPort(WebPort());
}

void TfrmMotivoDev::AbreConexao()
{
    ActiveShowAvi(Application->GetMainForm(), aviConectando);
    NetMotivoDev->SetConnected(true);
    DeactiveShowAvi();
}

// ---------------------------------------------------------------- lifecycle

void TfrmMotivoDev::FormCreate(TObject* Sender)
{
    TfrmPadrao::FormCreate(Sender);
    boPrimVez = true;
    AbreConexao();
}

void TfrmMotivoDev::FormActivate(TObject*)
{
    if (frmMotivoDev)
        frmMotivoDev->Refresh();
    if (!boPrimVez)
        return;
    CarregaMotivos("GetMotivoDev");
    boPrimVez = false;
}

void TfrmMotivoDev::sbtVerificarClick(TObject*)
{
    CarregaMotivos("GetMotivodev");
}

void TfrmMotivoDev::FormClose(TObject* Sender, TCloseAction& Action)
{
    NetMotivoDev->SetConnected(false);
    boStCriado = false;
    TfrmPadrao::FormClose(Sender, Action);
}

// ---------------------------------------------------------------- loading and saving

void TfrmMotivoDev::CarregaMotivos(const String& Metodo)
{
    TChamadaRemota chamada;
    chamada.Metodo = Metodo;
    chamada.ChaveAviso = "GetMotivoDev";
    chamada.Tipo = aviBuscando;
    chamada.ChecaResultado = true;
    chamada.Usa = [this](const Variant& Pacote) { cdsMotivoDev->SetData(Pacote); };
    ChamaServidor(chamada);
}

void TfrmMotivoDev::EnviaAlteracoes(const std::function<void()>& Limpeza)
{
    if (cdsMotivoDev->GetChangeCount() <= 0)
        return; // nothing to send: no call, no indicator, no cache refresh
    TChamadaRemota chamada;
    chamada.Metodo = "SetMotivoDev";
    chamada.ChaveAviso = "SetMotivoDev";
    chamada.Tipo = aviGravando;
    chamada.Argumento = [this] { return cdsMotivoDev->GetDelta(); };
    chamada.ChecaResultado = true;
    chamada.Depois = [this] {
        cdsMotivoDev->MergeChangeLog();
        AtualizaLocalCache(VarArrayOf({Variant(String("MOTIVODEV"))}));
    };
    chamada.Limpeza = Limpeza;
    try {
        ChamaServidor(chamada);
    } catch (const EOutcomeUnknown&) {
        GravacaoIncerta();
    } catch (const Exception& E) {
        // A post over another user's change: the user decides, nothing typed is lost.
        // A delete refused so stays undone, as any failed delete.
        if (Limpeza || E.Message() != kRegistroAlterado)
            throw;
        ResolveConflito();
    }
}

// The server could not tell whether the save was kept, or its answer never came:
// the user is not told it was refused. The list is fetched again, so the screen
// shows what the server holds; when even that fails, the changes stay as a failed
// send leaves them (a change sent again that was in fact kept is refused as
// changed by another user, never applied twice).
void TfrmMotivoDev::GravacaoIncerta()
{
    const String incerta = "A gravação pode ter sido feita ou não: o servidor de aplicação não confirmou o "
                           "resultado.";
    try {
        CarregaMotivos("GetMotivoDev");
    } catch (const Exception& E) {
        throw EOutcomeUnknown(incerta + " A lista não pôde ser recarregada: " + E.Message() +
                              " Use Atualizar e confira o registro.");
    }
    throw EOutcomeUnknown(incerta + " A lista foi recarregada; confira o registro.");
}

void TfrmMotivoDev::cdsMotivoDevAfterPost(TDataSet*)
{
    EnviaAlteracoes(nullptr);
}

void TfrmMotivoDev::cdsMotivoDevAfterDelete(TDataSet*)
{
    EnviaAlteracoes([this] { cdsMotivoDev->CancelUpdates(); });
}

void TfrmMotivoDev::cdsMotivoDevNewRecord(TDataSet*)
{
    cdsMotivoDevIDSENHAAUTDEV->SetText("N");
    cdsMotivoDevIDGERAOCORATE->SetText("N");
    cdsMotivoDevIDGERAPEDOL->SetText("N");
}

void TfrmMotivoDev::BuscaLotes(const std::function<Variant()>& Filtro)
{
    TChamadaRemota chamada;
    chamada.Metodo = "GetLotePed";
    chamada.ChaveAviso = "GetMotivoDev";
    chamada.Tipo = aviBuscando;
    chamada.Argumento = Filtro;
    chamada.Usa = [this](const Variant& Pacote) { cdsLotePed->SetData(Pacote); };
    ChamaServidor(chamada);
}

} // namespace cli_Qvr73000
