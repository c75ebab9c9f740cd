#pragma once
// A fixture per test: a new server and database, the host's settings pointed at
// them, and helpers to open the maintenance screen as the host does and to act on
// it as the user would.
#include "ScreenHarness.h"
#include "host/screens/DlgConflito.h"

#include "host/app/MainWindow.h"
#include "host/controls/BtnPesquisa.h"
#include "host/controls/ShowAvi.h"
#include "modules/Qvr73000/cli_Qvr73000/MotivoDev.h"
#include "modules/Qvr73000/cli_Qvr73001/RelMotivoDev.h"
#include "platform/app/Application.h"

#include <QApplication>
#include <gtest/gtest.h>

extern "C" void IniProc();

// The tests name the screens' classes, variables and launchers as the screens' code does.
using namespace cli_Qvr73000;
using namespace cli_Qvr73001;

// Readable failure output for the texts compared.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[' << l.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace screentest {

// The name of a control, for comparisons that read well when they fail.
inline std::string NameOf(const TControl* c)
{
    return c ? c->GetName().toStdString() : std::string("(nenhum)");
}
inline std::string FocusName()
{
    return NameOf(FocusedControl());
}

// Texts of the screen's catalogue, as the user reads them.
inline const QString kCodInf = QStringLiteral("Código deve ser informado.");
inline const QString kCodCad = QStringLiteral("Código já cadastrado.");
inline const QString kDescInf = QStringLiteral("Descrição deve ser informada.");
inline const QString kBuscando = QStringLiteral("Buscando dados no servidor...");
inline const QString kLoteNCad = QStringLiteral("Lote não cadastrado.");
inline const QString kHoraInf = QStringLiteral("Horário limite deve ser informado.");
inline const QString kValInv = QStringLiteral("Valor inválido. Horário limite deve estar no formato HH:MM.");
inline const QString kLoteInf = QStringLiteral("Lote de envio do pedido deve ser informado.");
inline QString HorInv(const QString& hour)
{
    return QStringLiteral("'%1' não é um horário válido.").arg(hour);
}

// Demo lots of the server (--demo-data).
inline const QString kLote1 = QStringLiteral("0000000001");
inline const QString kLote1Nome = QStringLiteral("Lote manhã");
inline const QString kLote2 = QStringLiteral("0000000002");
inline const QString kLote2Nome = QStringLiteral("Lote tarde");
inline const QString kLote3 = QStringLiteral("0000000003");
inline const QString kLote3Nome = QStringLiteral("Lote noite");

// A row of MOTIVODEV's own nine columns.
inline TRow Motivo(const QString& code, const QString& name, const QString& lotPri = QStringLiteral(" "),
                   const QString& horaPri = QStringLiteral(" "), const QString& lotSeg = QStringLiteral(" "),
                   const QString& horaSeg = QStringLiteral(" "))
{
    return {code,    name,   QStringLiteral("N"), QStringLiteral("N"), QStringLiteral("N"), lotPri, lotSeg,
            horaPri, horaSeg};
}

class ScreenTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(H.Start()) << H.LastError().toStdString();
        Screen->SetTestSize(1024, 768);
        // A modal window that a test did not expect is closed, never left waiting.
        Application->SetModalHook([this](TForm* form) {
            ++ModalCount;
            if (ModalHook)
                ModalHook(form);
            if (TApplication::FormAlive(form) && form->GetModal())
                form->Close();
        });
        // A save over another user's change: the choice asked is recorded and answered.
        DefineRespostaConflito([this](const TConflito& conflito) {
            Conflicts.push_back(conflito);
            return ConflictChoice;
        });
    }

    void TearDown() override
    {
        CloseScreen();
        Application->SetModalHook(nullptr);
        DefineRespostaConflito(nullptr);
        Screen->SetTestSize(0, 0);
    }

    // IniProc as the host calls it; waits for the first load unless told not to.
    TfrmMotivoDev* Open(bool waitForLoad = true)
    {
        ScreenHarness::ActivateMainWindow();
        IniProc();
        if (waitForLoad) {
            EXPECT_TRUE(WaitUntil([] { return !boPrimVez; })) << "the first load did not happen";
        }
        Pump();
        return frmMotivoDev;
    }

    // Closes the screen as the user does, discarding whatever is pending.
    void CloseScreen()
    {
        if (!boStCriado || !frmMotivoDev)
            return;
        H.SetAnswer(mrYes);
        H.SetChoiceAnswer(mrNo);
        TfrmMotivoDev* f = frmMotivoDev;
        f->Close();
        WaitUntil([f] { return !TApplication::FormAlive(f); });
    }

    // What the user was shown, for failure output.
    std::string Said() const { return H.MessageTexts().join(QStringLiteral(" | ")).toStdString(); }

    TClientDataSet* Cds() const { return frmMotivoDev->cdsMotivoDev; }
    TDataSetState State() const { return Cds()->GetState(); }
    String FieldText(const char* name) const { return Cds()->FieldByName(QString::fromLatin1(name))->GetAsString(); }
    bool FieldNull(const char* name) const { return Cds()->FieldByName(QString::fromLatin1(name))->GetIsNull(); }
    void SetField(const char* name, const QString& text)
    {
        Cds()->FieldByName(QString::fromLatin1(name))->SetAsString(text);
    }

    // Codes of the records the screen holds, in list order.
    QStringList ListCodes() const
    {
        QStringList codes;
        TClientDataSet* cds = Cds();
        for (int row = 0; row < cds->GetRecordCount(); ++row)
            codes << cds->GetRowText(row, 0);
        return codes;
    }
    QStringList SortedListCodes() const
    {
        QStringList codes = ListCodes();
        codes.sort();
        return codes;
    }
    static QStringList Codes(const QList<TRow>& rows)
    {
        QStringList codes;
        for (const TRow& r : rows)
            codes << r.value(0);
        return codes;
    }

    // Moves to the record whose code is given.
    void GoTo(const QString& code)
    {
        const int row = static_cast<int>(ListCodes().indexOf(code));
        ASSERT_GE(row, 0) << code.toStdString();
        Cds()->SetRecNo(row + 1);
    }

    // The base screen's commands, pressed with the mouse.
    void Press(TControl* button)
    {
        ClickOn(button);
        Pump();
    }
    void Incluir() { Press(frmMotivoDev->sbtIncluir); }
    void Alterar() { Press(frmMotivoDev->sbtAlterar); }
    void Gravar() { Press(frmMotivoDev->sbtGravar); }
    // Esc, the cancel command's key (the button itself is pressed in its own test),
    // with the question it asks after typing answered "Sim" and forgotten.
    void Cancelar()
    {
        const size_t shown = H.Messages().size();
        const int answer = H.Answer();
        H.SetAnswer(mrYes);
        for (int i = 0; i < 3 && (State() == dsEdit || State() == dsInsert); ++i) {
            if (TControl* c = FocusedControl())
                PressKey(c, Qt::Key_Escape);
            else
                Press(frmMotivoDev->sbtCancelar);
            Pump();
        }
        H.SetAnswer(answer);
        H.ForgetQuestionsAfter(shown);
    }
    void Excluir() { Press(frmMotivoDev->sbtExcluir); }
    void Verificar() { Press(frmMotivoDev->sbtVerificar); }

    // Clicks into an edit (a real focus change, running the exit of the control
    // that had the focus) and types.
    void TypeInto(TControl* edit, const QString& text)
    {
        ClickOn(edit);
        TypeText(edit, text);
    }

    // A new reason typed as the user does: insert, code, description, save.
    void InsereMotivo(const QString& typedCode, const QString& description)
    {
        Incluir();
        TypeInto(frmMotivoDev->dbeCodigo, typedCode);
        TypeInto(frmMotivoDev->dbeDescricao, description);
        Gravar();
    }
    // Appends to the description of the current reason and saves.
    void AlteraDescricao(const QString& more)
    {
        Alterar();
        ClickOn(frmMotivoDev->dbeDescricao);
        PressKey(frmMotivoDev->dbeDescricao, Qt::Key_End);
        TypeText(frmMotivoDev->dbeDescricao, more);
        Gravar();
    }

    // Another child window of the main window, to take the activation away.
    void ActivateOtherWindow()
    {
        if (!FOther) {
            Application->CreateForm(FOther);
            FOther->SetFormStyle(fsMDIChild);
            FOther->SetCaption(QStringLiteral("Outra janela"));
            FOther->SetBounds(10, 10, 200, 120);
        }
        FOther->Show();
        WaitUntil([] { return ScreenHarness::MainWindow()->GetActiveMDIChild() == FOther; }, 2000);
    }
    void ActivateScreen()
    {
        frmMotivoDev->Show();
        WaitUntil([] { return ScreenHarness::MainWindow()->GetActiveMDIChild() == frmMotivoDev; }, 2000);
        Pump();
    }

    ScreenHarness H;
    std::function<void(TForm*)> ModalHook;
    int ModalCount = 0;
    std::vector<TConflito> Conflicts;                           // the conflict dialogs asked
    TEscolhaConflito ConflictChoice = TEscolhaConflito::Voltar; // and the answer given

private:
    static inline TForm* FOther = nullptr; // one for the whole run
};

} // namespace screentest
