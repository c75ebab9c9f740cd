// qvr-appserver: hosts the remote data modules and the local-cache service.
#include "appserver/app/AppServer.h"
#include "appserver/app/StartupFailure.h"
#include "appserver/auth/AuditModule.h"
#include "appserver/auth/AuthModule.h"
#include "appserver/auth/AuthSchema.h"
#include "appserver/auth/AuthService.h"
#include "appserver/auth/UserCommand.h"
#include "appserver/config/PostgresTls.h"
#include "appserver/config/ServerSettings.h"
#include "appserver/feed/CacheService.h"
#include "appserver/http/TlsContext.h"
#include "appserver/ops/CsvFile.h"
#include "appserver/ops/Readiness.h"
#include "appserver/ops/ServerLog.h"
#include "appserver/storage/DatabaseStamp.h"
#include "appserver/storage/ReadinessProbe.h"
#include "appserver/storage/Storage.h"
#include "appserver/storage/postgres/PostgresStorage.h"
#include "modules/Qvr73000/srv_Qvr73000/MasterDataImport.h"
#include "modules/Qvr73000/srv_Qvr73000/ServerModule.h"

#include <systemd/sd-daemon.h>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

void PrintError(const QString& message)
{
    TServerLog::Message(TLogLevel::Error, message);
}

void PrintFailure(const TStartupFailure& failure)
{
    for (const QString& line : failure.Lines())
        PrintError(line);
}

// import-lots / import-reasons: the report on stdout; 0 when the file was
// loaded, 1 when nothing was.
int RunImport(const TServerSettings& settings, TStorage& storage, const TChangeFeed& feed)
{
    try {
        const bool lots = settings.Command == TServerCommand::ImportLots;
        const TImportReport report = lots ? ImportLots(storage, settings.ImportFile)
                                          : ImportReasons(storage, feed, settings.ImportFile);
        std::fputs(report.Text(lots ? QStringLiteral("lotes") : QStringLiteral("motivos"), settings.ImportFile)
                       .toUtf8()
                       .constData(),
                   report.Ok() ? stdout : stderr);
        return report.Ok() ? 0 : 1;
    } catch (const ECsvError& e) {
        PrintError(QStringLiteral("nada foi carregado: %1").arg(QString::fromUtf8(e.what())));
    } catch (const TStorageError& e) {
        PrintError(QStringLiteral("nada foi carregado: %1").arg(e.Message()));
        PrintError(QStringLiteral("detalhe: %1").arg(e.DriverText().simplified()));
    }
    return 1;
}

// Every local user can read a process's arguments (/proc/<pid>/cmdline): a token
// given with --token is blanked there once it has been read. It was visible from
// the start until now, hence the warning.
void HideTokenArguments(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        char* value = nullptr;
        if (std::strcmp(argv[i], "--token") == 0 && i + 1 < argc)
            value = argv[++i];
        else if (std::strncmp(argv[i], "--token=", 8) == 0)
            value = argv[i] + 8;
        if (value)
            std::memset(value, 'x', std::strlen(value));
    }
}

// SIGHUP: new connections take the certificate and key as the files now are;
// those under way keep theirs. A file that does not load leaves the old in use.
void ReloadTls(TTlsContext* tls)
{
    if (!tls) {
        TServerLog::Message(TLogLevel::Notice, QStringLiteral("SIGHUP: sem [TLS] configurado, nada a reler."));
        return;
    }
    try {
        tls->Reload();
        TServerLog::Message(
            TLogLevel::Notice,
            QStringLiteral("TLS: certificado relido (%1).").arg(QString::fromStdString(tls->Describe())));
    } catch (const ETlsSetup& e) {
        PrintError(
            QStringLiteral("TLS: o certificado não foi relido, segue o anterior: %1").arg(QString::fromUtf8(e.what())));
    }
}

} // namespace

