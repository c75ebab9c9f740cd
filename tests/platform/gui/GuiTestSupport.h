/*
 * Gives widget tests a real form with live controls over a small string dataset. Packet encodes
 * rows into the value a client dataset loads, and TGuiFixture puts three designed fields, a data
 * source and the form around it in SetUp. Derived fixtures add their controls next and then call
 * ShowForm, since keys and focus need an active window. TMessageLog stands apart: while it lives,
 * it takes the place of the application's message display.
 */
#pragma once
// Shared pieces of the widget tests: a recording message sink, a small dataset
// with designed fields, and a shown form to put controls on.
#include "platform/app/Application.h"
#include "platform/codec/Packet.h"
#include "platform/data/DataSet.h"
#include "platform/dbctrls/DBCtrls.h"
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

// GoogleTest finds this through argument-dependent lookup, QString being in the global namespace,
// so a failed comparison prints the text itself.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

// Records every message the application shows; answers with Answer.
struct TMessageLog {
    std::vector<TMessageRequest> Shown;
    int Answer = mrOk;
    TMessageLog()
    {
        // The sink holds this object's address, so a log has to stay where it was built; the
        // destructor clears the sink before that address goes stale.
        Application->SetMessageSink([this](const TMessageRequest& r) {
            Shown.push_back(r);
            return Answer;
        });
    }
    ~TMessageLog() { Application->SetMessageSink(nullptr); }
    QStringList Texts() const
    {
        QStringList out;
        for (const auto& m : Shown)
            out << m.Text;
        return out;
    }
};

inline Variant Packet(const std::vector<std::pair<QString, int>>& fields, const std::vector<QStringList>& rows)
{
    TDataPacket p;
    for (const auto& [name, size] : fields)
        p.Fields.append(TPacketField{name, TPacketType::String, size});
    for (const QStringList& r : rows) {
        TPacketRow row;
        // An empty string becomes a null Variant, not empty text: the fixture's second row has ""
        // for HORA and so loads with no value there.
        for (const QString& v : r)
            row.append(v.isEmpty() ? Variant() : Variant(v));
        p.Rows.append(row);
    }
    return QVariant::fromValue(PacketCodec::EncodePacket(p));
}

// A form shown and active, with a dataset of three designed fields:
// CODIGO (10), HORA (4, mask "99:99;0; ") and FLAG (1).
class TGuiFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Form = new TForm(Application);
        Form->SetBounds(10, 10, 500, 300);
        Data = new TClientDataSet(Form);
        Codigo = AddField(QStringLiteral("CODIGO"), 10);
        Hora = AddField(QStringLiteral("HORA"), 4);
        Hora->SetEditMask(QStringLiteral("99:99;0; "));
        Flag = AddField(QStringLiteral("FLAG"), 1);
        Data->SetData(
            Packet({{"CODIGO", 10}, {"HORA", 4}, {"FLAG", 1}}, {{"0000000001", "0830", "S"}, {"0000000002", "", "N"}}));
        Source = new TDataSource(Form);
        Source->SetDataSet(Data);
    }

    void TearDown() override
    {
        delete Form;
        Application->ProcessMessages();
    }

    TField* AddField(const QString& name, int size)
    {
        auto* f = new TStringField(Data);
        f->SetFieldName(name);
        f->SetSize(size);
        f->SetDataSet(Data);
        return f;
    }

    TDBEdit* AddEdit(TField* field, int top)
    {
        auto* e = new TDBEdit(Form);
        e->SetParent(Form);
        e->SetBounds(10, top, 120, 21);
        e->SetDataSource(Source);
        e->SetDataField(field->GetFieldName());
        return e;
    }

    void ShowForm()
    {
        Form->Show();
        // A fatal assertion returns only from this helper; the calling SetUp or test runs on.
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form->Window()));
    }

    static QLineEdit* LineEdit(TControl* c) { return static_cast<QLineEdit*>(c->Widget()); }

    // Focus the control as the test's starting point, without any exit rule.
    static void Focus(TControl* c)
    {
        c->Widget()->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(c->Focused());
    }

    TForm* Form = nullptr;
    TClientDataSet* Data = nullptr;
    TDataSource* Source = nullptr;
    TField* Codigo = nullptr;
    TField* Hora = nullptr;
    TField* Flag = nullptr;
};
