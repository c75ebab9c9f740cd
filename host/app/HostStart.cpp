/*
 * Checks for a display and prepares the runtime folder using the raw arguments and the environment
 * alone, so it needs no QApplication.
 */
#include "host/app/HostStart.h"
#include "host/services/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The checks go from most to least explicit: an argument, then QT_QPA_PLATFORM, then the display
// variables. "offscreen" passes at once, while "xcb" still needs one of the variables.
bool HasDisplay(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "-display") == 0)
            return true; // the user named one: Qt is left to open it
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return true; // offscreen, minimal, vnc...: no display needed
    return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

} // namespace

namespace HostStart {

String ProblemWithoutDisplay(int argc, char** argv, const std::function<String(const QStringList&)>& optionsError)
{
    if (HasDisplay(argc, argv))
        return String();
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // The first problem found wins. The command line is applied before the settings are checked
    // because it can change which file they come from; a refusal without a text gets a general
    // one.
    String problem = optionsError(args);
    if (problem.isEmpty() && !HostSettings::ApplyCommandLine(args, &problem) && problem.isEmpty())
        problem = QStringLiteral("Linha de comando inválida.");
    if (problem.isEmpty())
        problem = HostSettings::Check();
    if (problem.isEmpty())
        problem = QStringLiteral("não há display: o qvr-host é um programa de janelas; abra-o numa sessão gráfica "
                                 "(DISPLAY ou WAYLAND_DISPLAY definidos), ou use qvr-host --help.");
    return problem;
}

void PrepareRuntimeDir()
{
    if (!qgetenv("XDG_RUNTIME_DIR").isEmpty())
        return;
    const QString dir = QDir::tempPath() + QStringLiteral("/qvr-runtime-%1").arg(::getuid());
    const QByteArray path = QFile::encodeName(dir);
    ::mkdir(path.constData(), 0700);
    // lstat does not follow a symbolic link, so a link is refused as not being a directory. Mode
    // 0700 passes the mask, while 0755 leaves 055 and the variable stays unset.
    struct stat st {};
    // Only a folder of this user's that nobody else may enter.
    if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & 0077) == 0)
        qputenv("XDG_RUNTIME_DIR", path);
}

} // namespace HostStart