int main(int argc, char** argv)
{
    // SIGTERM and SIGINT are taken by one thread with sigwait(); blocking them here,
    // before any thread exists, keeps them away from the workers.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // SIGHUP, taken by the same thread, reads the TLS certificate again.
    sigset_t waitedSignals = stopSignals;
    sigaddset(&waitedSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &waitedSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Memory freed by one call is kept for the next instead of going back to the
    // system: each give-back (a trimmed heap, an unmapped large block) flushes the
    // address translations of every processor running a thread of this process,
    // and the writer's thread gave memory back after nearly every unit it applied.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);

    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    TServerSettings settings;
    try {
        settings = LoadServerSettings(args, QProcessEnvironment::systemEnvironment());
    } catch (const TSettingsError& e) {
        PrintError(QString::fromUtf8(e.what()));
        std::fputs("Use qvr-appserver --help para ver as opções.\n", stderr);
        return 2;
    }
    if (settings.TokenOnCommandLine) {
        HideTokenArguments(argc, argv);
        PrintError(QStringLiteral("aviso: o token passado com --token pode ser lido por outros usuários da máquina; "
                                  "use --token-file ARQUIVO (legível só pelo usuário do servidor), QVR_TOKEN ou "
                                  "[Servidor] Token."));
    }
    if (settings.ShowHelp) {
        std::fputs(ServerUsage().toUtf8().constData(), stdout);
        return 0;
    }
    if (settings.ShowVersion) {
        std::printf("qvr-appserver %s\n", QVR_VERSION);
        return 0;
    }
    if (settings.Command == TServerCommand::User &&
        (settings.UserArgs.isEmpty() || settings.UserArgs.contains(QStringLiteral("--help")))) {
        std::fputs(UserCommandUsage().toUtf8().constData(), settings.UserArgs.isEmpty() ? stderr : stdout);
        return settings.UserArgs.isEmpty() ? 2 : 0;
    }
    TServerLog::Configure(settings.LogJson ? TLogFormat::Json : TLogFormat::Text);
    if (settings.Command == TServerCommand::Serve && !IsLoopbackHost(settings.Host) && settings.Token.isEmpty()) {
        PrintError(QStringLiteral("recusado escutar em %1 sem token de acesso: fora da máquina local configure um "
                                  "token com --token-file ARQUIVO (o token na primeira linha, o arquivo legível só "
                                  "pelo usuário do servidor), QVR_TOKEN ou [Servidor] Token.")
                       .arg(settings.Host));
        return 2;
    }
    const bool serving = settings.Command == TServerCommand::Serve;
    if (serving && settings.TlsCertFile.isEmpty() && !IsLoopbackHost(settings.Host)) {
        if (!settings.AllowPlainHttp) {
            PrintError(
                QStringLiteral("recusado escutar em %1 sem TLS: fora da máquina local configure [TLS] CertFile e "
                               "KeyFile (o certificado e a chave do servidor, em PEM), ou, atrás de um "
                               "balanceador que termina o TLS nesta máquina, [TLS] AllowPlainHttp=true.")
                    .arg(settings.Host));
            return 2;
        }
        TServerLog::Message(TLogLevel::Warning,
                            QStringLiteral("aviso: escutando em %1 sem TLS (AllowPlainHttp): o token e os dados "
                                           "passam em claro por qualquer rede entre o cliente e este servidor.")
                                .arg(settings.Host));
    }
    if (IsPostgresUrl(settings.Db) && !settings.AllowPlainPostgres) {
        const QString refusal = PlainPostgresRefusal(settings.Db, QProcessEnvironment::systemEnvironment());
        if (!refusal.isEmpty()) {
            PrintError(refusal);
            return 2;
        }
    }
    std::unique_ptr<TTlsContext> tls;
    if (serving && !settings.TlsCertFile.isEmpty()) {
        try {
            tls = std::make_unique<TTlsContext>(settings.TlsCertFile.toStdString(), settings.TlsKeyFile.toStdString());
        } catch (const ETlsSetup& e) {
            PrintError(QStringLiteral("TLS: %1").arg(QString::fromUtf8(e.what())));
            return 2;
        }
    }

    // The modules this server hosts: their tables, schema and remote data modules.
    const std::vector<TServerModule> modules{Qvr73000ServerModule()};
    std::unique_ptr<TStorage> storage;
    TChangeFeed feed(settings.CacheRetain);
    // What goes wrong here is told once, whole, below: the storage's own lines
    // would say it again in other words.
    TServerLog::HoldStorageMessages(true);
    try {
        storage = OpenStorage(settings.Db, settings.DbConnections);
        auto session = storage->OpenSession();
        StampDatabase(*session, IsPostgresUrl(settings.Db), DescribeDatabase(settings.Db),
                      TablesOf(modules) + AuthSchema::Tables());
        TChangeFeed::EnsureSchema(*session);
        AuthSchema::Ensure(*session, IsPostgresUrl(settings.Db));
        for (const TServerModule& m : modules) {
            m.EnsureSchema(*session);
            if (settings.DemoData && m.FillDemoData)
                m.FillDemoData(*session);
        }
        session.reset();
        storage->SettleFiles();
    } catch (const TStorageError& e) {
        PrintFailure(DatabaseFailure(settings.Db, e));
        return 1;
    } catch (const TForeignDatabase& e) {
        PrintError(QString::fromUtf8(e.what()));
        return 1;
    }
    TServerLog::HoldStorageMessages(false);
    if (settings.Command == TServerCommand::User)
        return RunUserCommand(settings.UserArgs, *storage, settings.Auth);
    if (settings.Command != TServerCommand::Serve)
        return RunImport(settings, *storage, feed);

    TModuleRegistry registry;
    auto cache = std::make_unique<TCacheService>(*storage, CachedTablesOf(modules));
    for (const TServerModule& m : modules)
        registry.Register(m.Create(*storage, feed, cache.get()));
    TCacheService* feedReader = cache.get();
    registry.Register(std::move(cache));

    // Signing in (Auth) and the records' history (Audit).
    std::unique_ptr<TAuthService> auth;
    try {
        auth = std::make_unique<TAuthService>(*storage, settings.Auth);
    } catch (const std::runtime_error& e) {
        PrintError(
            QStringLiteral("a entrada dos usuários não pôde ser preparada: %1").arg(QString::fromUtf8(e.what())));
        return 1;
    }
    registry.Register(std::make_unique<TAuthModule>(*auth));
    registry.Register(std::make_unique<TAuditModule>(*storage));

    TAppServer server(settings, registry, auth.get(), tls.get());
    server.FollowFeed([feedReader] { return static_cast<long long>(feedReader->NewestVersion()); });
    const int port = server.Bind();
    if (port < 0) {
        PrintFailure(ListenFailure(settings.Host, settings.Port, server.BindFailure()));
        return 1;
    }
    // /ready follows the database from here on.
    TReadinessProbe probe(*storage);

    std::atomic<bool> finishing{false};
    std::thread signalWaiter([&] {
        int sig = 0;
        while (sigwait(&waitedSignals, &sig) == 0 && sig == SIGHUP && !finishing)
            ReloadTls(tls.get());
        if (finishing)
            return;
        // Not ready from here on; systemd learns that the stop is under way.
        TReadiness::Instance().SetShuttingDown();
        sd_notify(0, "STOPPING=1");
        if (settings.DrainSec > 0) {
            // Calls are still served while balancers that poll /ready turn away;
            // a second signal ends the wait.
            TServerLog::Message(TLogLevel::Notice,
                                QStringLiteral("encerrando em %1 s; /ready responde 503.").arg(settings.DrainSec));
            const timespec drain{settings.DrainSec, 0};
            sigtimedwait(&stopSignals, nullptr, &drain);
        }
        if (!finishing)
            server.Stop();
    });

    const QString host = settings.Host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(settings.Host)
                                                                  : settings.Host;
    // The address is the line's last word: scripts read it from there.
    if (tls)
        TServerLog::Message(TLogLevel::Notice,
                            QStringLiteral("TLS: certificado %1.").arg(QString::fromStdString(tls->Describe())));
    std::printf("Servidor de aplicação (%s%s) escutando em %s:%d\n", DescribeDatabase(settings.Db).toUtf8().constData(),
                tls ? ", HTTPS" : "", host.toUtf8().constData(), port);
    std::fflush(stdout);
    // Under systemd (Type=notify) the unit becomes active only now; elsewhere
    // this does nothing.
    const QByteArray status = QStringLiteral("READY=1\nSTATUS=Escutando em %1:%2").arg(host).arg(port).toUtf8();
    sd_notify(0, status.constData());

    // Other servers' commits wake the feed's long polls at once; the feed is
    // pruned off the saves' path.
    storage->Follow([&server] { server.FeedChanged(); },
                    [&feed](TStorageSession& session) { return feed.Prune(session); });
    const bool ok = server.Run();
    storage->StopFollowing();

    // Wake the signal thread when the listener ended on its own.
    finishing = true;
    kill(getpid(), SIGTERM);
    signalWaiter.join();
    if (!ok) {
        PrintError(QStringLiteral("o servidor parou por uma falha do listener."));
        return 1;
    }
    TServerLog::Message(TLogLevel::Notice, QStringLiteral("servidor parado; as chamadas em andamento terminaram."));
    return 0;
}
