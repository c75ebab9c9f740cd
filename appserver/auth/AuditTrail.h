#pragma once
// The audit trail: every accepted write of a record leaves a row in AUDITORIA in the
// write's own transaction (so never a change without its row, nor the reverse):
// who (login and name), when (UTC), from which address, the operation, and the
// record's columns before and after as JSON object texts. A record is named by
// its table and its key, a JSON array of the key columns' values in order.
#include "appserver/rpc/Caller.h"
#include "appserver/storage/Storage.h"
#include "platform/codec/TableShape.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <string_view>

namespace AuditTrail {

enum class TOperation { Insert, Update, Delete };

// "Inclusão", "Alteração", "Exclusão".
QString OperationText(TOperation op);
// The key as AUDITORIA keeps it: ["001"].
QString KeyText(const QStringList& key);

// A row's columns as a JSON object text, {"COLUNA":"valor",...} in the table's order:
// values are the statement's parameters (UTF-8 or text; a null is null), the
// table's columns from values[from] on.
std::string RowText(const TTableShape& table, const TSqlParams& values, std::size_t from = 0);

// Held with the write's other statements (ExecuteLater): before/after are JSON
// object texts, empty for none.
void Record(TStorageSession& session, const TCaller& caller, std::string_view table, const QString& key, TOperation op,
            const std::string& before, const std::string& after);

// Who wrote the record last, and when: for a conflict's refusal.
struct TLastWrite {
    QString By; // the full name, else the login
    QString At; // UTC, ISO-8601
};
std::optional<TLastWrite> LastWrite(TStorageSession& session, const QString& table, const QString& key);

// The record's history, newest first, as a packet: QUANDO, LOGIN, NOME, ENDERECO,
// OPERACAO, ANTES, DEPOIS.
QJsonObject History(TStorageSession& session, const QString& table, const QString& key);

} // namespace AuditTrail
