#include "srv_Qvr73000/rdmMotivoDev.h"
#include "appserver/CallContext.h"
#include "appserver/CallOutcome.h"
#include "appserver/ServerMetrics.h"
#include "platform/codec/Packet.h"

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

struct TFieldDef {
    const char* Name;
    int Size;
};

// The record as the screen's dataset holds it. The first nine are MOTIVODEV's own
// columns; the last two are the lot names, read from LOTENVITOL and never written.
constexpr std::array<TFieldDef, 11> kMotivoFields{{{"CDMOTIVODEV", 10},
                                                   {"NMMOTIVODEV", 150},
                                                   {"IDSENHAAUTDEV", 1},
                                                   {"IDGERAOCORATE", 1},
                                                   {"IDGERAPEDOL", 1},
                                                   {"CDLOTEENVPEDPRI", 10},
                                                   {"CDLOTEENVPEDSEG", 10},
                                                   {"DSHORALIMPRI", 4},
                                                   {"DSHORALIMSEG", 4},
                                                   {"NMLOTENVITOLPRI", 30},
                                                   {"NMLOTENVITOLSEG", 30}}};
constexpr int kOwnColumns = 9;

constexpr std::array<TFieldDef, 2> kLoteFields{{{"CDLOTENVITOL", 10}, {"NMLOTENVITOL", 30}}};

const char* const kMotivoTable = "MOTIVODEV";

const QString kConflict = QStringLiteral("O registro foi alterado ou excluído por outro usuário.");
const QString kDuplicate = QStringLiteral("Código já cadastrado.");

template <std::size_t N>
QJsonArray FieldsJson(const std::array<TFieldDef, N>& defs)
{
    TDataPacket shape;
    for (const auto& d : defs)
        shape.Fields.append(TPacketField{QString::fromLatin1(d.Name), TPacketType::String, d.Size});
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

QJsonObject Failure(const QString& message)
{
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("message"), message}};
}

// A storage fault as the envelope tells it: a broken key is a code already
// there; a commit of unknown outcome says so, for the screen to reload the list
// rather than take the save as refused.
QJsonObject StorageFailure(const TStorageError& e)
{
    CallOutcome::NoteStorageFault(e.Fault());
    if (e.Constraint())
        return Failure(kDuplicate);
    QJsonObject envelope = Failure(e.Message());
    if (e.Fault() == TStorageFault::OutcomeUnknown)
        envelope.insert(QStringLiteral("unknown"), true);
    return envelope;
}

// A failure the user is told about through the result envelope.
struct TRefused {
    QString Message;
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
};

std::vector<TBoundChange> BindChanges(const TDelta& delta)
{
    std::vector<TBoundChange> bound;
    bound.reserve(static_cast<std::size_t>(delta.Changes.size()));
    for (const auto& change : delta.Changes) {
        TBoundChange b{change.Op, {}, {}, {}};
        switch (change.Op) {
        case TChangeOp::Insert:
            b.Values = OwnValues(change.New);
            b.Key = b.Values[0];
            break;
        case TChangeOp::Update: {
            b.Values = OwnValues(change.New);
            const TSqlParams old = OwnValues(change.Old);
            b.Key = old[0];
            if (change.New.at(0).toString() != change.Old.at(0).toString())
                b.NewKey = b.Values[0];
            b.Values.insert(b.Values.end(), old.begin(), old.end());
            break;
        }
        case TChangeOp::Delete:
            b.Values = OwnValues(change.Old);
            b.Key = b.Values[0];
            break;
        }
        bound.push_back(std::move(b));
    }
    return bound;
}

void CheckRowShape(const TPacketRow& row)
{
    if (row.size() != static_cast<int>(kMotivoFields.size()))
        throw TRpcError(RpcCode::InvalidParams,
                        QStringLiteral("Alteração inválida: cada registro deve ter %1 valores.")
                            .arg(kMotivoFields.size()));
    for (int i = 0; i < row.size(); ++i) {
        const Variant& v = row.at(i);
        if (!VarIsNull(v) && v.typeId() != QMetaType::QString)
            throw TRpcError(RpcCode::InvalidParams,
                            QStringLiteral("Alteração inválida: valor do campo %1 deve ser texto ou nulo.")
                                .arg(QLatin1String(kMotivoFields[i].Name)));
    }
}

