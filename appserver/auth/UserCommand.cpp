/*
 * Carries out the console's user commands on the server's database: list, add, passwd, role,
 * disable and enable. RunUserCommand parses the arguments, Run checks them and reads a password if
 * one is needed, and WriteAudited then makes the change and its audit row in one write. Passwords
 * are read and hashed before that write starts, so no transaction waits for the keyboard. Failures
 * travel as exceptions up to RunUserCommand, which prints them and picks the exit code; one thrown
 * inside the write also undoes it.
 */
#include "appserver/auth/UserCommand.h"
#include "appserver/auth/AuditTrail.h"
#include "appserver/auth/PasswordHash.h"
#include "appserver/auth/UserStore.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

namespace {

constexpr int kMinPassword = 8;
constexpr qsizetype kMaxPassword = 1024;

// The command line itself is wrong: the message is followed by a hint at the help, and the exit
// code is 2.
class TUsage : public std::runtime_error {
public:
    explicit TUsage(const QString& m) : std::runtime_error(m.toStdString()) {}
};
// The command is well formed but cannot be carried out as things stand: the message alone, and
// exit code 1.
class TRefusedCommand : public std::runtime_error {
public:
    explicit TRefusedCommand(const QString& m) : std::runtime_error(m.toStdString()) {}
};

void Print(FILE* to, const QString& text)
{
    std::fputs((text + QLatin1Char('\n')).toUtf8().constData(), to);
}

// One line from fd, without its line end.
QByteArray ReadLine(int fd)
{
    QByteArray line;
    char c = 0;
    // Stops at 1025 bytes, one more than allowed, so that ReadPassword sees an overlong password
    // and refuses it instead of accepting a shortened one. Reading byte by byte takes nothing
    // after the line end from the descriptor.
    while (line.size() <= kMaxPassword) {
        const ssize_t n = ::read(fd, &c, 1);
        // A signal interrupted the read before any byte came, so it is simply tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // End of input or a read error closes the line as well; what came before it is the answer.
        if (n <= 0 || c == '\n')
            break;
        line.append(c);
    }
    // Drops the CR of a line that ended in CR LF, which would otherwise become part of the
    // password.
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// Asked on the terminal with its echo off.
QByteArray AskOnTerminal(int tty, const char* prompt)
{
    (void)!::write(tty, prompt, std::strlen(prompt));
    termios old{};
    // Fails when the descriptor is not a terminal; the line is then read with no settings changed
    // and none to restore.
    const bool isTerm = ::tcgetattr(tty, &old) == 0;
    if (isTerm) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Still echoes the line end while ECHO is off, so the next prompt starts on a new line.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    QByteArray line = ReadLine(tty);
    if (isTerm)
        ::tcsetattr(tty, TCSAFLUSH, &old);
    return line;
}

// Gets the password from the given descriptor, asked once, or from the terminal, asked twice
// because a typing slip cannot be seen there. Both ways pass the same length checks before
// anything is hashed or written.
QByteArray ReadPassword(const std::optional<int>& fd)
{
    QByteArray password;
    if (fd) {
        password = ReadLine(*fd);
    } else {
        // The controlling terminal rather than standard input, so the prompt works even when input
        // is redirected.
        const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
        if (tty < 0)
            throw TUsage(QStringLiteral("sem terminal para ler a senha: use --password-fd N (a senha na primeira "
                                        "linha lida do descritor N)."));
        password = AskOnTerminal(tty, "Senha: ");
        const QByteArray again = AskOnTerminal(tty, "Repita a senha: ");
        ::close(tty);
        if (password != again)
            throw TRefusedCommand(QStringLiteral("as duas senhas não conferem; nada foi alterado."));
    }
    // The minimum counts the decoded text and the maximum the bytes: "çççç" is 8 bytes in UTF-8
    // but only 4 characters, and is refused as too short.
    if (QString::fromUtf8(password).size() < kMinPassword)
        throw TRefusedCommand(
            QStringLiteral("senha curta demais: use ao menos %1 caracteres; nada foi alterado.").arg(kMinPassword));
    if (password.size() > kMaxPassword)
        throw TRefusedCommand(
            QStringLiteral("senha longa demais: use no máximo %1 bytes; nada foi alterado.").arg(kMaxPassword));
    return password;
}

// Who the audit trail says changed a user: the console, with the system account
// that ran the command (the one sudo was called from, when it was).
TCaller Console()
{
    // Under sudo, USER usually names the target account, so SUDO_USER is looked at first. With
    // neither set, the name stays empty.
    const char* account = std::getenv("SUDO_USER");
    if (!account || !*account)
        account = std::getenv("USER");
    return TCaller{QStringLiteral("(console)"), QString::fromLocal8Bit(account ? account : ""), TRole::Admin,
                   QStringLiteral("local"), false};
}

// A user as its audit row shows it: never the password's hash.
std::string UserText(const std::optional<TUserRow>& user)
{
    // No user gives an empty text, as on the "before" side of an add.
    if (!user)
        return std::string();
    const QJsonObject o{{QStringLiteral("LOGIN"), user->Login},
                        {QStringLiteral("NOME"), user->Name},
                        {QStringLiteral("PERFIL"), Roles::Text(user->Role)},
                        {QStringLiteral("ATIVO"), user->Active ? 1 : 0},
                        {QStringLiteral("ALTERADO"), user->Changed}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// One change of a user, with its audit row, all or nothing.
void WriteAudited(TStorage& storage, const QString& login, AuditTrail::TOperation op,
                  const std::function<void(TStorageSession&)>& apply)
{
    const TCaller console = Console();
    storage.Write([&](TStorageSession& session) {
        // Both states are read inside the write that applies the change, so the audit row shows
        // what this change did. If apply throws, Record is not reached and nothing is kept.
        const std::optional<TUserRow> before = UserStore::Find(session, login);
        apply(session);
        AuditTrail::Record(session, console, "USUARIO", AuditTrail::KeyText({login}), op, UserText(before),
                           UserText(UserStore::Find(session, login)));
    });
}

struct TArgs {
    QString Command;
    QStringList Positional;
    QString Name;
    QString Role;
    // Optional because 0, standard input, is a valid descriptor; unset means asking on the
    // terminal.
    std::optional<int> PasswordFd;
    bool NoPassword = false;
};

// Options may stand anywhere. The first argument that is not one becomes the command, and the
// others are kept in order as positionals, the login first.
TArgs Parse(const QStringList& args)
{
    TArgs a;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        // Moves i past the value, so the loop does not take it for a positional. arg still refers
        // to the option, which the message names.
        const auto value = [&]() {
            if (i + 1 >= args.size())
                throw TUsage(QStringLiteral("falta o valor de %1.").arg(arg));
            return args.at(++i);
        };
        if (arg == QLatin1String("--name"))
            a.Name = value();
        else if (arg == QLatin1String("--role"))
            a.Role = value();
        else if (arg == QLatin1String("--password-fd")) {
            bool ok = false;
            const int fd = value().toInt(&ok);
            if (!ok || fd < 0)
                throw TUsage(QStringLiteral("--password-fd: use o número de um descritor de arquivo aberto."));
            a.PasswordFd = fd;
        } else if (arg == QLatin1String("--no-password"))
            a.NoPassword = true;
        else if (arg.startsWith(QLatin1String("--")))
            throw TUsage(QStringLiteral("opção desconhecida para user: %1.").arg(arg));
        else if (a.Command.isEmpty())
            a.Command = arg;
        else
            a.Positional << arg;
    }
    return a;
}

// Uppercase is refused here, not converted: SignIn looks logins up in lowercase, so one stored
// otherwise would never be found.
QString Login(const TArgs& a)
{
    if (a.Positional.isEmpty())
        throw TUsage(QStringLiteral("falta o login de user %1.").arg(a.Command));
    QString login = a.Positional.first();
    if (!UserStore::ValidLogin(login))
        throw TUsage(
            QStringLiteral("login inválido: %1 (use de 1 a 64 letras minúsculas, dígitos e . _ - @).").arg(login));
    return login;
}

TRole Role(const QString& text)
{
    // Has no value until FromText succeeds, and is not read when it fails.
    TRole role;
    if (!Roles::FromText(text, role))
        throw TUsage(QStringLiteral("perfil inválido: \"%1\" (os perfis são consulta, cadastro e admin).").arg(text));
    return role;
}

// The login counts among the positionals, so role expects 2 and the other commands that take a
// login expect 1.
void Expect(std::size_t positional, const TArgs& a)
{
    if (static_cast<std::size_t>(a.Positional.size()) != positional)
        throw TUsage(QStringLiteral("argumentos demais ou de menos para user %1.").arg(a.Command));
}

// Turns an update that matched no user into a refusal. Thrown inside the write, it also keeps an
// audit row from being recorded for a change that did not happen.
void Changed(bool found, const QString& login)
{
    if (!found)
        throw TRefusedCommand(QStringLiteral("usuário %1 não cadastrado; nada foi alterado.").arg(login));
}

int Run(const TArgs& a, TStorage& storage, const TAuthSettings& settings)
{
    const TPasswordHasher hasher(settings.HashOps, settings.HashMemKiB);
    // Handled before Login is called, since it is the one command that takes no login.
    if (a.Command == QLatin1String("list")) {
        Expect(0, a);
        auto session = storage.OpenSession();
        Print(stdout, QStringLiteral("LOGIN\tPERFIL\tSITUAÇÃO\tNOME\tALTERADO (UTC)"));
        for (const TUserRow& u : UserStore::List(*session))
            Print(stdout,
                  QStringLiteral("%1\t%2\t%3\t%4\t%5")
                      .arg(u.Login, Roles::Text(u.Role),
                           u.Active ? QStringLiteral("ativo") : QStringLiteral("desativado"), u.Name, u.Changed));
        return 0;
    }
    const QString login = Login(a);
    if (a.Command == QLatin1String("add")) {
        Expect(1, a);
        if (a.Name.trimmed().isEmpty() || a.Name.size() > 100)
            throw TUsage(QStringLiteral("user add exige --name \"Nome Completo\" (até 100 caracteres)."));
        TUserRow user{login, a.Name.trimmed(), Role(a.Role), true, {}, {}, {}};
        // With --no-password or PAM the hash stays empty. Verify refuses an empty hash, so outside
        // PAM such a user cannot sign in until passwd sets a password.
        if (!a.NoPassword && !settings.Pam)
            user.Hash = hasher.Hash(ReadPassword(a.PasswordFd));
        bool first = false;
        WriteAudited(storage, login, AuditTrail::TOperation::Insert, [&](TStorageSession& session) {
            // Counted before Add and in the same transaction, so the new user is not included. The
            // notice that depends on it is printed only after the write has succeeded.
            first = UserStore::CountActive(session) == 0;
            if (UserStore::Find(session, login))
                throw TRefusedCommand(QStringLiteral("o login %1 já está cadastrado; nada foi alterado.").arg(login));
            UserStore::Add(session, user);
        });
        Print(stdout, QStringLiteral("usuário %1 (%2) cadastrado.").arg(login, Roles::Text(user.Role)));
        if (first && !settings.Pam)
            Print(stdout, QStringLiteral("é o primeiro usuário ativo: os servidores deste banco passam a pedir a "
                                         "entrada (login e senha) em todas as estações."));
        return 0;
    }
    if (a.Command == QLatin1String("passwd")) {
        Expect(1, a);
        {
            // Asked first so that nobody types a password twice for a login that does not exist.
            // The session closes before the prompt, and SetHash's result is checked again below
            // because the user may have gone in the meantime.
            auto session = storage.OpenSession();
            Changed(UserStore::Find(*session, login).has_value(), login);
        }
        const std::string hash = hasher.Hash(ReadPassword(a.PasswordFd));
        WriteAudited(storage, login, AuditTrail::TOperation::Update, [&](TStorageSession& session) {
            Changed(UserStore::SetHash(session, login, hash), login);
            // A new password ends the sessions opened with the old one.
            session.Execute("DELETE FROM SESSAO WHERE LOGIN = ?", {login});
        });
        Print(stdout, QStringLiteral("senha de %1 alterada.").arg(login));
        return 0;
    }
    if (a.Command == QLatin1String("role")) {
        Expect(2, a);
        const TRole role = Role(a.Positional.at(1));
        // The user's sessions stay open: a running server reads the role again with the session,
        // once its copy in memory is five seconds old.
        WriteAudited(storage, login, AuditTrail::TOperation::Update,
                     [&](TStorageSession& session) { Changed(UserStore::SetRole(session, login, role), login); });
        Print(stdout, QStringLiteral("perfil de %1: %2.").arg(login, Roles::Text(role)));
        return 0;
    }
    if (a.Command == QLatin1String("disable") || a.Command == QLatin1String("enable")) {
        Expect(1, a);
        const bool active = a.Command == QLatin1String("enable");
        // Disabling deletes no sessions itself. ReadSession finds ATIVO at 0 the next time it
        // reads one, refuses the call and removes the row.
        WriteAudited(storage, login, AuditTrail::TOperation::Update,
                     [&](TStorageSession& session) { Changed(UserStore::SetActive(session, login, active), login); });
        Print(stdout, QStringLiteral("usuário %1 %2.")
                          .arg(login, active ? QStringLiteral("reativado") : QStringLiteral("desativado")));
        return 0;
    }
    throw TUsage(QStringLiteral("comando desconhecido: user %1.").arg(a.Command));
}

} // namespace

QString UserCommandUsage()
{
    return QStringLiteral("Uso: qvr-appserver user add LOGIN --name NOME --role PERFIL [--password-fd N | "
                          "--no-password] [opções]\n"
                          "     qvr-appserver user passwd LOGIN [--password-fd N] [opções]\n"
                          "     qvr-appserver user role LOGIN PERFIL [opções]\n"
                          "     qvr-appserver user disable LOGIN | user enable LOGIN [opções]\n"
                          "     qvr-appserver user list [opções]\n"
                          "Perfis: consulta (só consulta), cadastro (consulta e grava), admin (também administra).\n"
                          "A senha é pedida no terminal, sem eco, duas vezes; --password-fd N a lê da primeira linha "
                          "do descritor N (para scripts). Com [Autenticacao] Modo=pam nenhuma senha é pedida.\n"
                          "As opções são as do servidor (--db, --config): o banco cujos usuários são alterados.\n");
}

int RunUserCommand(const QStringList& args, TStorage& storage, const TAuthSettings& settings)
{
    try {
        // TUsage and TRefusedCommand derive from std::runtime_error, so their handlers must stand
        // before the general one, which takes what the password hasher throws, such as too little
        // memory.
        return Run(Parse(args), storage, settings);
    } catch (const TUsage& e) {
        Print(stderr, QString::fromUtf8(e.what()));
        Print(stderr, QStringLiteral("Use qvr-appserver user --help para ver os comandos."));
        return 2;
    } catch (const TRefusedCommand& e) {
        Print(stderr, QString::fromUtf8(e.what()));
    } catch (const TStorageError& e) {
        Print(stderr, QStringLiteral("nada foi alterado: %1").arg(e.Message()));
    } catch (const std::runtime_error& e) {
        Print(stderr, QStringLiteral("nada foi alterado: %1").arg(QString::fromUtf8(e.what())));
    }
    // Reached after each failure except a usage error, which has already returned 2.
    return 1;
}
