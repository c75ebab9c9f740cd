#include "modules/Qvr73000/srv_Qvr73000/rdmMotivoDev.h"
#include "appserver/auth/AuditTrail.h"
#include "appserver/ops/ServerMetrics.h"
#include "appserver/rpc/CallContext.h"
#include "appserver/storage/TableSql.h"
#include "modules/Qvr73000/Contract.h"
#include "platform/codec/Packet.h"
#include "platform/codec/WireCodes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

namespace K = Qvr73000;

// The record as the screen's dataset holds it: MOTIVODEV's own columns, then the
// lot names, read from LOTENVITOL and never written.
constexpr const auto& kMotivoFields = K::kRegistro;
constexpr int kOwnColumns = K::Registro::kOwnColumns;

QString Name(const TColumnShape& c)
{
    return QString::fromLatin1(c.Name.data(), static_cast<qsizetype>(c.Name.size()));
}

const QString kConflict = QString::fromUtf8(WireCodes::kConflictMessage.data(),
                                            static_cast<qsizetype>(WireCodes::kConflictMessage.size()));
const QString kDuplicate = QString::fromUtf8(WireCodes::kDuplicateMessage.data(),
                                             static_cast<qsizetype>(WireCodes::kDuplicateMessage.size()));

template <std::size_t N>
QJsonArray FieldsJson(const std::array<TColumnShape, N>& defs)
{
    TDataPacket shape;
    for (const TColumnShape& d : defs)
        shape.Fields.append(TPacketField{Name(d), d.Type, d.Size});
    return PacketCodec::EncodePacket(shape).value(QStringLiteral("fields")).toArray();
}

QJsonObject Packet(const QJsonArray& fields, const QJsonArray& rows)
{
    return QJsonObject{{QStringLiteral("fields"), fields}, {QStringLiteral("rows"), rows}};
}

QJsonObject Success(const QJsonValue& data)
{
    return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("data"), data}};
}

QJsonObject Failure(const QString& message, TWireCode code)
{
    return QJsonObject{{QStringLiteral("ok"), false},
                       {QStringLiteral("message"), message},
                       {QStringLiteral("code"), QLatin1String(WireCodes::Text(code).data())}};
}

// A storage fault as the envelope tells it: a broken key is a code already
// there; a commit of unknown outcome says so ("unknown" kept for hosts that read
// no code), for the screen to reload the list rather than take the save as refused.
// The call is told of the fault.
QJsonObject StorageFailure(const TStorageError& e, TCallContext& call)
{
    call.NoteStorageFault(e.Fault());
    if (e.Constraint())
        return Failure(kDuplicate, TWireCode::Duplicate);
    QJsonObject envelope = Failure(e.Message(), StorageFaultCode(e.Fault()));
    if (e.Fault() == TStorageFault::OutcomeUnknown)
        envelope.insert(QStringLiteral("unknown"), true);
    return envelope;
}

// A failure the user is told about through the result envelope; a conflict names
// the record's key, whose last writer the envelope then names.
struct TRefused {
    QString Message;
    TWireCode Code;
    QString Key = {};
};

QJsonValue Cell(const TSqlRow& row, int column)
{
    return row.IsNull(column) ? QJsonValue(QJsonValue::Null) : QJsonValue(row.Text(column));
}

// Sizes count characters, not UTF-16 units.
int CharCount(const QString& s)
{
    int n = 0;
    for (int i = 0; i < s.size(); ++i, ++n)
        if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
            ++i;
    return n;
}

// One row of the delta as the nine bound values of MOTIVODEV's own columns, as
// UTF-8 ready to bind: converted by the caller's thread, not the writer's.
TSqlParams OwnValues(const TPacketRow& row)
{
    TSqlParams values;
    values.reserve(2 * kOwnColumns);
    for (int i = 0; i < kOwnColumns; ++i) {
        const Variant& v = row.at(i);
        values.push_back(VarIsNull(v) ? QVariant() : QVariant(v.toString().toUtf8()));
    }
    return values;
}

