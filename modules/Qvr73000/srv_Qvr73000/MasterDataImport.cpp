/*
 * Turns the data rows of a CSV file into parameters for a table's insert and writes them with
 * their audit rows. Both imports first check each row's format without the database, then, inside
 * one write transaction, check against stored rows and insert. Refusals from both phases gather in
 * one report, and TRowsRefused leaves the transaction when there are any. Reasons may only name
 * lots already stored, so the lots are loaded first.
 */
#include "modules/Qvr73000/srv_Qvr73000/MasterDataImport.h"
#include "appserver/auth/AuditTrail.h"
#include "appserver/ops/CsvFile.h"
#include "appserver/storage/TableSql.h"
#include "modules/Qvr73000/Contract.h"

#include <QSet>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

namespace K = Qvr73000;

// A table's columns with their sizes, as the checks below name them.
std::vector<std::pair<QString, int>> Columns(const TTableShape& table)
{
    std::vector<std::pair<QString, int>> columns;
    for (const TColumnShape& c : table.Columns)
        columns.emplace_back(QString::fromLatin1(c.Name.data(), static_cast<qsizetype>(c.Name.size())), c.Size);
    return columns;
}

std::string CountByKey(const TTableShape& table)
{
    return "SELECT COUNT(*) FROM " + std::string(table.Name) + TableSql::WhereKey(table);
}

const std::string kLotExists = CountByKey(K::kLotEnvItol);
const std::string kReasonExists = CountByKey(K::kMotivoDev);
const std::string kLotInsert = TableSql::Insert(K::kLotEnvItol);
const std::string kReasonInsert = TableSql::Insert(K::kMotivoDev);

// A refusal of the whole file from inside its transaction: rolls it back.
struct TRowsRefused {};

// Who the audit trail says loaded a file: the operator at the server's console.
const TCaller kImporter{QStringLiteral("(importação)"), QString(), TRole::Admin, QStringLiteral("local"), false};

// A loaded row's audit row, in the load's transaction.
void AuditInsert(TStorageSession& session, const TTableShape& table, const QString& code, const TSqlParams& values)
{
    AuditTrail::Record(session, kImporter, table.Name, AuditTrail::KeyText({code}), AuditTrail::TOperation::Insert,
                       std::string(), AuditTrail::RowText(table, values));
}

// Sizes count characters, not UTF-16 units.
int CharCount(const QString& s)
{
    return static_cast<int>(s.toUcs4().size());
}

// A short code gains zeros on the left: "42" at width 10 becomes "0000000042". A longer one is not
// cut but passed on as it is, for Text to refuse by its size.
QString Padded(const QString& code, int width)
{
    const QString t = code.trimmed();
    return t.size() >= width ? t : QString(width - t.size(), u'0') + t;
}

// The comparison ignores letter case and outer blanks. value(0) gives an empty string for a row
// without fields, so no size check is needed.
bool IsHeader(const TCsvRow& row, const QString& firstColumn)
{
    const QString first = row.Fields.value(0).trimmed().toUpper();
    return first == firstColumn || first == QStringLiteral("CODIGO") || first == QStringLiteral("CÓDIGO");
}

// SortByLine reads the number back out of this text, so the part before the colon must keep this
// form.
QString Line(const TCsvRow& row, const QString& why)
{
    return QStringLiteral("linha %1: %2").arg(row.Line).arg(why);
}

// The value for a column, or why it cannot be one.
struct TCheck {
    QVariant Value; // null: NULL
    QString Why;
};

// An empty cell becomes NULL, or a refusal when required. Callers must test Why, not Value, since
// a null Value is also an accepted result.
TCheck Text(const QString& text, const QString& column, int size, bool required)
{
    if (text.isEmpty())
        return {QVariant(), required ? QStringLiteral("%1 é obrigatório").arg(column) : QString()};
    if (CharCount(text) > size)
        return {QVariant(), QStringLiteral("%1 \"%2\" tem %3 caracteres; o máximo é %4")
                                .arg(column, text)
                                .arg(CharCount(text))
                                .arg(size)};
    return {text, {}};
}

// An empty cell counts as N, and a lower-case "s" is stored as "S".
TCheck Flag(const QString& text, const QString& column)
{
    const QString t = text.toUpper();
    if (t.isEmpty() || t == QLatin1String("N"))
        return {QStringLiteral("N"), {}};
    if (t == QLatin1String("S"))
        return {QStringLiteral("S"), {}};
    return {QVariant(), QStringLiteral("%1 deve ser S ou N, não \"%2\"").arg(column, text)};
}

