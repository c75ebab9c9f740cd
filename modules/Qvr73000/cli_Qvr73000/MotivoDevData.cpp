// Creation, activation and close of the screen; loading the list from the
// application server and sending every post and delete to it; the one way a
// remote call is made.
#include "host/controls/ShowAvi.h"
#include "host/data/DBGeral.h"
#include "host/services/CheckResultServ.h"
#include "host/services/Settings.h"
#include "modules/Qvr73000/cli_Qvr73000/MotivoDev.h"
#include "platform/app/Application.h"
#include <algorithm>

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
        Variant resultado = Chamada.Argumento ? NetMotivoDev->GetAppServer().Call(Chamada.Metodo, {Chamada.Argumento()})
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
    CarregaMotivos(Contrato::Nome(Qvr73000::Method::GetMotivoDev));
    boPrimVez = false;
    // Work a crash or a kill left behind is offered once the list is the server's.
    Application->Later(ClientWidget(), [this] { Application->RunGuarded([this] { OfereceRascunho(); }); });
}

void TfrmMotivoDev::sbtVerificarClick(TObject*)
{
    // The record shown stays current when it is still in the list.
    const String codigo = cdsMotivoDev->GetActive() && !cdsMotivoDev->IsEmpty() ? cdsMotivoDevCDMOTIVODEV->GetText()
                                                                                : String();
    CarregaMotivos("GetMotivodev");
    FIncertos.clear(); // the list is the server's: nothing is left to check
    if (const int linha = LocalizaChave(codigo); linha >= 0)
        cdsMotivoDev->SetRecNo(linha + 1);
}

void TfrmMotivoDev::EnviaPendentes()
{
    EnviaAlteracoes(nullptr);
}

void TfrmMotivoDev::DescartaPendentes()
{
    FIncertos.clear(); // the user gave them up: nothing is left to check
    TfrmPadrao::DescartaPendentes();
}

String TfrmMotivoDev::BancoDoRascunho() const
{
    if (!dtmDBGeral.Exists())
        return String();
    const String banco = dtmDBGeral->GetDatabaseId();
    return banco.isEmpty() ? String("servidor-%1-%2").arg(WebURL()).arg(WebPort()) : banco;
}

void TfrmMotivoDev::AplicaValores(const QStringList& Campos, const QStringList& Valores)
{
    // The lots' names and hour limits are given with their lots.
    TGravandoLote gravando(FGravandoLote);
    TfrmPadrao::AplicaValores(Campos, Valores);
    FLoteAnteriorPri = cdsMotivoDevCDLOTEENVPEDPRI->GetText();
    FLoteAnteriorSeg = cdsMotivoDevCDLOTEENVPEDSEG->GetText();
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
    const TEnviando enviando(*this);
    ConfereIncertos();
    if (cdsMotivoDev->GetChangeCount() <= 0)
        return; // every change was on the server already
    TChamadaRemota chamada;
    chamada.Metodo = Contrato::Nome(Qvr73000::Method::SetMotivoDev);
    chamada.ChaveAviso = "SetMotivoDev";
    chamada.Tipo = aviGravando;
    chamada.Argumento = [this] { return cdsMotivoDev->GetDelta(); };
    chamada.ChecaResultado = true;
    chamada.Depois = [this] {
        cdsMotivoDev->MergeChangeLog();
        AtualizaLocalCache(VarArrayOf({Variant(Contrato::Tabela(Qvr73000::kMotivoDev))}));
    };
    chamada.Limpeza = Limpeza;
    std::vector<TRascunhoRegistro> enviados = AlteracoesPendentes();
    try {
        ChamaServidor(chamada);
    } catch (const EOutcomeUnknown&) {
        GravacaoIncerta(std::move(enviados));
    } catch (const ESocketConnectionError& E) {
        // A post over another user's change: the user decides, nothing typed is lost.
        // A delete refused so stays undone, as any failed delete.
        if (Limpeza || E.Code() != TWireCode::Conflict)
            throw;
        ResolveConflito(E);
    }
}

