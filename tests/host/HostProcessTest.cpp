// The real qvr-host as an operator starts it: --help and --version without a
// display, and settings that cannot be used stopping it with their names.
#include "host/services/Settings.h"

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
        {{"--config", dir.filePath("grafia.ini")}, {}, {"grafia.ini, linha 2", "você quis dizer WebPort?"}},
    };
    {
        QFile f(dir.filePath("grafia.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Servidor]\nWebPrt=8211\n");
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString() + " " + QStringList(c.Env.keys()).join(' ').toStdString());
        QMap<QString, QString> env = c.Env;
        env.insert("HOME", dir.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QVR_CACHE_PATH", cache);
        const TRun r = RunHost(c.Args, env);
        EXPECT_EQ(r.Code, 2) << r.Err.toStdString();
        for (const QString& said : c.Said)
            EXPECT_TRUE(r.Err.contains(said)) << said.toStdString() << " in: " << r.Err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(cache)) << "the host stopped before opening its local copy";
}

// Without a display the first problem is one Portuguese line with exit code 2,
// never the window system's abort nor its English text; a display that does not
// answer is told the same way.
TEST(HostProgram, WithoutADisplayEveryProblemIsOnePortugueseLine)
{
    QTemporaryDir dir;
    struct {
        QStringList Args;
        QMap<QString, QString> Env;
        QString Said;
    } cases[] = {
        {{"--desconhecida"}, {}, "qvr-host: Opção desconhecida: --desconhecida"},
        {{"--server", "sem-porta"}, {}, "qvr-host: Endereço do servidor inválido em --server"},
        {{}, {{"QVR_WEBPORT", "x"}}, "qvr-host: Configuração inválida: QVR_WEBPORT"},
        {{}, {}, "qvr-host: não há display"},
        {{}, {{"DISPLAY", ":199"}}, "qvr-host: não foi possível abrir a janela"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString() + " " + QStringList(c.Env.keys()).join(' ').toStdString());
        QMap<QString, QString> env = c.Env;
        env.insert("HOME", dir.path());
        env.insert("XDG_RUNTIME_DIR", "");
        const TRun r = RunHost(c.Args, env);
        EXPECT_EQ(r.Code, 2) << r.Err.toStdString();
        EXPECT_TRUE(r.Err.startsWith(c.Said)) << r.Err.toStdString();
        EXPECT_FALSE(r.Err.contains("qt.qpa") || r.Err.contains("XDG_RUNTIME_DIR") || r.Err.contains("Aborted"))
            << r.Err.toStdString();
    }
}

// The settings' table, --help, the manual page and the README name the same settings.
TEST(HostProgram, HelpManualAndReadmeNameEverySetting)
{
    QTemporaryDir home;
    const TRun help = RunHost({"--help"}, {{"HOME", home.path()}});
    QFile man(QStringLiteral(QVR_SOURCE_DIR "/deploy/man/qvr-host.1"));
    QFile readme(QStringLiteral(QVR_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(man.open(QIODevice::ReadOnly) && readme.open(QIODevice::ReadOnly));
    const QString manText = QString::fromUtf8(man.readAll());
    QString row;
    for (const QString& line : QString::fromUtf8(readme.readAll()).split(u'\n'))
        if (line.startsWith(QLatin1String("| host |")))
            row = line;
    ASSERT_FALSE(row.isEmpty());
    for (const QString& name : HostSettings::SettingNames()) {
        // "[Servidor] WebURL (QVR_WEBURL)"
        const QRegularExpressionMatch m = QRegularExpression(R"(^\[(\w+)\] (\w+)(?: \((\w+)\))?$)").match(name);
        ASSERT_TRUE(m.hasMatch()) << name.toStdString();
        for (const QString& part : {QStringLiteral("[%1]").arg(m.captured(1)), m.captured(2), m.captured(3)}) {
            if (part.isEmpty())
                continue;
            EXPECT_TRUE(manText.contains(part)) << part.toStdString() << " in the manual page";
            EXPECT_TRUE(row.contains(part)) << part.toStdString() << " in the README's table";
        }
        EXPECT_TRUE(help.Out.contains(name)) << name.toStdString() << " in --help";
    }
    // The manual page offers no option the program refuses.
    for (auto it = QRegularExpression(R"(\\-\\-((?:[a-z]|\\-)+))").globalMatch(manText); it.hasNext();) {
        const QString option = "--" + it.next().captured(1).remove('\\');
        EXPECT_TRUE(help.Out.contains(option)) << option.toStdString() << " in the manual page but not in --help";
    }
}

} // namespace
