// The real qvr-host as an operator starts it: --help and --version without a
// display, and settings that cannot be used stopping it with their names.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// When the program does not end in time, RunHost returns before reading the output, so both texts
// stay empty.
struct TRun {
    int Code = -1; // -1: crashed or did not end
    QString Out, Err;
};

// Runs the built program to its end and returns its exit code and output. The caller's variables
// are laid over a copy of this process's environment.
TRun RunHost(const QStringList& args, const QMap<QString, QString>& env)
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // Removed before env is applied, so that a display or setting on the machine running the tests
    // cannot change the result, while a case can still set any of them.
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QVR_HOST_CONFIG", "QVR_WEBURL",
                          "QVR_WEBPORT", "QVR_TOKEN", "QVR_CACHE_PATH"})
        e.remove(QString::fromLatin1(v));
    for (auto it = env.begin(); it != env.end(); ++it)
        e.insert(it.key(), it.value());
    QProcess p;
    p.setProcessEnvironment(e);
    p.start(QStringLiteral(QVR_BIN_DIR "/qvr-host"), args);
    TRun r;
    // Also taken when the program could not be started, which gives the same Code of -1.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    // The exit code means something only after a normal exit, so a crash is mapped to -1 and
    // cannot pass for a real code.
    r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = QString::fromUtf8(p.readAllStandardOutput());
    r.Err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

TEST(HostProgram, HelpAndVersionNeedNoDisplay)
{
    QTemporaryDir home;
    // An empty temporary home keeps files in the user's own home out of the run.
    const QMap<QString, QString> env{{"HOME", home.path()}};
    const TRun help = RunHost({"--help"}, env);
    EXPECT_EQ(help.Code, 0) << help.Err.toStdString();
    EXPECT_TRUE(help.Out.startsWith("Uso: qvr-host")) << help.Out.toStdString();
    EXPECT_TRUE(help.Out.contains("--version"));
    EXPECT_TRUE(help.Out.contains("qvr-host.log")) << "where the log is";
    const TRun version = RunHost({"--version"}, env);
    EXPECT_EQ(version.Code, 0) << version.Err.toStdString();
    EXPECT_TRUE(QRegularExpression(R"(^qvr-host \d+\.\d+\.\d+\n$)").match(version.Out).hasMatch())
        << version.Out.toStdString();
    // Anything else does need one: the two above were answered before the display was opened.
    EXPECT_NE(RunHost({}, env).Code, 0);
}

// Each case stops the host with exit code 2 before it opens a window or a file.
TEST(HostProgram, SettingThatCannotBeUsedStopsItNamingTheSetting)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath("qvr-host.ini");
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Servidor]\nWebURL=127.0.0.1\nWebPort=oitenta\n");
    }
    const QString cache = dir.filePath("cache.sqlite");
    // Each text in Said must appear in the error output. The bad ports cover a word, "oitenta", a
    // number above 65535, 99999, and one below 1, the 0 in --server.
    struct {
        QStringList Args;
        QMap<QString, QString> Env;
        QStringList Said;
    } cases[] = {
        {{"--config", ini}, {}, {"[Servidor] WebPort em " + ini, "\"oitenta\"", "1 a 65535"}},
        {{}, {{"QVR_HOST_CONFIG", ini}}, {"[Servidor] WebPort", "\"oitenta\""}},
        {{}, {{"QVR_WEBPORT", "99999"}}, {"QVR_WEBPORT (variável de ambiente)", "\"99999\""}},
        {{"--config", dir.filePath("outro.ini")}, {}, {"não encontrado", "outro.ini"}},
        {{"--server", "127.0.0.1:0"}, {}, {"--server", "HOST:PORTA"}},
        {{"--desconhecida"}, {}, {"Opção desconhecida: --desconhecida"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString() + " " + QStringList(c.Env.keys()).join(' ').toStdString());
        QMap<QString, QString> env = c.Env;
        env.insert("HOME", dir.path());
        // With a platform that needs no display, a missing display cannot be what stops the host,
        // so exit code 2 points to the setting.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QVR_CACHE_PATH", cache);
        const TRun r = RunHost(c.Args, env);
        EXPECT_EQ(r.Code, 2) << r.Err.toStdString();
        for (const QString& said : c.Said)
            EXPECT_TRUE(r.Err.contains(said)) << said.toStdString() << " in: " << r.Err.toStdString();
    }
    // All cases share this path, so one check after the loop covers them together.
    EXPECT_FALSE(QFile::exists(cache)) << "the host stopped before opening its local copy";
}

} // namespace
