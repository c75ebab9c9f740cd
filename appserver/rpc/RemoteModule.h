#pragma once
// Remote data modules as the application server hosts them: a module has a server
// name and a table of methods called with positional JSON parameters and the
// context of the call.
#include "appserver/rpc/AnswerText.h"
#include "appserver/rpc/CallContext.h"
#include "appserver/rpc/RpcError.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

// A failure answered as a JSON-RPC error object; the message goes to the user as it stands.
class TRpcError : public std::runtime_error {
public:
    TRpcError(int code, const QString& message)
        : std::runtime_error(message.toStdString()), FCode(code), FMessage(message)
    {
    }
    int Code() const noexcept { return FCode; }
    const QString& Message() const noexcept { return FMessage; }

private:
    int FCode;
    QString FMessage;
};

// What a method returns: a JSON value, or (for large results) the value already
// written as compact JSON text, as QJsonDocument would write it, which the
// dispatcher wraps in place and passes on.
struct TRpcValue {
    TRpcValue(const QJsonValue& value) : Value(value) {}
    TRpcValue(const QJsonObject& value) : Value(value) {}
    static TRpcValue FromJsonText(TAnswerText text)
    {
        TRpcValue v{QJsonValue()};
        v.Text = std::move(text);
        return v;
    }
    static TRpcValue FromJsonText(const QByteArray& text) { return FromJsonText(TAnswerText::Copy(text)); }
    QJsonValue Value;
    TAnswerText Text; // when not empty, the result as JSON text
};

using TRemoteHandler = std::function<TRpcValue(const QJsonArray& params, TCallContext& call)>;

// What a method does, for the role check the dispatcher makes before running it:
// a read any signed-in role may call, a write of master data (not the role
// consulta), or a call open to anyone (signing in).
enum class TMethodAccess { Read, Write, Open };

struct TRemoteMethod {
    QString Name;
    int ParamCount = 0;
    TRemoteHandler Invoke;
    TMethodAccess Access = TMethodAccess::Read;
};

class TRemoteModule {
public:
    explicit TRemoteModule(QString name) : FName(std::move(name)) {}
    virtual ~TRemoteModule() = default;
    TRemoteModule(const TRemoteModule&) = delete;
    TRemoteModule& operator=(const TRemoteModule&) = delete;

    const QString& GetName() const { return FName; }
    QStringList GetMethodNames() const;
    // Method names match without regard to letter case.
    const TRemoteMethod* FindMethod(const QString& name) const;

protected:
    void AddMethod(const QString& name, int paramCount, TRemoteHandler handler,
                   TMethodAccess access = TMethodAccess::Read);

private:
    QString FName;
    std::vector<TRemoteMethod> FMethods;
};

// Server name -> module. Only what main() registers can be reached; a request never
// makes the server load anything.
class TModuleRegistry {
public:
    void Register(std::unique_ptr<TRemoteModule> module);
    TRemoteModule* Find(const QString& serverName) const;

private:
    std::map<QString, std::unique_ptr<TRemoteModule>> FModules;
};

// Parameter readers for the handlers: a wrong kind is a JSON-RPC "invalid params".
QString ParamText(const QJsonArray& params, int index, const QString& method);
qint64 ParamInteger(const QJsonArray& params, int index, const QString& method);