// The server could not tell whether the save was kept, or its answer never came:
// its list tells. A change sent again that was in fact kept is refused as changed
// by another user, never applied twice; so when even the list cannot be read the
// changes stay pending, and the next save checks them before it sends.
void TfrmMotivoDev::GravacaoIncerta(std::vector<TRascunhoRegistro> Enviados)
{
    const String incerta = "O servidor de aplicação não confirmou a gravação.";
    Variant pacote;
    try {
        pacote = LeListaDoServidor();
    } catch (const Exception& E) {
        FIncertos = std::move(Enviados);
        throw EOutcomeUnknown(incerta + " A lista não pôde ser lida para conferir se ela foi feita: " + E.Message() +
                              " As alterações continuam na tela e serão conferidas na próxima gravação.");
    }
    TClientDataSet lista(nullptr);
    lista.SetData(pacote);
    if (!TodosGravados(lista, Enviados))
        throw Exception(
            incerta + " A lista foi conferida: a gravação não foi feita." +
            (TemPendentes() ? String(" A alteração continua na tela; use Gravar para enviá-la de novo.") : String()));
    TomaListaDoServidor(pacote);
    Application->MessageBox(incerta + " A lista foi conferida: a gravação foi feita.", "Informação", mtInformation,
                            mbOK);
}

// Before a save sends anything: changes whose outcome is still unknown are looked
// up in the server's list. Not there: they go with this save. There: the list
// becomes the server's, and what was typed since comes back for the user to save.
void TfrmMotivoDev::ConfereIncertos()
{
    if (FIncertos.empty())
        return;
    TClientDataSet lista(nullptr);
    const Variant pacote = LeListaDoServidor();
    lista.SetData(pacote);
    const bool gravados = TodosGravados(lista, FIncertos);
    FIncertos.clear();
    if (!gravados)
        return;
    std::vector<TRascunhoRegistro> depois;
    const QStringList campos = NomesCampos();
    for (TRascunhoRegistro& r : AlteracoesPendentes())
        if (!JaGravado(lista, r, campos))
            depois.push_back(std::move(r));
    TomaListaDoServidor(pacote);
    if (!depois.empty())
        Application->Later(ClientWidget(), [this, depois] { Recupera(depois); });
    Application->MessageBox(
        "A gravação que o servidor de aplicação não havia confirmado foi feita." +
            (depois.empty() ? String() : String(" O que foi digitado depois volta para a edição; grave-o novamente.")),
        "Informação", mtInformation, mbOK);
}

// The server's list, read to check a save, becomes the screen's: the record shown
// stays current, and the local copy catches up.
void TfrmMotivoDev::TomaListaDoServidor(const Variant& Pacote)
{
    const String codigo = cdsMotivoDev->GetActive() && !cdsMotivoDev->IsEmpty() ? cdsMotivoDevCDMOTIVODEV->GetText()
                                                                                : String();
    cdsMotivoDev->SetData(Pacote);
    if (const int linha = LocalizaChave(codigo); linha >= 0)
        cdsMotivoDev->SetRecNo(linha + 1);
    AtualizaLocalCache(VarArrayOf({Variant(Contrato::Tabela(Qvr73000::kMotivoDev))}));
}

Variant TfrmMotivoDev::LeListaDoServidor()
{
    Variant pacote;
    TChamadaRemota chamada;
    chamada.Metodo = Contrato::Nome(Qvr73000::Method::GetMotivoDev);
    chamada.ChaveAviso = "GetMotivoDev";
    chamada.Tipo = aviBuscando;
    chamada.ChecaResultado = true;
    chamada.Usa = [&pacote](const Variant& Pacote) { pacote = Pacote; };
    ChamaServidor(chamada);
    return pacote;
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
    chamada.Metodo = Contrato::Nome(Qvr73000::Method::GetLotePed);
    chamada.ChaveAviso = "GetMotivoDev";
    chamada.Tipo = aviBuscando;
    chamada.Argumento = Filtro;
    chamada.Usa = [this](const Variant& Pacote) { cdsLotePed->SetData(Pacote); };
    ChamaServidor(chamada);
}

} // namespace cli_Qvr73000