// One change of the delta with its statement's parameters and the keys it
// touches, all made before the delta is queued for writing.
struct TBoundChange {
    TChangeOp Op;
    TSqlParams Values; // insert: new; update: new then old; delete: old
    QVariant Key;      // the key written (insert), kept (delete) or left (update)
    QVariant NewKey;   // update only, when the code changed
    // The audit row: the record's columns before and after, and its key (the
    // record read: the old one), also the new one when the code changed.
    std::string Before;
    std::string After;
    QString AuditKey;
    QString AuditNewKey;
};

QString KeyText(const QVariant& key)
{
    return AuditTrail::KeyText({QString::fromUtf8(key.toByteArray())});
}

std::vector<TBoundChange> BindChanges(const TDelta& delta)
{
    std::vector<TBoundChange> bound;
    bound.reserve(static_cast<std::size_t>(delta.Changes.size()));
    for (const auto& change : delta.Changes) {
        TBoundChange b{change.Op, {}, {}, {}, {}, {}, {}, {}};
        switch (change.Op) {
        case TChangeOp::Insert:
            b.Values = OwnValues(change.New);
            b.Key = b.Values[0];
            b.After = AuditTrail::RowText(K::kMotivoDev, b.Values);
            break;
        case TChangeOp::Update: {
            b.Values = OwnValues(change.New);
            const TSqlParams old = OwnValues(change.Old);
            b.Key = old[0];
            if (change.New.at(0).toString() != change.Old.at(0).toString())
                b.NewKey = b.Values[0];
            b.After = AuditTrail::RowText(K::kMotivoDev, b.Values);
            b.Before = AuditTrail::RowText(K::kMotivoDev, old);
            b.Values.insert(b.Values.end(), old.begin(), old.end());
            break;
        }
        case TChangeOp::Delete:
            b.Values = OwnValues(change.Old);
            b.Key = b.Values[0];
            b.Before = AuditTrail::RowText(K::kMotivoDev, b.Values);
            break;
        }
        b.AuditKey = KeyText(b.Key);
        if (b.NewKey.isValid())
            b.AuditNewKey = KeyText(b.NewKey);
        bound.push_back(std::move(b));
    }
    return bound;
}

void CheckRowShape(const TPacketRow& row)
{
    if (row.size() != static_cast<int>(kMotivoFields.size()))
        throw TRpcError(
            RpcCode::InvalidParams,
            QStringLiteral("Alteração inválida: cada registro deve ter %1 valores.").arg(kMotivoFields.size()));
    for (int i = 0; i < row.size(); ++i) {
        const Variant& v = row.at(i);
        if (!VarIsNull(v) && v.typeId() != QMetaType::QString)
            throw TRpcError(RpcCode::InvalidParams,
                            QStringLiteral("Alteração inválida: valor do campo %1 deve ser texto ou nulo.")
                                .arg(Name(kMotivoFields[static_cast<std::size_t>(i)])));
    }
}

void CheckNewValues(const TPacketRow& row)
{
    if (VarIsNull(row.at(0)) || row.at(0).toString().isEmpty())
        throw TRefused{QStringLiteral("O campo %1 é obrigatório.").arg(Name(kMotivoFields[0])), TWireCode::Invalid};
    for (int i = 0; i < kOwnColumns; ++i) {
        if (VarIsNull(row.at(i)))
            continue;
        const TColumnShape& column = kMotivoFields[static_cast<std::size_t>(i)];
        if (CharCount(row.at(i).toString()) > column.Size)
            throw TRefused{QStringLiteral("Valor muito longo para o campo %1 (máximo %2 caracteres).")
                               .arg(Name(column))
                               .arg(column.Size),
                           TWireCode::Invalid};
    }
}

TDelta ReadDelta(const QJsonValue& param)
{
    TDelta delta;
    try {
        delta = PacketCodec::DecodeDelta(PacketCodec::ObjectFromVariant(JsonVariant::FromJson(param)));
    } catch (const Exception& e) {
        throw TRpcError(RpcCode::InvalidParams, e.Message());
    }
    bool sameFields = delta.Fields.size() == static_cast<int>(kMotivoFields.size());
    for (int i = 0; sameFields && i < delta.Fields.size(); ++i)
        sameFields = delta.Fields.at(i).Name == Name(kMotivoFields[static_cast<std::size_t>(i)]);
    if (!sameFields)
        throw TRpcError(RpcCode::InvalidParams,
                        QStringLiteral("Alteração inválida: a lista de campos não corresponde ao cadastro de "
                                       "motivos de devolução."));
    for (const auto& change : delta.Changes) {
        if (change.Op != TChangeOp::Insert)
            CheckRowShape(change.Old);
        if (change.Op != TChangeOp::Delete)
            CheckRowShape(change.New);
    }
    return delta;
}

