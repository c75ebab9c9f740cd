// qvr-bench: the measurements bench/run puts side by side.
//   qvr-bench fill|load|screen|loaded|twotier-memory|slow-clients|live|tls [--name value ...]
// Figures go to stdout as "name: value", details to stderr as "# ...".
#include "bench/Benchmarks.h"
#include "platform/app/Application.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    // A connection the server closed is a failure to count, not the end of the run.
    std::signal(SIGPIPE, SIG_IGN);
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    TApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString command = args.value(1);
    const bench::TArgs rest(args, 2);
    try {
        if (command == u"fill")
            return bench::RunFill(rest);
        if (command == u"load")
            return bench::RunLoad(rest);
        if (command == u"screen")
            return bench::RunScreen(rest);
        if (command == u"loaded")
            return bench::RunLoaded(rest);
        if (command == u"twotier-memory")
            return bench::RunTwoTierMemory(rest);
        if (command == u"slow-clients")
            return bench::RunSlowClients(rest);
        if (command == u"live")
            return bench::RunLive(rest);
        if (command == u"tls")
            return bench::RunTls(rest);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qvr-bench %s: %s\n", command.toUtf8().constData(), e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "uso: qvr-bench fill|load|screen|loaded|twotier-memory|slow-clients|live|tls [--opção valor ...]\n");
    return 2;
}
