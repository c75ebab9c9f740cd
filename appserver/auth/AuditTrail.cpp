/*
 * Writes audit rows and reads them back by table and key. A writer turns the key and the row's
 * columns into JSON text with KeyText and RowText and hands both to Record; LastWrite and History
 * later look for the same table name and key text. All database work goes through the caller's
 * session, so the caller decides the transaction.
 */
#include "appserver/auth/AuditTrail.h"
#include "appserver/auth/UtcTime.h"
#include "appserver/rpc/AnswerText.h"
#include "platform/codec/Packet.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <array>

namespace AuditTrail {

namespace {

struct TField {
    const char* Name;
    int Size;
};
// The history packet's fields, in order.
constexpr std::array<TField, 7> kFields{{{"QUANDO", 20},
                                         {"LOGIN", 64},
                                         {"NOME", 100},
                                         {"ENDERECO", 64},
                                         {"OPERACAO", 10},
                                         {"ANTES", 8000},
                                         {"DEPOIS", 8000}}};

} // namespace

// Delete breaks out to the last return, which gives the function a result on every path, even for
// a value outside the enum.
QString OperationText(TOperation op)
{
    switch (op) {
    case TOperation::Insert: return QStringLiteral("Inclusão");
    case TOperation::Update: return QStringLiteral("Alteração");
    case TOperation::Delete: break;
    }
    return QStringLiteral("Exclusão");
}

// The compact form is part of the stored key: queries compare it for equality, so other spacing
// would no longer find the rows already written.
QString KeyText(const QStringList& key)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(key)).toJson(QJsonDocument::Compact));
}

std::string RowText(const TTableShape& table, const TSqlParams& values, std::size_t from)
{
    std::string text = "{";
    // Stops at the shorter of the two lists. With columns CODIGO and NOME, values [7, "001", null]
    // and from = 1, the text is {"CODIGO":"001","NOME":null}; if values ended after "001", NOME
    // would be left out.
    for (std::size_t i = 0; i < table.Columns.size() && from + i < values.size(); ++i) {
        if (i)
            text += ',';
        AppendJsonString(text, table.Columns[i].Name);
        text += ':';
        const QVariant& v = values[from + i];
        if (v.isNull()) {
            text += "null";
            continue;
        }
        // A byte array is taken as UTF-8 already and passes unchanged; other types go through
        // their text form, so a number is written as a quoted string.
        const QByteArray utf8 = v.typeId() == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8();
        AppendJsonString(text, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    }
    return text + '}';
}

void Record(TStorageSession& session, const TCaller& caller, std::string_view table, const QString& key, TOperation op,
            const std::string& before, const std::string& after)
{
    session.ExecuteLater("INSERT INTO AUDITORIA (QUANDO, LOGIN, NOME, ENDERECO, OPERACAO, TABELA, CHAVE, ANTES, "
                         "DEPOIS) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         {UtcTime::Iso(UtcTime::Now()), caller.Login, caller.Name, caller.Address, OperationText(op),
                          QByteArray(table.data(), static_cast<qsizetype>(table.size())), key,
                          QByteArray::fromStdString(before), QByteArray::fromStdString(after)});
}

std::optional<TLastWrite> LastWrite(TStorageSession& session, const QString& table, const QString& key)
{
    std::optional<TLastWrite> last;
    // Ordered by ID because two writes may carry the same QUANDO. Without a matching row the
    // callback does not run and the result stays empty.
    session.Query("SELECT LOGIN, NOME, QUANDO FROM AUDITORIA WHERE TABELA = ? AND CHAVE = ? ORDER BY ID DESC LIMIT 1",
                  {table, key}, [&](const TSqlRow& r) {
                      const QString name = r.Text(1);
                      last = TLastWrite{name.isEmpty() ? r.Text(0) : name, r.Text(2)};
                  });
    return last;
}

QJsonObject History(TStorageSession& session, const QString& table, const QString& key)
{
    // This packet gets fields but no rows: it is encoded just for its field descriptions, and the
    // rows are built by hand below.
    TDataPacket shape;
    for (const TField& f : kFields)
        shape.Fields.append(TPacketField{QString::fromLatin1(f.Name), TPacketType::String, f.Size});
    QJsonArray rows;
    session.Query("SELECT QUANDO, LOGIN, NOME, ENDERECO, OPERACAO, ANTES, DEPOIS FROM AUDITORIA "
                  "WHERE TABELA = ? AND CHAVE = ? ORDER BY ID DESC",
                  {table, key}, [&](const TSqlRow& r) {
                      QJsonArray row;
                      // Columns are copied by position, so the SELECT list and kFields must keep
                      // the same order and length.
                      for (int i = 0; i < static_cast<int>(kFields.size()); ++i)
                          row.append(r.Text(i));
                      rows.append(row);
                  });
    return QJsonObject{{QStringLiteral("fields"), PacketCodec::EncodePacket(shape).value(QStringLiteral("fields"))},
                       {QStringLiteral("rows"), rows}};
}

} // namespace AuditTrail
