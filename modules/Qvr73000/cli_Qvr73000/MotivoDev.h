#pragma once
// Maintenance screen of the reasons a transfer handled by a logistics operator
// comes back for. The list lives behind the application server (remote data
// module "Qvr73000.rdmMotivoDev"); every post and delete goes there at once.
//
// The sources follow the screen's responsibilities:
//   MotivoDevDesign.cpp  components and their design values, events bound by name
//   MotivoDevData.cpp    creation, activation, loading and saving, the remote call
//   MotivoDevRules.cpp   entry rules, key filters, lot search, checks before posting
//   MotivoDevState.cpp   tabs and edits following the dataset's state, commands
//   MotivoDevGlyph.cpp   the search buttons' picture
#include "host/controls/BtnPesquisa.h"
#include "host/data/ADOIBQuery.h"
#include "host/data/NetConnection.h"
#include "host/screens/FrmPadrao.h"
#include "host/services/LiveUpdates.h"
#include "modules/Qvr73000/Contract.h"
#include "platform/controls/StdCtrls.h"
#include "platform/data/DataSet.h"
#include "platform/dbctrls/DBCtrls.h"
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace cli_Qvr73000 {

class TfrmMotivoDev : public TfrmPadrao {
public:
    explicit TfrmMotivoDev(TComponent* AOwner);
    ~TfrmMotivoDev() override;

    // Form tab.
    TGroupBox* grbFormulario = nullptr;
    TLabel* lblCodigo = nullptr;
    TLabel* lblDescricao = nullptr;
    TDBEdit* dbeCodigo = nullptr;
    TDBEdit* dbeDescricao = nullptr;
    TDBCheckBox* dcbExigeSenha = nullptr;
    TDBCheckBox* dcbGeraOcor = nullptr;
    TDBCheckBox* dcbGeraPedido = nullptr;
    TGroupBox* grbLote = nullptr;
    TLabel* lblLotePedPri = nullptr;
    TLabel* lblHoraLiPri = nullptr;
    TDBEdit* dbeLotePedPri = nullptr;
    TBtnPesquisa* btpLotePedPri = nullptr;
    TDBEdit* dbeDescLotePedPri = nullptr;
    TDBEdit* dbeHoraLiPri = nullptr;
    TLabel* lblLotePedSeg = nullptr;
    TLabel* lblHoraLiSeg = nullptr;
    TDBEdit* dbeLotePedSeg = nullptr;
    TBtnPesquisa* btpLotePedSeg = nullptr;
    TDBEdit* dbeDescLotePedSeg = nullptr;
    TDBEdit* dbeHoraLiSeg = nullptr;

    // Non-visual.
    TNetConnection* NetMotivoDev = nullptr;
    TADOIBQuery* qryVdMotivoDev = nullptr;
    TADOIBStringField* qryVdMotivoDevCDMOTIVODEV = nullptr;
    TADOIBQuery* qryNomeLote = nullptr; // a lot's name in the local copy, for rows other users changed
    TADOIBStringField* qryNomeLoteNMLOTENVITOL = nullptr;
    TLabel* lblAvisoAlteracao = nullptr; // the notice of another user's change to the record being edited
    TClientDataSet* cdsMotivoDev = nullptr;
    TStringField* cdsMotivoDevCDMOTIVODEV = nullptr;
    TStringField* cdsMotivoDevNMMOTIVODEV = nullptr;
    TStringField* cdsMotivoDevIDSENHAAUTDEV = nullptr;
    TStringField* cdsMotivoDevIDGERAOCORATE = nullptr;
    TStringField* cdsMotivoDevIDGERAPEDOL = nullptr;
    TStringField* cdsMotivoDevCDLOTEENVPEDPRI = nullptr;
    TStringField* cdsMotivoDevCDLOTEENVPEDSEG = nullptr;
    TStringField* cdsMotivoDevDSHORALIMPRI = nullptr;
    TStringField* cdsMotivoDevDSHORALIMSEG = nullptr;
    TStringField* cdsMotivoDevNMLOTENVITOLPRI = nullptr;
    TStringField* cdsMotivoDevNMLOTENVITOLSEG = nullptr;
    TClientDataSet* cdsLotePed = nullptr;
    TStringField* cdsLotePedCDLOTENVITOL = nullptr;
    TStringField* cdsLotePedNMLOTENVITOL = nullptr;
    TDataSource* dtsLotePed = nullptr;

    // Creation, activation, loading and saving.
    void FormCreate(TObject* Sender) override;
    void FormActivate(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action) override;
    void sbtVerificarClick(TObject* Sender) override;
    void NetMotivoDevBeforeConnect(TObject* Sender);
    void cdsMotivoDevNewRecord(TDataSet* DataSet);
    void cdsMotivoDevAfterPost(TDataSet* DataSet);
    void cdsMotivoDevAfterDelete(TDataSet* DataSet);

    // State and commands.
    void dtsPadraoStateChange(TObject* Sender) override;
    void sbtAlterarClick(TObject* Sender) override;
    void sbtImprimirClick(TObject* Sender);

    // Code and description.
    void Vd_Codigo(bool Obrigatorio);
    void Vd_Nome(bool Obrigatorio);
    void dbeCodigoKeyDown(TObject* Sender, Word& Key, TShiftState Shift);
    void dbeCodigoKeyPress(TObject* Sender, Char& Key);
    void dbeCodigoExit(TObject* Sender);

    // Dispatch lots.
    void Vd_LotePri();
    void Vd_LoteSeg();
    void dbeLotePedPriKeyPress(TObject* Sender, Char& Key);
    void dbeLotePedPriExit(TObject* Sender);
    void dbeLotePedSegExit(TObject* Sender);
    void dbeLotePedPriChange(TObject* Sender);
    void dbeLotePedSegChange(TObject* Sender);
    void btpLotePedPriBeforePesq(TObject* Sender, bool& Continua);
    void btpLotePedPriAfterPesq(TObject* Sender);
    void btpLotePedSegAfterPesq(TObject* Sender);

    // Hour limits.
    void Vd_Hora(bool Obrigatorio);
    void Vd_HoraSeg(bool Obrigatorio);
    void dbeHoraLiPriExit(TObject* Sender);
    void dbeHoraLiSegExit(TObject* Sender);

    // Checks before posting.
    void cdsMotivoDevBeforePost(TDataSet* DataSet);

    // Work the server has not accepted.
    void EnviaPendentes() override;
    void DescartaPendentes() override;
    String BancoDoRascunho() const override;

    // The record's history: kept under MOTIVODEV, its fields named and shown as in
    // the conflict dialog (MotivoDevConflito.cpp).
    String TabelaHistorico() const override;
    String RotuloCampo(const String& Campo) const override;
    String TextoCampo(const String& Campo, const String& Valor) const override;

protected:
    void AplicaValores(const QStringList& Campos, const QStringList& Valores) override;

public:
    // "'<hour edit's text>' não é um horário válido."
    String MsgHorarioInvalido(TDBEdit* dbeHora) const;

private:
    // One remote call on NetMotivoDev, as every call site makes it: the wait text
    // from the catalogue, the indicator over the main window, the argument, the
    // call, the result check, the use of the payload, the indicator hidden; then,
    // still under the same guard, what comes after the hide. On any failure the
    // indicator is hidden, the call site's clean-up runs and the same exception
    // goes on.
    struct TChamadaRemota {
        String Metodo;                           // name sent
        String ChaveAviso;                       // catalogue key of the wait text
        int Tipo = 0;                            // kind of wait indicator
        std::function<Variant()> Argumento;      // none when empty; taken once the indicator is up
        bool ChecaResultado = false;             // through CheckResultServ(result, true, 0)
        std::function<void(const Variant&)> Usa; // the payload (or the bare result)
        std::function<void()> Depois;            // after the hide, under the same guard
        std::function<void()> Limpeza;           // on failure, after the hide
    };
    void ChamaServidor(const TChamadaRemota& Chamada);

    void CreateComponents();
    void CriaCamposMotivoDev();
    void CriaCamposLotePed();
    void CriaConsulta();
    void CriaFormulario();
    void CriaLotes();
    void CriaComponentesNaoVisuais();
    void CriaAcompanhamento();

    // Other users' changes, live (MotivoDevLive.cpp).
    void SegueAlteracoes();
    void DeixaDeSeguir();
    void RecebeAlteracoes(const TTableChanges& Alteracoes);
    void AvisaSeEmEdicao(const TTableChanges& Alteracoes);
    bool MesmosValores(const QStringList& Linha, const QStringList& Colunas, const QStringList& Valores) const;
    void AplicaAlteracoes();
    struct TNomesLotes {
        std::map<String, String> PorLote; // the names read, by lot code
        std::exception_ptr Falha;         // the first read that failed
    };
    void CompletaNomesLotes(QStringList& Linha, int LinhaAtual, TNomesLotes& Nomes);
    String NomeLoteLocal(const String& Lote);
    void AcompanhaEstado(); // from the state handler: the notice and what was held
    void MostraAviso(const String& Texto);
    void EscondeAviso();
    int FOuvinte = 0;
    std::map<String, std::optional<QStringList>> FPendentes; // by code; nullopt: deleted
    bool FTabelaInteira = false;                             // the whole table came: what it lacks is gone
    QStringList FOriginalEditado;                            // the record being edited, as it was read

    void AbreConexao();
    void CarregaMotivos(const String& Metodo);
    void EnviaAlteracoes(const std::function<void()>& Limpeza);
    // Changes sent whose answer never came: the server's list is read and compared
    // with them, and the user told whether they were kept. When the list cannot be
    // read, they stay pending and the next save checks them before it sends.
    void GravacaoIncerta(std::vector<TRascunhoRegistro> Enviados);
    void ConfereIncertos();
    // The server's list, read without touching the screen's.
    Variant LeListaDoServidor();
    void TomaListaDoServidor(const Variant& Pacote);
    std::vector<TRascunhoRegistro> FIncertos;
    // A save refused as changed or deleted by another user: the user chooses, the
    // stored version beside what was typed, and the list is the server's again.
    // Recusa: the server's refusal, its sentence shown atop the dialog with who
    // saved the other version and when.
    void ResolveConflito(const Exception& Recusa);
    void BuscaLotes(const std::function<Variant()>& Filtro);

    bool EmEdicao() const;
    // One lot reference of the record (the first or the second): its edits, its
    // fields, and the lot it had before the user's change.
    struct TReferenciaLote {
        TDBEdit* dbeLote;
        TDBEdit* dbeDescLote;
        TDBEdit* dbeHora;
        TField* Codigo;
        TField* Nome;
        TField* Hora;
        String& Anterior;
    };
    TReferenciaLote LotePri();
    TReferenciaLote LoteSeg();
    void VerificaLote(const TReferenciaLote& Lote);
    void VerificaHora(const TReferenciaLote& Lote, bool Obrigatorio);
    void LimpaHoraLote(const TReferenciaLote& Lote);
    // Writes the lot the reference now has.
    void GravaLote(const TReferenciaLote& Lote, const String& Codigo);
    std::vector<TField*> PreencheNulos();
    void DesfazPreenchimento(const std::vector<TField*>& Preenchidos);

    // True while the screen itself writes a lot code (the fill, the code brought to
    // width 10, the lot found or picked): its own step decides what that clears, so
    // the lot edit's change handler leaves the hour limit and the lot name alone.
    bool FGravandoLote = false;
    struct TGravandoLote {
        bool& Flag;
        bool Was;
        explicit TGravandoLote(bool& flag) : Flag(flag), Was(flag) { Flag = true; }
        ~TGravandoLote() { Flag = Was; }
    };
    // The lot each reference had before the user's change: a lot typed where there
    // was none clears no hour limit.
    String FLoteAnteriorPri;
    String FLoteAnteriorSeg;
};

// The search buttons' picture: two 16 x 16 images side by side (normal, disabled),
// olive as the transparent colour.
TBitmap GlyphPesquisa();

// The module's contract as the screen names it: tables, fields and sizes.
namespace Contrato {
namespace K = Qvr73000;
inline String Nome(std::string_view Texto)
{
    return String::fromLatin1(Texto.data(), static_cast<qsizetype>(Texto.size()));
}
// A field of the record (K::MotivoDev::..., K::Registro::...) and of the lot list (K::Lote::...).
inline const TColumnShape& Campo(int Indice)
{
    return K::kRegistro[static_cast<size_t>(Indice)];
}
inline const TColumnShape& CampoLote(int Indice)
{
    return K::Lote::kColumns[static_cast<size_t>(Indice)];
}
inline String NomeCampo(int Indice)
{
    return Nome(Campo(Indice).Name);
}
inline String Tabela(const TTableShape& T)
{
    return Nome(T.Name);
}
// The uniqueness query's parameter.
inline constexpr const char* kParametroCodigo = "P_CDMOTIVODEV";
} // namespace Contrato

// Module-level state of this unit.
// The screen's caption; the host's menu names the module by it too.
inline constexpr const char* TituloMotivoDev = "Motivo de Devolução de Transferência de Operador Logístico";

extern TfrmMotivoDev* frmMotivoDev; // the screen last created
extern bool boStCriado;             // a screen exists and has not been closed
extern bool boPrimVez;              // the screen's first load is still due

// Opens the maintenance screen: created once, shown without waiting.
void CriaMotivoDev();

} // namespace cli_Qvr73000
