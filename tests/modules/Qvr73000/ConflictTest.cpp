// A save over another user's change loses nothing: the user is shown what was
// typed beside what is stored and chooses; every choice ends with the server, the
// local copy and the screen's list agreeing.
#include "ScreenFixture.h"

namespace screentest {
namespace {

struct TConflictCase {
    const char* Name;
    bool Deleted; // the other user deleted the record (else changed its description)
    TEscolhaConflito Choice;
};

class ConflictTest : public ScreenTest, public ::testing::WithParamInterface<TConflictCase> {
protected:
    // The screen's records as the server stores them: the nine own columns, by code.
    QList<TRow> ListRows() const
    {
        static const char* own[] = {"CDMOTIVODEV",     "NMMOTIVODEV",  "IDSENHAAUTDEV",
                                    "IDGERAOCORATE",   "IDGERAPEDOL",  "CDLOTEENVPEDPRI",
                                    "CDLOTEENVPEDSEG", "DSHORALIMPRI", "DSHORALIMSEG"};
        QList<TRow> rows;
        for (int r = 0; r < Cds()->GetRecordCount(); ++r) {
            TRow row;
            for (const char* f : own)
                row << Cds()->GetRowText(r, Cds()->FieldByName(QString::fromLatin1(f))->GetIndex());
            rows << row;
        }
        std::sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) { return a.first() < b.first(); });
        return rows;
    }
    void ExpectAllAgree()
    {
        EXPECT_EQ(ListRows(), H.ServerMotivos());
        H.RefreshLocalCache();
        EXPECT_EQ(H.CacheMotivos(), H.ServerMotivos());
    }
};

TEST_P(ConflictTest, NothingTypedIsLostAndEveryChoiceEndsWithServerAndListAgreeing)
{
    const TConflictCase& c = GetParam();
    H.InsertMotivo(Motivo("0000000001", "Avaria"));
    H.InsertMotivo(Motivo("0000000002", "Extravio"));
    Open();
    GoTo("0000000001");
    Alterar();
    ClickOn(frmMotivoDev->dbeDescricao);
    PressKey(frmMotivoDev->dbeDescricao, Qt::Key_End);
    TypeText(frmMotivoDev->dbeDescricao, QStringLiteral(" grave"));
    ASSERT_EQ(frmMotivoDev->dbeDescricao->GetText(), QStringLiteral("Avaria grave")) << Said();

    // Meanwhile, another user.
    const TRow stored = Motivo("0000000001", "Avaria"), theirs = Motivo("0000000001", "Avaria na carga");
    ASSERT_TRUE(c.Deleted ? H.ChangeThroughServer(TChangeOp::Delete, stored, {})
                          : H.ChangeThroughServer(TChangeOp::Update, stored, theirs))
        << H.LastError().toStdString();

    ConflictChoice = c.Choice;
    Gravar();
    const std::vector<TConflito>& asked = Conflicts;

    ASSERT_EQ(asked.size(), 1u) << Said();
    EXPECT_TRUE(H.MessageTexts().isEmpty()) << Said(); // the dialog says it, no message besides
    EXPECT_EQ(asked[0].Excluido, c.Deleted);
    const auto description = std::find_if(asked[0].Campos.begin(), asked[0].Campos.end(), [](const TCampoConflito& f) {
        return f.Rotulo == QStringLiteral("Descrição");
    });
    ASSERT_NE(description, asked[0].Campos.end());
    EXPECT_EQ(description->Meu, QStringLiteral("Avaria grave"));
    EXPECT_EQ(description->Gravado, c.Deleted ? QString() : QStringLiteral("Avaria na carga"));

    const TRow mine = Motivo("0000000001", "Avaria grave");
    switch (c.Choice) {
    case TEscolhaConflito::ManterMeus:
        EXPECT_EQ(State(), dsBrowse) << Said();
        EXPECT_EQ(H.ServerMotivos(), QList<TRow>({mine, Motivo("0000000002", "Extravio")}));
        break;
    case TEscolhaConflito::UsarGravados:
        EXPECT_EQ(State(), dsBrowse);
        EXPECT_EQ(H.ServerMotivos().size(), c.Deleted ? 1 : 2);
        if (!c.Deleted) {
            EXPECT_EQ(FieldText("NMMOTIVODEV"), QStringLiteral("Avaria na carga"));
        }
        break;
    case TEscolhaConflito::Voltar:
        // Still editing what was typed; saved now, the save passes the server's check.
        EXPECT_EQ(State(), c.Deleted ? dsInsert : dsEdit);
        EXPECT_EQ(FieldText("NMMOTIVODEV"), QStringLiteral("Avaria grave"));
        EXPECT_EQ(FieldText("CDMOTIVODEV"), QStringLiteral("0000000001"));
        Gravar();
        EXPECT_EQ(State(), dsBrowse) << Said();
        EXPECT_EQ(H.ServerMotivos(), QList<TRow>({mine, Motivo("0000000002", "Extravio")}));
        break;
    }
    EXPECT_EQ(FieldText("CDMOTIVODEV"), c.Deleted && c.Choice == TEscolhaConflito::UsarGravados
                                            ? QStringLiteral("0000000002")
                                            : QStringLiteral("0000000001"));
    EXPECT_EQ(Cds()->GetChangeCount(), 0);
    ExpectAllAgree();
}