void CheckNewValues(const TPacketRow& row)
{
    if (VarIsNull(row.at(0)) || row.at(0).toString().isEmpty())
        throw TRefused{QStringLiteral("O campo CDMOTIVODEV é obrigatório.")};
    for (int i = 0; i < kOwnColumns; ++i) {
        if (VarIsNull(row.at(i)))
            continue;
        if (CharCount(row.at(i).toString()) > kMotivoFields[i].Size)
            throw TRefused{QStringLiteral("Valor muito longo para o campo %1 (máximo %2 caracteres).")
                               .arg(QLatin1String(kMotivoFields[i].Name))
                               .arg(kMotivoFields[i].Size)};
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
        sameFields = delta.Fields.at(i).Name == QLatin1String(kMotivoFields[i].Name);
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

// Where a reason's row holds the codes of its first and second lots.
constexpr int kLotPriColumn = 5;
constexpr int kLotSegColumn = 6;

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
            FText += ",\"type\":\"string\"}";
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
        for (const int lotColumn : {kLotPriColumn, kLotSegColumn}) {
            const std::string_view code = cells[static_cast<std::size_t>(lotColumn)];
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

const char* const kInsertSql =
    "INSERT INTO MOTIVODEV (CDMOTIVODEV, NMMOTIVODEV, IDSENHAAUTDEV, IDGERAOCORATE, IDGERAPEDOL,"
    " CDLOTEENVPEDPRI, CDLOTEENVPEDSEG, DSHORALIMPRI, DSHORALIMSEG) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The row is matched on every original column, nulls included, so a record that
// someone else changed or removed in the meantime is never overwritten.
#define QVR_MATCH_OWN                                                                                              \
    " WHERE CDMOTIVODEV = ? AND NMMOTIVODEV IS NOT DISTINCT FROM ? AND IDSENHAAUTDEV IS NOT DISTINCT FROM ?"        \
    " AND IDGERAOCORATE IS NOT DISTINCT FROM ? AND IDGERAPEDOL IS NOT DISTINCT FROM ?"                              \
    " AND CDLOTEENVPEDPRI IS NOT DISTINCT FROM ? AND CDLOTEENVPEDSEG IS NOT DISTINCT FROM ?"                        \
    " AND DSHORALIMPRI IS NOT DISTINCT FROM ? AND DSHORALIMSEG IS NOT DISTINCT FROM ?"

const char* const kUpdateSql =
    "UPDATE MOTIVODEV SET CDMOTIVODEV = ?, NMMOTIVODEV = ?, IDSENHAAUTDEV = ?, IDGERAOCORATE = ?,"
    " IDGERAPEDOL = ?, CDLOTEENVPEDPRI = ?, CDLOTEENVPEDSEG = ?, DSHORALIMPRI = ?, DSHORALIMSEG = ?" QVR_MATCH_OWN;

const char* const kDeleteSql = "DELETE FROM MOTIVODEV" QVR_MATCH_OWN;

#undef QVR_MATCH_OWN

} // namespace

TrdmMotivoDev::TrdmMotivoDev(TStorage& storage, const TChangeFeed& feed, const TCacheService* cache)
    : TRemoteModule(QStringLiteral("Qvr73000.rdmMotivoDev")), FStorage(storage), FFeed(feed), FCache(cache)
{
    AddMethod(QStringLiteral("GetMotivoDev"), 0, [this](const QJsonArray&) { return GetMotivoDev(); });
    AddMethod(QStringLiteral("SetMotivoDev"), 1, [this](const QJsonArray& p) { return SetMotivoDev(p); });
    AddMethod(QStringLiteral("GetLotePed"), 1, [this](const QJsonArray& p) { return GetLotePed(p); });
}

void TrdmMotivoDev::EnsureSchema(TStorageSession& session)
{
    session.ExecuteScript("CREATE TABLE IF NOT EXISTS LOTENVITOL ("
                          "  CDLOTENVITOL TEXT NOT NULL PRIMARY KEY,"
                          "  NMLOTENVITOL TEXT);"
                          "CREATE TABLE IF NOT EXISTS MOTIVODEV ("
                          "  CDMOTIVODEV TEXT NOT NULL PRIMARY KEY,"
                          "  NMMOTIVODEV TEXT,"
                          "  IDSENHAAUTDEV TEXT,"
                          "  IDGERAOCORATE TEXT,"
                          "  IDGERAPEDOL TEXT,"
                          "  CDLOTEENVPEDPRI TEXT,"
                          "  CDLOTEENVPEDSEG TEXT,"
                          "  DSHORALIMPRI TEXT,"
                          "  DSHORALIMSEG TEXT);");
}

void TrdmMotivoDev::FillDemoLots(TStorageSession& session)
{
    TTransaction tx(session, TTransaction::Write);
    if (session.QueryInteger("SELECT COUNT(*) FROM LOTENVITOL", {}, 0) == 0) {
        const std::array<std::pair<const char*, const char*>, 5> lots{{{"0000000001", "Lote manhã"},
                                                                       {"0000000002", "Lote tarde"},
                                                                       {"0000000003", "Lote noite"},
                                                                       {"0000000004", "Lote sábado"},
                                                                       {"0000000005", "Lote interior - OL"}}};
        for (const auto& [code, name] : lots)
            session.Execute("INSERT INTO LOTENVITOL (CDLOTENVITOL, NMLOTENVITOL) VALUES (?, ?)",
                            {QString::fromUtf8(code), QString::fromUtf8(name)});
    }
    tx.Commit();
}

TCachedTable TrdmMotivoDev::CachedMotivoDev()
{
    TCachedTable table{QString::fromLatin1(kMotivoTable), {}};
    for (int i = 0; i < kOwnColumns; ++i)
        table.Columns.append({QString::fromLatin1(kMotivoFields[i].Name), kMotivoFields[i].Size});
    return table;
}

std::vector<std::pair<QString, int>> TrdmMotivoDev::ReasonColumns()
{
    std::vector<std::pair<QString, int>> columns;
    for (int i = 0; i < kOwnColumns; ++i)
        columns.emplace_back(QString::fromLatin1(kMotivoFields[i].Name), kMotivoFields[i].Size);
    return columns;
}

std::vector<std::pair<QString, int>> TrdmMotivoDev::LotColumns()
{
    std::vector<std::pair<QString, int>> columns;
    for (const auto& f : kLoteFields)
        columns.emplace_back(QString::fromLatin1(f.Name), f.Size);
    return columns;
}

TCachedTable TrdmMotivoDev::CachedLotes()
{
    return TCachedTable{QStringLiteral("LOTENVITOL"), {{QStringLiteral("CDLOTENVITOL"), 10}, {QStringLiteral("NMLOTENVITOL"), 30}}, false};
}

TRpcValue TrdmMotivoDev::GetMotivoDev()
{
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
        session->Query("SELECT CDLOTENVITOL, NMLOTENVITOL FROM LOTENVITOL", {}, [&](const TSqlRow& r) {
            lots.emplace(std::string(r.Utf8(0)),
                         r.IsNull(1) ? std::nullopt : std::optional<std::string>(std::string(r.Utf8(1))));
        });
        session->QueryMany("SELECT CDMOTIVODEV, NMMOTIVODEV, IDSENHAAUTDEV, IDGERAOCORATE, IDGERAPEDOL,"
                           " CDLOTEENVPEDPRI, CDLOTEENVPEDSEG, DSHORALIMPRI, DSHORALIMSEG"
                           " FROM MOTIVODEV ORDER BY CDMOTIVODEV",
                           [&](const TSqlRow& r) { list.Add(r, lots); });
        tx.Commit();
    } catch (const TStorageError& e) {
        return StorageFailure(e);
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

TRpcValue TrdmMotivoDev::SetMotivoDev(const QJsonArray& params)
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
        static const QVariant table{QByteArray(kMotivoTable)};
        // A caller holding a local copy gets its changes with the answer, read in
        // the save's own transaction: it needs no call of its own to catch up.
        const TCallContext& call = TCallContext::Current();
        const bool answerCache = FCache && call.WantsCache();
        QByteArray cache;
        // Nothing waits for a statement's answer: the statements are held and go out
        // together where the engine can (PostgreSQL), and a row that did not match
        // refuses the unit once its answer is in.
        const auto matched = [](std::int64_t changed) {
            if (changed == 0)
                throw TRefused{kConflict};
        };
        FStorage.Write([&](TStorageSession& session) {
            for (const auto& change : changes) {
                switch (change.Op) {
                case TChangeOp::Insert:
                    // A code already there breaks the primary key: told as a duplicate below.
                    session.ExecuteLater(kInsertSql, change.Values);
                    break;
                case TChangeOp::Update:
                    session.ExecuteLater(kUpdateSql, change.Values, matched);
                    break;
                case TChangeOp::Delete:
                    session.ExecuteLater(kDeleteSql, change.Values, matched);
                    break;
                }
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
        return Failure(r.Message);
    } catch (const TStorageError& e) {
        // A changed code that collides with another record breaks the primary key.
        return StorageFailure(e);
    }
    return Success(QJsonValue::Null);
}

QJsonValue TrdmMotivoDev::GetLotePed(const QJsonArray& params)
{
    static const QJsonArray fields = FieldsJson(kLoteFields);
    const QString text = ParamText(params, 0, QStringLiteral("GetLotePed"));
    QJsonArray rows;
    auto addRow = [&](const TSqlRow& r) { rows.append(QJsonArray{Cell(r, 0), Cell(r, 1)}); };
    auto session = FStorage.OpenSession();
    if (text == QLatin1String("T"))
        session->Query("SELECT CDLOTENVITOL, NMLOTENVITOL FROM LOTENVITOL ORDER BY CDLOTENVITOL", {}, addRow);
    else
        session->Query("SELECT CDLOTENVITOL, NMLOTENVITOL FROM LOTENVITOL WHERE CDLOTENVITOL = ?", {text}, addRow);
    return Packet(fields, rows);
}
