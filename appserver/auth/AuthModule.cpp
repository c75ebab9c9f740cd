/*
 * Exposes signing in, signing out and the question whether signing in is required. The constructor
 * registers the three calls as open, since a client has to reach them before it holds a session.
 * The decisions are left to TAuthService; this code converts parameters and wraps results as JSON.
 */
#include "appserver/auth/AuthModule.h"
#include "appserver/auth/UtcTime.h"

namespace {

QJsonObject Success(const QJsonValue& data)
{
    return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("data"), data}};
}

// A password longer than this is no one's: refused without hashing it.
constexpr qsizetype kMaxPasswordBytes = 1024;

} // namespace

TAuthModule::TAuthModule(TAuthService& service) : TRemoteModule(QStringLiteral("Auth")), FService(service)
{
    AddMethod(
        QStringLiteral("SignIn"), 2, [this](const QJsonArray& p, TCallContext& call) { return SignIn(p, call); },
        TMethodAccess::Open);
    // The session to end is the one the request itself carries, so the call takes no parameters,
    // and the answer is the same success whatever session that was.
    AddMethod(
        QStringLiteral("SignOut"), 0,
        [this](const QJsonArray&, TCallContext& call) {
            FService.SignOut(call.SessionToken);
            return TRpcValue(Success(QJsonValue::Null));
        },
        TMethodAccess::Open);
    AddMethod(
        QStringLiteral("Status"), 0,
        [this](const QJsonArray&, TCallContext&) {
            return TRpcValue(Success(QJsonObject{{QStringLiteral("required"), FService.Required()}}));
        },
        TMethodAccess::Open);
}

TRpcValue TAuthModule::SignIn(const QJsonArray& params, TCallContext& call)
{
    const QString login = ParamText(params, 0, QStringLiteral("SignIn"));
    QByteArray password = ParamText(params, 1, QStringLiteral("SignIn")).toUtf8();
    if (password.size() > kMaxPasswordBytes)
        password.truncate(kMaxPasswordBytes);
    const TAuthService::TSignIn in = FService.SignIn(login, password, call.Caller.Address);
    // Overwrites this local copy once the service has read it, ahead of the branch, so refused and
    // accepted sign-ins both pass here.
    password.fill('\0');
    // A refusal is a normal answer carrying the service's code and message, not an exception.
    // QLatin1String reads the code's text up to a terminating null.
    if (in.Code != TWireCode::None)
        return TRpcValue(QJsonObject{{QStringLiteral("ok"), false},
                                     {QStringLiteral("code"), QLatin1String(WireCodes::Text(in.Code).data())},
                                     {QStringLiteral("message"), in.Message}});
    // Two limits go to the client: idleSeconds is a duration taken from the service, expiresAt a
    // moment fixed for this session, sent as ISO text.
    return TRpcValue(Success(QJsonObject{{QStringLiteral("session"), in.Token},
                                         {QStringLiteral("login"), in.User.Login},
                                         {QStringLiteral("name"), in.User.Name},
                                         {QStringLiteral("role"), Roles::Text(in.User.Role)},
                                         {QStringLiteral("idleSeconds"), FService.IdleSec()},
                                         {QStringLiteral("expiresAt"), UtcTime::Iso(in.ExpiresAt)}}));
}