INSTANTIATE_TEST_SUITE_P(Choices, ConflictTest,
                         ::testing::Values(TConflictCase{"ChangedKeepMine", false, TEscolhaConflito::ManterMeus},
                                           TConflictCase{"ChangedTakeTheirs", false, TEscolhaConflito::UsarGravados},
                                           TConflictCase{"ChangedBackToEditing", false, TEscolhaConflito::Voltar},
                                           TConflictCase{"DeletedInsertAgain", true, TEscolhaConflito::ManterMeus},
                                           TConflictCase{"DeletedTakeTheirs", true, TEscolhaConflito::UsarGravados},
                                           TConflictCase{"DeletedBackToEditing", true, TEscolhaConflito::Voltar}),
                         [](const auto& p) { return std::string(p.param.Name); });

// Another record's change that was waiting for the server (its send failed) is
// not lost with the refused one: once the conflict is settled it comes back, as
// typed, for the user to save.
TEST_F(ScreenTest, AnotherRecordsPendingChangeComesBackAfterAConflict)
{
    H.InsertMotivo(Motivo("0000000001", "Avaria"));
    Open();
    H.StopServer();
    InsereMotivo(QStringLiteral("7"), QStringLiteral("Pendente"));
    ASSERT_EQ(Cds()->GetChangeCount(), 1);
    ASSERT_TRUE(H.RestartServer());
    ASSERT_TRUE(H.ChangeThroughServer(TChangeOp::Update, Motivo("0000000001", "Avaria"),
                                      Motivo("0000000001", "Avaria na carga")));
    H.ClearMessages();
    GoTo("0000000001");
    ConflictChoice = TEscolhaConflito::UsarGravados;
    Alterar();
    ClickOn(frmMotivoDev->dbeDescricao);
    TypeText(frmMotivoDev->dbeDescricao, QStringLiteral("!"));
    Gravar();
    ASSERT_EQ(Conflicts.size(), 1u) << Said();
    Pump();

    EXPECT_EQ(State(), dsInsert) << "the other change is back to be saved";
    EXPECT_EQ(FieldText("CDMOTIVODEV"), QStringLiteral("0000000007"));
    EXPECT_EQ(FieldText("NMMOTIVODEV"), QStringLiteral("Pendente"));
    Gravar();
    EXPECT_EQ(State(), dsBrowse) << Said();
    EXPECT_EQ(Codes(H.ServerMotivos()), (QStringList{"0000000001", "0000000007"}));
}

} // namespace
} // namespace screentest