// The lots' names by code, as the database holds them (a null name stays null).
struct TTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using TLotNames = std::unordered_map<std::string, std::optional<std::string>, TTextHash, std::equal_to<>>;

// The envelope of the whole list as JSON text, written straight from the cells'
// UTF-8 as the database returns them (no Qt string or JSON value per cell), with
// room in front for the layers that wrap it. Members come in the order Qt's
// writer puts them (sorted), so the text is the same either way.
class TListWriter {
public:
    // expected: the size of the last list, which the next one seldom outgrows.
    explicit TListWriter(std::size_t expected)
    {
        FText.reserve(std::max<std::size_t>(1 << 20, TAnswerText::kRoom + expected + expected / 16));
        FText.resize(TAnswerText::kRoom);
        FText += "{\"data\":{\"fields\":[";
        for (const auto& d : kMotivoFields) {
            if (&d != kMotivoFields.data())
                FText += ',';
            FText += "{\"name\":";
            AppendJsonString(FText, d.Name);
            FText += ",\"size\":";
            FText += std::to_string(d.Size);
            FText += ",\"type\":";
            AppendJsonString(FText, PacketTypes::Text(d.Type));
            FText += '}';
        }
        FText += "],\"rows\":[";
    }

    // A reason's own columns, then the names of its two lots.
    void Add(const TSqlRow& row, const TLotNames& lots)
    {
        FText += FRows++ ? ",[" : "[";
        std::array<std::string_view, kOwnColumns> cells;
        for (int i = 0; i < kOwnColumns; ++i) {
            if (i)
                FText += ',';
            cells[static_cast<std::size_t>(i)] = row.Utf8(i);
            Text(cells[static_cast<std::size_t>(i)]);
        }
        for (const K::TLotReference& lote : K::kLotes) {
            const std::string_view code = cells[static_cast<std::size_t>(lote.Codigo)];
            const auto lot = code.data() ? lots.find(code) : lots.end();
            const bool named = lot != lots.end() && lot->second;
            FText += ',';
            Text(named ? std::string_view(*lot->second) : std::string_view());
        }
        FText += ']';
    }

    TAnswerText Finish()
    {
        FText += "]},\"ok\":true}";
        return TAnswerText(std::move(FText), TAnswerText::kRoom);
    }

private:
    // A view without data is NULL.
    void Text(std::string_view text)
    {
        if (!text.data())
            FText += "null";
        else
            AppendJsonString(FText, text);
    }

    std::string FText;
    std::size_t FRows = 0;
};

const std::string kInsertSql = TableSql::Insert(K::kMotivoDev);
const std::string kUpdateSql = TableSql::UpdateAllMatch(K::kMotivoDev);
const std::string kDeleteSql = TableSql::DeleteAllMatch(K::kMotivoDev);

