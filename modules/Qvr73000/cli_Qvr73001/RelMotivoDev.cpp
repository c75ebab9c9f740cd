/*
 * Defines the printed list of return reasons and the screen that offers it. Creating the form
 * registers a report definition, which carries the function that builds the query and the one that
 * turns each result row into display text. Those two are tied by column position, so a change to
 * the select list must be matched in the row function. The form is opened modally through one
 * entry function, and a flag shared with the close handler decides whether a new form has to be
 * created.
 */
#include "modules/Qvr73000/cli_Qvr73001/RelMotivoDev.h"
#include "host/services/Relatorios.h"
#include "modules/Qvr73000/Contract.h"
#include "platform/app/Application.h"

namespace cli_Qvr73001 {

namespace {

namespace K = Qvr73000;

String Nome(std::string_view Texto)
{
    return String::fromLatin1(Texto.data(), static_cast<qsizetype>(Texto.size()));
}

String Coluna(int Indice)
{
    return Nome(K::MotivoDev::kColumns[static_cast<size_t>(Indice)].Name);
}

// Anything other than S or N is shown as stored, less its outer blanks.
String SimNao(const String& Flag)
{
    const String f = Flag.trimmed();
    return f == "S" ? String("Sim") : f == "N" ? String("Não") : f;
}

// Four characters are taken as hour and minute, so "0830" becomes "08:30"; any other length, such
// as "08:30" itself, passes through unchanged.
String Hora(const String& Gravada)
{
    const String h = Gravada.trimmed();
    return h.size() == 4 ? h.left(2) + ":" + h.mid(2) : h;
}

// Without a code the result is empty even if a name is given; code "12" with name "Norte" gives
// "12 - Norte", and with a blank name just "12".
String Lote(const String& Codigo, const String& Nome)
{
    const String c = Codigo.trimmed();
    const String n = Nome.trimmed();
    if (c.isEmpty())
        return String();
    return n.isEmpty() ? c : c + " - " + n;
}

// Every reason of the local copy by code, its lots' names beside their codes
// (blank where the copy holds no lots).
String SqlRelacao(const std::function<bool(const String&)>& Existe)
{
    const String motivos = Nome(K::kMotivoDev.Name);
    const String lotes = Nome(K::kLotEnvItol.Name);
    const String codigoLote = Nome(K::Lote::kColumns[K::Lote::CDLOTENVITOL].Name);
    const String nomeLote = Nome(K::Lote::kColumns[K::Lote::NMLOTENVITOL].Name);
    const bool comLotes = Existe(lotes);
    String campos;
    for (int i = 0; i < K::Registro::kOwnColumns; ++i)
        campos += (i ? ", m." : "m.") + Coluna(i);
    String sql = "SELECT " + campos;
    String juncoes;
    for (size_t l = 0; l < K::kLotes.size(); ++l) {
        const String apelido = "l" + String::number(l + 1);
        // With no lot table a NULL holds each name's place, so the select list keeps the same
        // number of columns.
        sql += comLotes ? ", " + apelido + "." + nomeLote : String(", NULL");
        // The left join keeps reasons whose lot is blank or unknown. The alias counts from 1, so
        // the first lot reference joins as l1 and the second as l2.
        juncoes += " LEFT JOIN " + lotes + " " + apelido + " ON " + apelido + "." + codigoLote + " = m." +
                   Coluna(K::kLotes[l].Codigo);
    }
    return sql + " FROM " + motivos + " m" + (comLotes ? juncoes : String()) + " ORDER BY m." + Coluna(0);
}

// The statement's values: the reason's own columns, then each lot's name.
QStringList LinhaRelacao(const QStringList& v)
{
    const auto lote = [&v](const K::TLotReference& r) { return Lote(v.value(r.Codigo), v.value(r.Nome)); };
    return {v.value(K::MotivoDev::CDMOTIVODEV).trimmed(),
            v.value(K::MotivoDev::NMMOTIVODEV).trimmed(),
            SimNao(v.value(K::MotivoDev::IDSENHAAUTDEV)),
            SimNao(v.value(K::MotivoDev::IDGERAOCORATE)),
            SimNao(v.value(K::MotivoDev::IDGERAPEDOL)),
            lote(K::kLotePri),
            Hora(v.value(K::kLotePri.Hora)),
            lote(K::kLoteSeg),
            Hora(v.value(K::kLoteSeg.Hora))};
}

} // namespace

void RegistraRelatorios()
{
    TDefinicaoRelatorio relacao;
    relacao.CodRel = Nome(K::kCodigoRelatorio);
    relacao.Titulo = "Relação de motivos de devolução";
    for (const TTableShape* t : K::kTabelasRelatorio)
        relacao.Tabelas << Nome(t->Name);
    relacao.SemDados = "Os motivos de devolução ainda não estão no banco de dados local. "
                       "Conecte-se ao servidor de aplicação e tente novamente.";
    relacao.Leitura = "ler os motivos de devolução";
    // Passed uncalled, because the statement depends on which tables Existe finds.
    relacao.Sql = SqlRelacao;
    // Nine headings, in the same order as the nine values LinhaRelacao returns.
    relacao.Colunas = {"Código", "Descrição", "Exige senha", "Gera ocorrência", "Gera pedido OL",
                       "Lote 1", "Horário 1", "Lote 2",      "Horário 2"};
    relacao.Linha = LinhaRelacao;
    RegistraRelatorio(relacao);
}

TfrmRelMotivoDev* frmRelMotivoDev = nullptr;
bool boIdCriado = false;

void CriaRelMotivoDev()
{
    Screen->SetCursor(crHourGlass);
    if (!boIdCriado) {
        Application->CreateForm(frmRelMotivoDev);
        boIdCriado = true;
    }
    frmRelMotivoDev->ShowModal();
    frmRelMotivoDev->SetWindowState(wsNormal);
    Screen->SetCursor(crDefault);
}

TfrmRelMotivoDev::TfrmRelMotivoDev(TComponent* AOwner) : TfrmDadosGerRel(AOwner)
{
    RegistraRelatorios();
    CreateComponents();
}

// Design values over the base report screen; the report code picks the reports
// the base screen offers when it is created.
void TfrmRelMotivoDev::CreateComponents()
{
    SetName("frmRelMotivoDev");
    SetCaption(TituloRelMotivoDev);
    SetClientWidth(424);
    lblCodTela->SetCaption("Qvr73001");
    grbDadosRel->SetWidth(424);
    bvlSeparator->SetWidth(420);
    panRelat->SetWidth(420);
    cbbReportNames->SetWidth(346);
    panMenu->SetWidth(424);
    lblCodRel->SetCaption(Nome(Qvr73000::kCodigoRelatorio));
    lblCodRel->SetWidth(34);
}

void TfrmRelMotivoDev::FormClose(TObject* Sender, TCloseAction& Action)
{
    // Cleared so that the next CriaRelMotivoDev creates a new form instead of showing this one
    // again.
    boIdCriado = false;
    TfrmDadosGerRel::FormClose(Sender, Action);
}

} // namespace cli_Qvr73001
