/*
 * Owns the client's local SQLite database and keeps its tables refreshed from the application
 * server. The first use of dtmDBGeral builds the one shared instance, which opens the file, wraps
 * that connection in data components and hands it with NetCache to a TLocalCache.
 * AtualizaLocalCache then passes table names through that instance to the cache. FreeDtmDBGeral
 * ends it, and a later use builds a new one.
 */
#include "host/DBGeral.h"
#include "host/LocalCache.h"
#include "host/NetConnection.h"
#include "host/Settings.h"
#include "platform/Exceptions.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <atomic>

namespace {

TdtmDBGeral* GInstance = nullptr;

String NextConnectionName()
{
    // Qt keeps connections in a registry by name, so each instance needs its own: the first gets
    // "qvr-dtmDBGeral-1", the next "qvr-dtmDBGeral-2".
    static std::atomic<int> n{0};
    return QStringLiteral("qvr-dtmDBGeral-%1").arg(++n);
}

QStringList TableNames(const Variant& tables)
{
    // A single name becomes a list of one; a null Variant matches no branch and throws before
    // anything is refreshed.
    QStringList names;
    if (tables.userType() == QMetaType::QString)
        names << tables.toString();
    else if (tables.userType() == QMetaType::QVariantList)
        for (const Variant& v : tables.toList())
            names << v.toString();
    else if (tables.userType() == QMetaType::QStringList)
        names = tables.toStringList();
    else
        throw Exception(QStringLiteral("Lista de tabelas inválida para o cache local."));
    return names;
}

} // namespace

TdtmDBGeralRef dtmDBGeral;

TdtmDBGeral::TdtmDBGeral(TComponent* AOwner) : TComponent(AOwner)
{
    SetName(QStringLiteral("dtmDBGeral"));
    FPath = HostSettings::CachePath();
    FConnectionName = NextConnectionName();
    {
        // The block ends the life of db, so that no handle held here outlives it; the rest reaches
        // the connection by name.
        const QFileInfo info(FPath);
        QDir().mkpath(info.absolutePath());
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FConnectionName);
        db.setDatabaseName(FPath);
        if (!db.open()) {
            const String why = db.lastError().text();
            // The handle is dropped first because Qt wants none in use when a connection is
            // removed; the error text was copied before that.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(FConnectionName);
            throw EDatabaseError(
                QStringLiteral("Não foi possível abrir o banco de dados local %1: %2").arg(FPath, why));
        }
        QSqlQuery(db).exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        // The file is a copy rebuilt from the server at any time: a commit need not
        // wait for the disk (WAL keeps it consistent; the server's commits are the durable ones).
        QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }

    adcGeral = new TDBConnection(this);
    adcGeral->SetName(QStringLiteral("adcGeral"));
    adcGeral->SetConnectionName(FConnectionName);
    dtbGeral = new TDBConnection(this);
    dtbGeral->SetName(QStringLiteral("dtbGeral"));
    dtbGeral->SetConnectionName(FConnectionName);
    ibtGeral = new TDBTransaction(this);
    ibtGeral->SetName(QStringLiteral("ibtGeral"));
    ibtGeral->SetDataBase(dtbGeral);

    NetCache = new TNetConnection(this);
    NetCache->SetName(QStringLiteral("NetCache"));
    NetCache->SetServerName(QStringLiteral("Cache"));
    NetCache->SetThrowException(true);
    NetCache->BeforeConnect = [](TObject* Sender) {
        auto* c = static_cast<TSocketConnection*>(Sender);
        c->SetHost(WebURL());
        c->SetPort(WebPort());
    };
    FCache = std::make_unique<TLocalCache>(FConnectionName, *NetCache);

    // Only the first instance registers, and only once fully built.
    if (!GInstance)
        GInstance = this;
}

TdtmDBGeral::~TdtmDBGeral()
{
    if (GInstance == this)
        GInstance = nullptr;
    // The cache holds the connection name and was given NetCache, so it goes before either.
    FCache.reset();
    QSqlDatabase::database(FConnectionName, false).close();
    QSqlDatabase::removeDatabase(FConnectionName);
    // The components (connections) go after this, with TComponent's destructor.
}

void TdtmDBGeral::AtualizaLocalCache(const Variant& tables)
{
    FCache->Refresh(TableNames(tables));
}

qint64 TdtmDBGeral::GetCacheVersion(const String& table) const
{
    return FCache->StoredVersion(table);
}

TdtmDBGeral* TdtmDBGeralRef::Get() const
{
    // If the constructor throws, GInstance stays null and the next use tries again.
    if (!GInstance)
        new TdtmDBGeral(nullptr); // becomes GInstance; FreeDtmDBGeral frees it
    return GInstance;
}

bool TdtmDBGeralRef::Exists() const { return GInstance != nullptr; }

void FreeDtmDBGeral()
{
    delete GInstance; // clears GInstance
}

void AtualizaLocalCache(const Variant& tables)
{
    dtmDBGeral->AtualizaLocalCache(tables);
}

String AtualizaCacheInicial()
{
    // Creating the instance also happens inside this try, so an Exception from opening the file is
    // returned as text too; an empty string means success.
    try {
        AtualizaLocalCache(Variant(TLocalCache::AllowedTables()));
        return String();
    } catch (const Exception& e) {
        qWarning().noquote() << QStringLiteral("Cache local não atualizado:") << e.Message();
        return e.Message();
    }
}
