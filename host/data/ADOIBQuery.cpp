/*
 * Runs a query on a local database connection, copies its rows into memory and serves them through
 * field objects. Changing one of the three SQL texts closes the query and, with FParamCheck on,
 * rebuilds the parameters; Open then picks the text for the connection's kind, turns named
 * placeholders into positional ones, binds, executes and loads the rows. Fields hold no value of
 * their own: Open gives each a column number, and they read the current row through the query. The
 * prepared statement outlives Close, so reopening the same text on the same SQLite file need not
 * prepare it again.
 */
#include "host/data/ADOIBQuery.h"
#include "host/data/FalhaBancoLocal.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>
#include <algorithm>
#include <sqlite3.h>

namespace {

// "A = :ID or B = :ID" becomes "A = ? or B = ?" with Names ID, ID: a repeated name is listed again
// because binding goes by position.
struct TStatement {
    String Text;       // with "?" in place of each ":NAME"
    QStringList Names; // one per "?", in order
};

// A digit cannot start a name, so the colon in "12:30" stays plain text.
bool IsNameStart(QChar c)
{
    return c.isLetter() || c == u'_';
}
bool IsNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// Finds the ":NAME" placeholders outside quotes and comments; "::" is left alone.
TStatement Parse(const String& sql)
{
    TStatement st;
    st.Text.reserve(sql.size());
    const int n = static_cast<int>(sql.size());
    for (int i = 0; i < n;) {
        const QChar c = sql[i];
        if (c == u'\'' || c == u'"') {
            int j = i + 1;
            while (j < n) {
                if (sql[j] == c) {
                    if (j + 1 < n && sql[j + 1] == c) { // doubled quote inside
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // Steps past the closing quote. For an unclosed one j is already n, and the rest of
            // the text is copied as it stands.
            j = std::min(j + 1, n);
            st.Text += sql.mid(i, j - i);
            i = j;
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            int j = static_cast<int>(sql.indexOf(u'\n', i));
            j = j < 0 ? n : j;
            st.Text += sql.mid(i, j - i);
            i = j;
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            int j = static_cast<int>(sql.indexOf(QStringLiteral("*/"), i + 2));
            j = j < 0 ? n : j + 2;
            st.Text += sql.mid(i, j - i);
            i = j;
        } else if (c == u':' && i + 1 < n && sql[i + 1] == u':') {
            // Both colons are taken together; otherwise the second one in "X::TEXT" would start a
            // placeholder named TEXT.
            st.Text += QStringLiteral("::");
            i += 2;
        } else if (c == u':' && i + 1 < n && IsNameStart(sql[i + 1])) {
            int j = i + 1;
            while (j < n && IsNameChar(sql[j]))
                ++j;
            st.Names << sql.mid(i + 1, j - i - 1);
            st.Text += u'?';
            i = j;
        } else {
            st.Text += c;
            ++i;
        }
    }
    return st;
}

// Whether a prepared statement only reads. SQLite says so of the compiled
// statement itself; on other databases only a plain select is taken as a read.
bool OnlyReads(const QSqlQuery& q, TDBKind kind, const String& text)
{
    if (kind == dbkSQLite) {
        // The type name is checked before the cast, since the variant holds a raw pointer. Without
        // a usable handle the first-word test below decides.
        const QVariant handle = q.result() ? q.result()->handle() : QVariant();
        if (qstrcmp(handle.typeName(), "sqlite3_stmt*") == 0)
            if (auto* stmt = *static_cast<sqlite3_stmt* const*>(handle.constData()))
                return sqlite3_stmt_readonly(stmt) != 0;
    }
    // The first word ends at a blank or a parenthesis, so "SELECT(1)" counts as a select, while a
    // text opening with "with" does not.
    const String first = text.trimmed().section(u' ', 0, 0).section(u'(', 0, 0);
    return first.compare(QStringLiteral("select"), Qt::CaseInsensitive) == 0;
}

// Whether a statement kept from an earlier open is still prepared: closing the
// connection (the local copy opens another file) finalizes its statements.
bool StillPrepared(const QSqlQuery& q, TDBKind kind)
{
    // False for the other databases, so Open prepares their statement anew each time.
    if (kind != dbkSQLite || !q.result())
        return false;
    const QVariant handle = q.result()->handle();
    return qstrcmp(handle.typeName(), "sqlite3_stmt*") == 0 && *static_cast<sqlite3_stmt* const*>(handle.constData());
}

[[noreturn]] void Closed()
{
    throw EDatabaseError(QStringLiteral("A consulta está fechada."));
}

} // namespace

// ---------------------------------------------------------------------------

void TParam::SetAsString(const String& text)
{
    // A type already set, as by CreateParam, is kept; only an unknown one becomes ftString.
    FValue = text;
    if (FDataType == ftUnknown)
        FDataType = ftString;
}

TADOIBStringField::~TADOIBStringField()
{
    if (FQuery)
        FQuery->RemoveField(this);
}

void TADOIBStringField::SetDataSet(TADOIBQuery* query)
{
    // Returning here keeps the field from being removed and added again, which would change its
    // place in the query's list.
    if (query == FQuery)
        return;
    if (FQuery)
        FQuery->RemoveField(this);
    FQuery = query;
    if (FQuery)
        FQuery->AddField(this);
}

Variant TADOIBStringField::GetValue() const
{
    if (!FQuery || !FQuery->GetActive())
        Closed();
    return FQuery->ValueAt(FColumn);
}

String TADOIBStringField::GetAsString() const
{
    const Variant v = GetValue();
    return VarIsNull(v) ? String() : v.toString();
}

// ---------------------------------------------------------------------------

TADOIBQuery::TADOIBQuery(TComponent* AOwner) : TComponent(AOwner)
{
    FSQL.OnChange = [this] { TextChanged(); };
    FSQLOracle.OnChange = [this] { TextChanged(); };
    FSQLMSSQL.OnChange = [this] { TextChanged(); };
}

TADOIBQuery::~TADOIBQuery()
{
    // Deletes the dynamic fields while both field lists still exist, since each field's destructor
    // calls RemoveField on this query.
    Close();
    // Design fields may outlive the query (same owner, destroyed later).
    for (TADOIBStringField* f : FFields)
        f->FQuery = nullptr;
}

void TADOIBQuery::SetParamCheck(bool v)
{
    // Turning the check off leaves the present parameters alone; turning it on drops those that
    // none of the texts names.
    FParamCheck = v;
    if (FParamCheck)
        RebuildParams();
}

void TADOIBQuery::TextChanged()
{
    // The loaded rows belong to the old text. The kept statement stays, and Open finds by its key
    // that it no longer fits.
    Close();
    if (FParamCheck)
        RebuildParams();
}

void TADOIBQuery::RebuildParams()
{
    // The parameters of all three texts, SQL's first; a parameter that stays keeps its value.
    QStringList names;
    for (const TStrings* s : {&FSQL, &FSQLOracle, &FSQLMSSQL})
        for (const String& name : Parse(s->Text()).Names)
            if (!names.contains(name, Qt::CaseInsensitive))
                names << name;
    std::vector<std::unique_ptr<TParam>> next;
    for (const String& name : names) {
        // Parameters already moved to the new list leave null pointers behind, hence the test of
        // p.
        auto it = std::find_if(FParams.begin(), FParams.end(), [&](const std::unique_ptr<TParam>& p) {
            return p && p->GetName().compare(name, Qt::CaseInsensitive) == 0;
        });
        next.push_back(it != FParams.end() ? std::move(*it) : std::make_unique<TParam>(name));
    }
    // Kept parameters are the same objects, so pointers to them stay valid; those whose name is
    // gone are destroyed here.
    FParams = std::move(next);
}

TParam* TADOIBQuery::FindParam(const String& name)
{
    for (const auto& p : FParams)
        if (p->GetName().compare(name, Qt::CaseInsensitive) == 0)
            return p.get();
    return nullptr;
}

TParam* TADOIBQuery::ParamByName(const String& name)
{
    if (TParam* p = FindParam(name))
        return p;
    throw EDatabaseError(QStringLiteral("Parâmetro não encontrado: %1").arg(name));
}

TParam* TADOIBQuery::CreateParam(TFieldType type, const String& name, TParamType paramType)
{
    // Names are not checked for duplicates; FindParam returns the first match.
    FParams.push_back(std::make_unique<TParam>(name));
    TParam* p = FParams.back().get();
    p->SetDataType(type);
    p->SetParamType(paramType);
    return p;
}

void TADOIBQuery::Open()
{
    if (FActive)
        return;
    TDBConnection* conn = FADOConnection ? FADOConnection : FDataBase;
    if (!conn)
        throw EDatabaseError(QStringLiteral("Consulta sem conexão com o banco de dados."));
    conn->BeforeRead();
    // The false keeps Qt from opening a closed connection by itself, so that case reaches the
    // error below.
    QSqlDatabase db = QSqlDatabase::database(conn->GetConnectionName(), false);
    if (!db.isValid() || !db.isOpen())
        throw EDatabaseError(QStringLiteral("O banco de dados local não está aberto."));

    const TStrings* text = &FSQL;
    if (conn->GetKind() == dbkOracle && FSQLOracle.Count() > 0)
        text = &FSQLOracle;
    else if (conn->GetKind() == dbkMSSQL && FSQLMSSQL.Count() > 0)
        text = &FSQLMSSQL;
    const String source = text->Text();
    // The database name is part of the key because the same connection may come to open another
    // file, where the old statement must not be reused.
    const String key = conn->GetConnectionName() + u'\n' + db.databaseName() + u'\n' + source;
    if (!FStatement || key != FStatementKey || !StillPrepared(*FStatement, conn->GetKind())) {
        // Dropped first, so a failed prepare or a refused command leaves no statement behind.
        FStatement.reset();
        const TStatement st = Parse(source);
        if (st.Text.trimmed().isEmpty())
            throw EDatabaseError(QStringLiteral("A consulta não tem comando SQL."));
        auto q = std::make_unique<QSqlQuery>(db);
        q->setForwardOnly(true);
        if (!q->prepare(st.Text))
            FalhaBancoLocal(QStringLiteral("consultar o banco de dados local"), q->lastError(), db.databaseName());
        // Checked between prepare and exec: SQLite needs the compiled statement to answer, and a
        // refused command must not run.
        if (FLockType == ltReadOnly && !OnlyReads(*q, conn->GetKind(), st.Text))
            throw EDatabaseError(QStringLiteral("Esta consulta é somente de leitura: o comando que altera o banco "
                                                "de dados não foi executado."));
        FStatement = std::move(q);
        FStatementKey = key;
        FStatementNames = st.Names;
    } else if (FLockType == ltReadOnly && !OnlyReads(*FStatement, conn->GetKind(), FStatement->lastQuery())) {
        // The lock type may have changed since the statement was prepared, so a kept one is
        // checked again.
        throw EDatabaseError(QStringLiteral("Esta consulta é somente de leitura: o comando que altera o banco "
                                            "de dados não foi executado."));
    }

    // Rows and columns are gathered in locals, so a failure on the way leaves the query closed and
    // without half its rows.
    std::vector<std::vector<Variant>> rows;
    QStringList columns;
    const String Acao = QStringLiteral("consultar o banco de dados local");
    try {
        QSqlQuery& q = *FStatement;
        // A name used twice binds the same parameter at both positions; a name without a parameter
        // makes ParamByName throw.
        for (int i = 0; i < FStatementNames.size(); ++i)
            q.bindValue(i, ParamByName(FStatementNames[i])->GetValue());
        if (!q.exec())
            FalhaBancoLocal(Acao, q.lastError(), db.databaseName());
        const QSqlRecord rec = q.record();
        for (int i = 0; i < rec.count(); ++i)
            columns << rec.fieldName(i);
        // Zero or less means no limit. The count is tested before next(), so a limit of 2 never
        // fetches a third row.
        while ((FMaxRecords <= 0 || static_cast<int>(rows.size()) < FMaxRecords) && q.next()) {
            std::vector<Variant> row;
            row.reserve(static_cast<size_t>(columns.size()));
            for (int i = 0; i < columns.size(); ++i)
                row.push_back(q.value(i));
            rows.push_back(std::move(row));
        }
        // next() returns false at the end and on an error alike; only lastError tells them apart.
        if (q.lastError().isValid())
            FalhaBancoLocal(Acao, q.lastError(), db.databaseName());
        // Kept, it must hold no read of the file open until the next use.
        q.finish();
    } catch (...) {
        // A statement that failed is not kept; the next Open prepares a new one.
        FStatement.reset();
        throw;
    }

    const auto columnOf = [&](const String& name) {
        for (int i = 0; i < columns.size(); ++i)
            if (columns[i].compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    };
    // Fields are created from the columns only when none is attached; with design fields, the
    // other columns get no field.
    if (FFields.empty()) {
        for (const String& c : columns) {
            auto* f = new TADOIBStringField(this);
            f->SetFieldName(c);
            f->SetDataSet(this);
            FDynamicFields.push_back(f);
        }
    }
    // Matched by name at every Open, since another text may return the columns in another order.
    for (TADOIBStringField* f : FFields) {
        f->FColumn = columnOf(f->GetFieldName());
        if (f->FColumn < 0) {
            for (TADOIBStringField* d : FDynamicFields)
                delete d;
            FDynamicFields.clear();
            throw EDatabaseError(QStringLiteral("Campo não encontrado na consulta: %1").arg(f->GetFieldName()));
        }
    }
    // The query becomes active only here, after every field has found its column.
    FRows = std::move(rows);
    FRow = 0;
    FActive = true;
}

void TADOIBQuery::Close()
{
    if (!FActive)
        return;
    FActive = false;
    FRows.clear();
    FRow = 0;
    // The list is emptied before the deletes, because each destructor calls RemoveField, which
    // erases from FDynamicFields and would upset a loop over it.
    std::vector<TADOIBStringField*> dynamic;
    dynamic.swap(FDynamicFields);
    for (TADOIBStringField* f : dynamic)
        delete f;
}

void TADOIBQuery::Next()
{
    // Stops one past the last row: with 3 records FRow ends at 3.
    if (FRow < GetRecordCount())
        ++FRow;
}

void TADOIBQuery::RemoveField(TADOIBStringField* f)
{
    FFields.erase(std::remove(FFields.begin(), FFields.end(), f), FFields.end());
    FDynamicFields.erase(std::remove(FDynamicFields.begin(), FDynamicFields.end(), f), FDynamicFields.end());
}

Variant TADOIBQuery::ValueAt(int column) const
{
    // Past the last row, or with no column, the value is null, which GetAsString turns into an
    // empty text.
    if (GetEof() || column < 0)
        return Variant();
    return FRows[static_cast<size_t>(FRow)][static_cast<size_t>(column)];
}

TADOIBStringField* TADOIBQuery::FindField(const String& name) const
{
    for (TADOIBStringField* f : FFields)
        if (f->GetFieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f;
    return nullptr;
}

TADOIBStringField* TADOIBQuery::FieldByName(const String& name) const
{
    if (TADOIBStringField* f = FindField(name))
        return f;
    throw EDatabaseError(QStringLiteral("Campo não encontrado: %1").arg(name));
}
