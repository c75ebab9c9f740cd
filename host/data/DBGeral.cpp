#include "host/data/DBGeral.h"
#include "host/controls/ShowAvi.h"
#include "host/data/NetConnection.h"
#include "host/localcopy/LocalCache.h"
#include "host/services/ServerInUse.h"
#include "host/services/Settings.h"
#include "platform/core/Exceptions.h"

#include <QDebug>
#include <QTimer>
#include <atomic>

namespace {

TdtmDBGeral* GInstance = nullptr;

String NextConnectionName()
{
    static std::atomic<int> n{0};
    return QStringLiteral("qvr-dtmDBGeral-%1").arg(++n);
}

QStringList TableNames(const Variant& tables)
{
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

// The wait indicator shown for a refresh of the copy, hidden however it ends.
class TAvisoAtualizacao {
public:
    TAvisoAtualizacao() : FShown(!IsShowAviVisible())
    {
        if (FShown)
            ActiveShowAvi(nullptr, aviBuscando, QStringLiteral("Atualizando a cópia local..."));
    }
    ~TAvisoAtualizacao()
    {
        if (FShown)
            DeactiveShowAvi();
    }
    TAvisoAtualizacao(const TAvisoAtualizacao&) = delete;
    TAvisoAtualizacao& operator=(const TAvisoAtualizacao&) = delete;

private:
    bool FShown;
};

} // namespace

TdtmDBGeralRef dtmDBGeral;

TdtmDBGeral::TdtmDBGeral(TComponent* AOwner) : TComponent(AOwner)
{
    SetName(QStringLiteral("dtmDBGeral"));
    FConnectionName = NextConnectionName();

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
    NetCache->SetAnnouncesServer(false);
    NetCache->SetCarriesCache(false);
    // The server a screen connected to since this module was made; before any
    // did, the one the settings name.
    FSerialAtStart = FFollowedSerial = ServerInUse::Serial();
    NetCache->BeforeConnect = [this](TObject* Sender) {
        auto* c = static_cast<TSocketConnection*>(Sender);
        const bool announced = ServerInUse::Serial() != FSerialAtStart;
        c->SetHost(announced ? ServerInUse::Host() : WebURL());
        c->SetPort(announced ? ServerInUse::Port() : WebPort());
        FFollowedSerial = ServerInUse::Serial();
    };
    // Opens the copy in use (created when missing) on FConnectionName.
    FCache = std::make_unique<TLocalCache>(FConnectionName, HostSettings::CachePath(), *NetCache);
    adcGeral->OnBeforeRead = [this] { GaranteCopiaAtual(); };
    dtbGeral->OnBeforeRead = [this] { GaranteCopiaAtual(); };

    if (!GInstance) {
        GInstance = this;
        ServerInUse::SetExchangeListener([this](bool answered) { ServidorRespondeu(answered); });
    }
}

TdtmDBGeral::~TdtmDBGeral()
{
    if (GInstance == this) {
        GInstance = nullptr;
        ServerInUse::SetExchangeListener(nullptr);
    }
    FCache.reset(); // closes the connection
    // The components (connections) go after this, with TComponent's destructor.
}

void TdtmDBGeral::SegueServidor()
{
    // A screen connected since the cache connection did: the cache connection
    // connects again at its next call, reading the settings the screen read; on
    // another server the copy is checked again there.
    if (ServerInUse::Serial() == FFollowedSerial)
        return;
    const bool moved = ServerInUse::Host() != NetCache->GetHost() || ServerInUse::Port() != NetCache->GetPort();
    FFollowedSerial = ServerInUse::Serial();
    NetCache->SetConnected(false);
    if (moved)
        FCache->MarkStale();
}

void TdtmDBGeral::ServidorRespondeu(bool answered)
{
    if (!answered) {
        FCache->MarkStale(); // changes may have been missed meanwhile
        return;
    }
    SegueServidor();
    TCopyFreshness& freshness = FCache->Freshness();
    if (freshness.IsCurrent() || freshness.RefreshUnderWay())
        return;
    // The server is reached again: the copy is brought up to date now, under the
    // screen's own indicator. When it cannot be, the next read of the copy tries
    // again and says why.
    // Marked for as long as it runs, however it ends.
    const auto refreshing = freshness.Refreshing();
    try {
        FCache->Refresh(TLocalCache::AllowedTables());
    } catch (const Exception& e) {
        qWarning().noquote() << QStringLiteral("Cópia local não atualizada:") << e.Message();
    }
}

void TdtmDBGeral::AtualizaLocalCache(const Variant& tables)
{
    const QStringList names = TableNames(tables);
    SegueServidor();
    if (FCache->Freshness().TakeCarried()) {
        // The save's own answer brought every change: nothing to fetch.
        TLocalCache::CheckAllowed(names);
        return;
    }
    FCache->Refresh(names);
}

bool TdtmDBGeral::CopyForCall(String& databaseId, qint64& version) const
{
    if (FCache->DatabaseId().isEmpty())
        return false;
    databaseId = FCache->DatabaseId();
    version = FCache->OldestVersion();
    return true;
}

void TdtmDBGeral::ForgetCarried()
{
    FCache->Freshness().ForgetCarried();
}

void TdtmDBGeral::TakeCallResult(const Variant& result, qint64 since)
{
    FCache->Freshness().ForgetCarried();
    try {
        if (FCache->ApplyCarried(result, since) != TLocalCache::TCarried::Everything)
            return;
    } catch (const Exception& e) {
        // The save itself went through: the refresh that follows asks the server.
        qWarning().noquote() << e.Message();
        FCache->MarkStale();
        return;
    }
    FCache->Freshness().Carried();
}

void TdtmDBGeral::GaranteCopiaAtual()
{
    SegueServidor();
    if (FCache->IsCurrent())
        return;
    // Waiting on the server shows it, unless a call under way shows its own.
    const TAvisoAtualizacao aviso;
    const auto refreshing = FCache->Freshness().Refreshing();
    try {
        FCache->Refresh(TLocalCache::AllowedTables());
    } catch (const Exception& e) {
        throw EDatabaseError(QStringLiteral("A cópia local dos dados não pôde ser atualizada com o servidor de "
                                            "aplicação em %1. %2")
                                 .arg(ServerAddress(), e.Message()));
    }
}

String TdtmDBGeral::ServerAddress() const
{
    if (ServerInUse::Serial() != FSerialAtStart)
        return QStringLiteral("%1:%2").arg(ServerInUse::Host()).arg(ServerInUse::Port());
    return QStringLiteral("%1:%2").arg(WebURL()).arg(WebPort());
}

const String& TdtmDBGeral::GetPath() const
{
    return FCache->Path();
}

const String& TdtmDBGeral::GetDatabaseId() const
{
    return FCache->DatabaseId();
}

qint64 TdtmDBGeral::GetCacheVersion(const String& table) const
{
    return FCache->StoredVersion(table);
}

TdtmDBGeral* TdtmDBGeralRef::Get() const
{
    if (!GInstance)
        new TdtmDBGeral(nullptr); // becomes GInstance; FreeDtmDBGeral frees it
    return GInstance;
}

bool TdtmDBGeralRef::Exists() const
{
    return GInstance != nullptr;
}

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
    try {
        AtualizaLocalCache(Variant(TLocalCache::AllowedTables()));
        return String();
    } catch (const Exception& e) {
        qWarning().noquote() << QStringLiteral("Cache local não atualizado:") << e.Message();
        return e.Message();
    }
}

bool TdtmDBGeral::TakeFeedAnswer(const String& table, const Variant& answer, qint64 since)
{
    if (!FCache || FCache->DatabaseId().isEmpty() || FCache->StoredVersion(table) != since)
        return false;
    return FCache->Apply(table, answer, since);
}