// Colons are dropped first, so "08:30" and "0830" are both stored as "0830". An empty cell gives
// NULL.
TCheck Hour(const QString& text, const QString& column)
{
    QString t = text;
    t.remove(u':');
    if (t.isEmpty())
        return {QVariant(), {}};
    bool digits = t.size() == 4;
    for (const QChar c : t)
        digits = digits && c.isDigit();
    // The digit test has to come before toInt, which returns 0 for text it cannot parse and would
    // let "ab" pass as hour 0. "2400" fails on the hour, "1260" on the minutes.
    if (!digits || t.left(2).toInt() > 23 || t.mid(2).toInt() > 59)
        return {QVariant(),
                QStringLiteral("%1 \"%2\" não é um horário (use HHMM ou HH:MM, de 0000 a 2359)").arg(column, text)};
    return {t, {}};
}

// Only the file's first row can be taken for a header; a later row that looks like one is data.
std::vector<TCsvRow> DataRows(const QString& path, const QString& firstColumn, int& count)
{
    const QVector<TCsvRow> all = ReadCsvFile(path);
    std::vector<TCsvRow> rows;
    for (qsizetype i = 0; i < all.size(); ++i)
        if (i > 0 || !IsHeader(all.at(i), firstColumn))
            rows.push_back(all.at(i));
    count = static_cast<int>(rows.size());
    return rows;
}

// One row ready to write: its parameters, or its refusals.
struct TPrepared {
    // Points into the caller's vector of rows, which must outlive this and stay unchanged.
    const TCsvRow* Row = nullptr;
    TSqlParams Values;
    QString Code;
};

// The refusals in the file's order ("linha N: ...").
void SortByLine(QStringList& refused)
{
    std::stable_sort(refused.begin(), refused.end(), [](const QString& a, const QString& b) {
        return a.section(u':', 0, 0).mid(6).toInt() < b.section(u':', 0, 0).mid(6).toInt();
    });
}

bool Exists(TStorageSession& session, const char* sql, const QString& code)
{
    return session.QueryInteger(sql, {code}, 0) != 0;
}

} // namespace

QString TImportReport::Text(const QString& what, const QString& path) const
{
    if (Ok()) {
        if (Loaded.isEmpty())
            return QStringLiteral("%1: nenhuma linha de dados; nada foi carregado.\n").arg(path);
        return QStringLiteral("%1: %2 %3 carregados (%4).\n")
            .arg(path)
            .arg(Loaded.size())
            .arg(what, Loaded.join(QStringLiteral(", ")));
    }
    QString text =
        QStringLiteral("%1: nada foi carregado; %2 de %3 linhas recusadas:\n").arg(path).arg(Refused.size()).arg(Rows);
    for (const QString& r : Refused)
        text += QStringLiteral("  %1\n").arg(r);
    text += QStringLiteral("Corrija essas linhas e rode o comando de novo: o arquivo é carregado inteiro ou nada.\n");
    return text;
}

TImportReport ImportLots(TStorage& storage, const QString& path)
{
    TImportReport report;
    const auto columns = Columns(K::kLotEnvItol);
    const std::vector<TCsvRow> rows = DataRows(path, columns[0].first, report.Rows);
    std::vector<TPrepared> prepared;
    QStringList refused;
    QSet<QString> seen;
    for (const TCsvRow& row : rows) {
        // A row with only a code is accepted: value(1) then gives an empty string and the name is
        // stored as NULL.
        if (row.Fields.size() > 2) {
            refused << Line(row, QStringLiteral("%1 campos; esperados 2 (código;nome)").arg(row.Fields.size()));
            continue;
        }
        const QString code = Padded(row.Fields.value(0), columns[0].second);
        const TCheck c = Text(code, columns[0].first, columns[0].second, true);
        const TCheck n = Text(row.Fields.value(1), columns[1].first, columns[1].second, false);
        if (!c.Why.isEmpty() || !n.Why.isEmpty()) {
            refused << Line(row, c.Why.isEmpty() ? n.Why : c.Why);
            continue;
        }
        // Compared after padding, so "7" and "0000000007" are the same code. Only accepted rows
        // are remembered, so a refused row does not make a later one a repeat.
        if (seen.contains(code)) {
            refused << Line(row, QStringLiteral("código %1 repetido no arquivo").arg(code));
            continue;
        }
        seen.insert(code);
        prepared.push_back({&row, {c.Value, n.Value}, code});
    }
    try {
        // Runs even when rows were already refused, so the operator learns of format errors and
        // codes already stored in one go.
        storage.Write([&](TStorageSession& session) {
            report.Refused = refused;
            for (const TPrepared& p : prepared)
                if (Exists(session, kLotExists.c_str(), p.Code))
                    report.Refused << Line(*p.Row, QStringLiteral("código %1 já cadastrado").arg(p.Code));
            // All rows are looked up before the first insert, so the report names each clash, not
            // just the first.
            if (!report.Refused.isEmpty())
                throw TRowsRefused{};
            for (const TPrepared& p : prepared) {
                session.Execute(kLotInsert.c_str(), p.Values);
                AuditInsert(session, K::kLotEnvItol, p.Code, p.Values);
            }
        });
    } catch (const TRowsRefused&) {
        // Refusals found in the database were appended after the format ones, so the list is out
        // of file order until sorted.
        SortByLine(report.Refused);
        return report;
    }
    // Filled only after Write has returned: a database failure leaves by exception, with no code
    // reported as loaded.
    for (const TPrepared& p : prepared)
        report.Loaded << p.Code;
    return report;
}