QString Text(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

TrdmMotivoDev::TrdmMotivoDev(TStorage& storage, const TChangeFeed& feed, const TCacheService* cache)
    : TRemoteModule(Text(K::kServerName)), FStorage(storage), FFeed(feed), FCache(cache)
{
    AddMethod(Text(K::Method::GetMotivoDev), 0,
              [this](const QJsonArray&, TCallContext& call) { return GetMotivoDev(call); });
    AddMethod(
        Text(K::Method::SetMotivoDev), 1,
        [this](const QJsonArray& p, TCallContext& call) { return SetMotivoDev(p, call); }, TMethodAccess::Write);
    AddMethod(Text(K::Method::GetLotePed), 1, [this](const QJsonArray& p, TCallContext&) { return GetLotePed(p); });
}

void TrdmMotivoDev::EnsureSchema(TStorageSession& session)
{
    for (const TTableShape* table : K::kTables)
        session.ExecuteScript(TableSql::CreateTable(*table).c_str());
}

void TrdmMotivoDev::FillDemoLots(TStorageSession& session)
{
    static const std::string count = "SELECT COUNT(*) FROM " + std::string(K::kLotEnvItol.Name);
    static const std::string insert = TableSql::Insert(K::kLotEnvItol);
    TTransaction tx(session, TTransaction::Write);
    if (session.QueryInteger(count.c_str(), {}, 0) == 0) {
        const std::array<std::pair<const char*, const char*>, 5> lots{{{"0000000001", "Lote manhã"},
                                                                       {"0000000002", "Lote tarde"},
                                                                       {"0000000003", "Lote noite"},
                                                                       {"0000000004", "Lote sábado"},
                                                                       {"0000000005", "Lote interior - OL"}}};
        for (const auto& [code, name] : lots)
            session.Execute(insert.c_str(), {QString::fromUtf8(code), QString::fromUtf8(name)});
    }
    tx.Commit();
}

QVector<TCachedTable> TrdmMotivoDev::CachedTables()
{
    QVector<TCachedTable> tables;
    for (const TTableShape* table : K::kTables)
        if (table->Cached)
            tables.append(TCachedTable::Of(*table));
    return tables;
}

QStringList TrdmMotivoDev::TableNames()
{
    QStringList names;
    for (const TTableShape* table : K::kTables)
        names << Text(table->Name);
    return names;
}

TRpcValue TrdmMotivoDev::GetMotivoDev(TCallContext& call)
{
    static const std::string lotsSql = TableSql::Select(K::kLotEnvItol);
    static const std::string listSql = TableSql::Select(K::kMotivoDev,
                                                        " ORDER BY " + std::string(K::MotivoDev::kColumns[0].Name));
    // Read before the list: a commit that comes while it is built makes the
    // counter move on, so that list is never taken for a newer one.
    const std::int64_t changes = FStorage.ChangeCounter();
    if (changes != 0) {
        std::lock_guard lock(FListMutex);
        if (changes == FListChanges && !FListText.empty()) {
            TServerMetrics::Instance().ListAnsweredAgain();
            return TRpcValue::FromJsonText(TAnswerText::Copy(FListText));
        }
    }
    TListWriter list(FListBytes.load(std::memory_order_relaxed));
    try {
        // The lots are few: their names are looked up here rather than joined to
        // every reason, which costs the database two index searches per row. One
        // snapshot for both reads.
        auto session = FStorage.OpenSession();
        TTransaction tx(*session, TTransaction::Read);
        TLotNames lots;
        session->Query(lotsSql.c_str(), {}, [&](const TSqlRow& r) {
            lots.emplace(std::string(r.Utf8(K::Lote::CDLOTENVITOL)),
                         r.IsNull(K::Lote::NMLOTENVITOL)
                             ? std::nullopt
                             : std::optional<std::string>(std::string(r.Utf8(K::Lote::NMLOTENVITOL))));
        });
        session->QueryMany(listSql.c_str(), [&](const TSqlRow& r) { list.Add(r, lots); });
        tx.Commit();
    } catch (const TStorageError& e) {
        return StorageFailure(e, call);
    }
    TAnswerText text = list.Finish();
    FListBytes.store(text.Size(), std::memory_order_relaxed);
    if (changes != 0) {
        std::lock_guard lock(FListMutex);
        FListChanges = changes;
        FListText = text.View();
    }
    return TRpcValue::FromJsonText(std::move(text));
}

TRpcValue TrdmMotivoDev::SetMotivoDev(const QJsonArray& params, TCallContext& call)
{
    // Protocol faults (a delta of another shape) are JSON-RPC errors; everything the
    // user can act on comes back in the envelope.
    const TDelta delta = ReadDelta(params.at(0));
    try {
        for (const auto& change : delta.Changes)
            if (change.Op != TChangeOp::Delete)
                CheckNewValues(change.New);

        // The whole delta is one unit of writing: it may share a commit with other
        // callers' deltas, but it stays or goes on its own.
        const std::vector<TBoundChange> changes = BindChanges(delta);
        static const QVariant table{
            QByteArray(K::kMotivoDev.Name.data(), static_cast<qsizetype>(K::kMotivoDev.Name.size()))};
        // A caller holding a local copy gets its changes with the answer, read in
        // the save's own transaction: it needs no call of its own to catch up.
        const bool answerCache = FCache && call.WantsCache();
        QByteArray cache;
        // Nothing waits for a statement's answer: the statements are held and go out
        // together where the engine can (PostgreSQL), and a row that did not match
        // refuses the unit once its answer is in.
        const auto matched = [](const QString& key) {
            return [key](std::int64_t changed) {
                if (changed == 0)
                    throw TRefused{kConflict, TWireCode::Conflict, key};
            };
        };
        static constexpr std::string_view kAuditTable = K::kMotivoDev.Name;
        FStorage.Write([&](TStorageSession& session) {
            for (const auto& change : changes) {
                switch (change.Op) {
                case TChangeOp::Insert:
                    // A code already there breaks the primary key: told as a duplicate below.
                    session.ExecuteLater(kInsertSql.c_str(), change.Values);
                    break;
                case TChangeOp::Update:
                    session.ExecuteLater(kUpdateSql.c_str(), change.Values, matched(change.AuditKey));
                    break;
                case TChangeOp::Delete:
                    session.ExecuteLater(kDeleteSql.c_str(), change.Values, matched(change.AuditKey));
                    break;
                }
                // Its audit row, in the same transaction: kept or dropped with it.
                const auto op = change.Op == TChangeOp::Insert   ? AuditTrail::TOperation::Insert
                                : change.Op == TChangeOp::Update ? AuditTrail::TOperation::Update
                                                                 : AuditTrail::TOperation::Delete;
                AuditTrail::Record(session, call.Caller, kAuditTable, change.AuditKey, op, change.Before, change.After);
                if (!change.AuditNewKey.isEmpty())
                    AuditTrail::Record(session, call.Caller, kAuditTable, change.AuditNewKey, op, change.Before,
                                       change.After);
                FFeed.Record(session, table, change.Key);
                if (change.NewKey.isValid())
                    FFeed.Record(session, table, change.NewKey);
            }
            if (answerCache)
                cache = FCache->ChangesForSave(session, call.CacheDb, call.CacheVersion);
        });
        if (answerCache) {
            // The envelope as Qt's writer puts it (members sorted), around the
            // changes already written as text.
            return TRpcValue::FromJsonText(QByteArrayLiteral("{\"cache\":") + cache +
                                           QByteArrayLiteral(",\"data\":null,\"ok\":true}"));
        }
    } catch (const TRefused& r) {
        QJsonObject envelope = Failure(r.Message, r.Code);
        if (r.Code == TWireCode::Conflict && !r.Key.isEmpty())
            AddLastWriter(envelope, r.Key);
        return envelope;
    } catch (const TStorageError& e) {
        // A changed code that collides with another record breaks the primary key.
        return StorageFailure(e, call);
    }
    return Success(QJsonValue::Null);
}

void TrdmMotivoDev::AddLastWriter(QJsonObject& envelope, const QString& key)
{
    // Told when known: the refusal stands without it.
    try {
        auto session = FStorage.OpenSession();
        if (const auto last = AuditTrail::LastWrite(*session, Text(K::kMotivoDev.Name), key)) {
            envelope.insert(QStringLiteral("by"), last->By);
            envelope.insert(QStringLiteral("at"), last->At);
        }
    } catch (const TStorageError&) {
    }
}

QJsonValue TrdmMotivoDev::GetLotePed(const QJsonArray& params)
{
    static const QJsonArray fields = FieldsJson(K::Lote::kColumns);
    static const std::string allSql = TableSql::Select(
        K::kLotEnvItol, " ORDER BY " + std::string(K::Lote::kColumns[K::Lote::CDLOTENVITOL].Name));
    static const std::string oneSql = TableSql::Select(K::kLotEnvItol, TableSql::WhereKey(K::kLotEnvItol));
    const QString text = ParamText(params, 0, Text(K::Method::GetLotePed));
    QJsonArray rows;
    auto addRow = [&](const TSqlRow& r) { rows.append(QJsonArray{Cell(r, 0), Cell(r, 1)}); };
    auto session = FStorage.OpenSession();
    if (text == Text(K::kAllLots))
        session->Query(allSql.c_str(), {}, addRow);
    else
        session->Query(oneSql.c_str(), {text}, addRow);
    return Packet(fields, rows);
}
