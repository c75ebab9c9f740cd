/*
 * Refuses, by exception, a PostgreSQL URL whose waits could outlast the server's answer budget;
 * any other database value passes unchecked. The URL is read as plain text: its host list and
 * connect_timeout give the longest wait for a connection, and its options text, or else PGOPTIONS,
 * is searched for time limits. Nothing is stored or corrected, and the first setting out of bounds
 * ends the check.
 */
#include "appserver/config/TimeBudget.h"

#include <QRegularExpression>
#include <QUrl>
#include <optional>

namespace {

// The two texts form one sentence: what names the source, setting and value and ends in a colon,
// why gives the reason. Callers rely on this never returning.
[[noreturn]] void Refuse(const QString& what, const QString& why)
{
    throw TSettingsError(QStringLiteral("configuração inválida: %1 %2, e toda chamada precisa ser respondida em %3 s "
                                        "mesmo com o banco de dados parado, antes que o qvr-host desista de esperar.")
                             .arg(what, why)
                             .arg(ServerLimits::kAnswerBudgetMs / 1000));
}

// A PostgreSQL time setting in milliseconds ("60s", "1min", "500"); none when
// it cannot be read (the database refuses it then).
std::optional<qint64> TimeSettingMs(const QString& text)
{
    // Whole numbers only: "1.5s" does not match and yields none, which CheckOptions refuses as it
    // does a value over the bound.
    static const QRegularExpression form(QStringLiteral("^\\s*(\\d+)\\s*(us|ms|s|min|h|d)?\\s*$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const qint64 n = m.captured(1).toLongLong();
    const QString unit = m.captured(2);
    // Division drops the remainder: "1500us" gives 1, and anything under 1000us gives 0, which
    // CheckOptions refuses.
    if (unit == QLatin1String("us"))
        return n / 1000;
    if (unit == QLatin1String("s"))
        return n * 1000;
    if (unit == QLatin1String("min"))
        return n * 60 * 1000;
    if (unit == QLatin1String("h"))
        return n * 3600 * 1000;
    if (unit == QLatin1String("d"))
        return n * 86400 * 1000;
    // No unit, or "ms": the number is already in milliseconds.
    return n;
}

// The "-c name=value" and "--name=value" of libpq's options.
void CheckOptions(const QString& where, const QString& options)
{
    static const QRegularExpression setting(QStringLiteral("(?:-c\\s*|--)([a-z_]+)=(\\S+)"));
    const struct {
        const char* Name;
        int Bound;
    } bounded[] = {{"statement_timeout", ServerLimits::kPgStatementTimeoutMs},
                   {"lock_timeout", ServerLimits::kPgLockTimeoutMs}};
    // Each occurrence is checked, so a repeated setting is refused if one of its values is out of
    // bounds, whatever the last one says.
    for (auto it = setting.globalMatch(options); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        for (const auto& b : bounded) {
            if (m.captured(1) != QLatin1String(b.Name))
                continue;
            const std::optional<qint64> ms = TimeSettingMs(m.captured(2));
            // The bound itself is accepted. Zero has to fail here although it is below the bound,
            // because it switches the limit off.
            if (ms && *ms > 0 && *ms <= b.Bound)
                continue;
            Refuse(QStringLiteral("%1 pede %2=%3 ao PostgreSQL:").arg(where, m.captured(1), m.captured(2)),
                   QStringLiteral("o servidor usa no máximo %1 ms (0 seria sem limite)").arg(b.Bound));
        }
    }
}

} // namespace

void CheckTimeBudget(const TServerSettings& settings, const QProcessEnvironment& env)
{
    const QString& db = settings.Db;
    // The storage's own test of the URL (IsPostgresUrl) is a layer above the settings.
    if (!db.startsWith(QLatin1String("postgresql://")) && !db.startsWith(QLatin1String("postgres://")))
        return;
    const qsizetype schemeEnd = db.indexOf(QLatin1String("://")) + 3;
    const qsizetype query = db.indexOf(QLatin1Char('?'));
    QString authority = db.mid(schemeEnd, (query < 0 ? db.size() : query) - schemeEnd);
    authority = authority.left(authority.indexOf(QLatin1Char('/')) < 0 ? authority.size()
                                                                       : authority.indexOf(QLatin1Char('/')));
    // User and password go first, or a comma in them would count as another host.
    authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    qsizetype hosts = authority.count(QLatin1Char(',')) + 1;
    // Stands when the URL sets no connect_timeout, so a long host list alone can exceed the bound.
    qint64 connectSec = ServerLimits::kPgConnectTimeoutSec;
    QString connectText;
    bool options = false;
    const QString where = QStringLiteral("a URL do banco de dados");
    for (const QString& pair : db.mid(query < 0 ? db.size() : query + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        // Decoded only after the split, so an encoded & or = stays inside its value.
        const QString key = QUrl::fromPercentEncoding(pair.left(eq < 0 ? pair.size() : eq).toUtf8());
        const QString value = eq < 0 ? QString() : QUrl::fromPercentEncoding(pair.mid(eq + 1).toUtf8());
        if (key == QLatin1String("connect_timeout")) {
            connectText = value;
            connectSec = value.trimmed().toLongLong();
        } else if (key == QLatin1String("host")) {
            // Replaces the count from the authority instead of adding to it.
            hosts = value.count(QLatin1Char(',')) + 1;
        } else if (key == QLatin1String("options")) {
            options = true;
            CheckOptions(where, value);
        }
    }
    // libpq reads a connect_timeout below 2 s as 2 s, and waits it for each host.
    const qint64 waitMs = std::max<qint64>(connectSec, 2) * 1000 * hosts;
    // Text that is not a number converts to 0 and is refused here too. The wait above has already
    // raised 0 to 2 s, so the next check would not catch it.
    if (!connectText.isEmpty() && connectSec <= 0)
        Refuse(QStringLiteral("%1 pede connect_timeout=%2:").arg(where, connectText),
               QStringLiteral("o PostgreSQL esperaria a conexão sem limite"));
    if (waitMs > ServerLimits::kStorageWaitMs)
        Refuse(QStringLiteral("%1 pede connect_timeout=%2 para %3 máquina(s):")
                   .arg(where, connectText.isEmpty() ? QString::number(connectSec) : connectText)
                   .arg(hosts),
               QStringLiteral("a conexão poderia esperar %1 ms, e o servidor espera o banco no máximo %2 ms por "
                              "operação (diminua connect_timeout)")
                   .arg(waitMs)
                   .arg(ServerLimits::kStorageWaitMs));
    // libpq takes PGOPTIONS only when the connection string gives no options, so the variable is
    // not held against a URL that has its own.
    if (!options && env.contains(QStringLiteral("PGOPTIONS")))
        CheckOptions(QStringLiteral("PGOPTIONS (variável de ambiente)"), env.value(QStringLiteral("PGOPTIONS")));
}