TImportReport ImportReasons(TStorage& storage, const TChangeFeed& feed, const QString& path)
{
    TImportReport report;
    const auto columns = Columns(K::kMotivoDev);
    const std::vector<TCsvRow> rows = DataRows(path, columns[0].first, report.Rows);
    std::vector<TPrepared> prepared;
    QStringList refused;
    QSet<QString> seen;
    for (const TCsvRow& row : rows) {
        // Optional fields must be present too, even if empty, because the code below indexes
        // Fields directly by column position.
        if (row.Fields.size() != static_cast<qsizetype>(columns.size())) {
            refused << Line(row, QStringLiteral("%1 campos; esperados %2 (%3)")
                                     .arg(row.Fields.size())
                                     .arg(columns.size())
                                     .arg(QStringLiteral("código;descrição;senha;ocorrência;pedido;lote 1;lote 2;"
                                                         "hora 1;hora 2")));
            continue;
        }
        QStringList why;
        TSqlParams values;
        // Pushes one value per cell, refused or not, so values[i] stays column i. The row's faults
        // are collected and later joined into a single refusal.
        const auto take = [&](const TCheck& c) {
            if (!c.Why.isEmpty())
                why << c.Why;
            values.push_back(c.Value);
        };
        const QString code = Padded(row.Fields[0], columns[0].second);
        take(Text(code, columns[0].first, columns[0].second, true));
        take(Text(row.Fields[1], columns[1].first, columns[1].second, true));
        for (int i = 2; i <= 4; ++i)
            take(Flag(row.Fields[i], columns[static_cast<std::size_t>(i)].first));
        // An empty lot must not reach Padded, which would turn it into a string of zeros and make
        // an absent lot look like a code.
        for (int i = 5; i <= 6; ++i)
            take(Text(row.Fields[i].isEmpty() ? QString() : Padded(row.Fields[i], columns[5].second),
                      columns[static_cast<std::size_t>(i)].first, columns[static_cast<std::size_t>(i)].second, false));
        for (int i = 7; i <= 8; ++i)
            take(Hour(row.Fields[i], columns[static_cast<std::size_t>(i)].first));
        if (!why.isEmpty()) {
            refused << Line(row, why.join(QStringLiteral("; ")));
            continue;
        }
        if (seen.contains(code)) {
            refused << Line(row, QStringLiteral("código %1 repetido no arquivo").arg(code));
            continue;
        }
        seen.insert(code);
        prepared.push_back({&row, values, code});
    }
    static const QVariant table{
        QByteArray(K::kMotivoDev.Name.data(), static_cast<qsizetype>(K::kMotivoDev.Name.size()))};
    try {
        storage.Write([&](TStorageSession& session) {
            report.Refused = refused;
            for (const TPrepared& p : prepared) {
                if (Exists(session, kReasonExists.c_str(), p.Code))
                    report.Refused << Line(*p.Row, QStringLiteral("código %1 já cadastrado").arg(p.Code));
                for (int i = 5; i <= 6; ++i) {
                    // Positions 5 and 6 are the two optional lots, and a NULL one needs no lookup.
                    // One row can add up to three refusals here: its own code and both lots.
                    const QVariant& lot = p.Values[static_cast<std::size_t>(i)];
                    if (!lot.isNull() && !Exists(session, kLotExists.c_str(), lot.toString()))
                        report.Refused << Line(*p.Row,
                                               QStringLiteral("lote %1 (%2) não cadastrado; carregue os lotes "
                                                              "antes (import-lots)")
                                                   .arg(lot.toString(), columns[static_cast<std::size_t>(i)].first));
                }
            }
            if (!report.Refused.isEmpty())
                throw TRowsRefused{};
            for (const TPrepared& p : prepared) {
                session.Execute(kReasonInsert.c_str(), p.Values);
                AuditInsert(session, K::kMotivoDev, p.Code, p.Values);
                // Recorded through the session that makes the insert, so the feed entry belongs to
                // the same transaction as the row it announces.
                feed.Record(session, table, p.Code);
            }
        });
    } catch (const TRowsRefused&) {
        SortByLine(report.Refused);
        return report;
    }
    for (const TPrepared& p : prepared)
        report.Loaded << p.Code;
    return report;
}
