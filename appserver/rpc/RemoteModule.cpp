/*
 * Keeps a module's methods in the order they were added and the modules by name, and reads
 * positional parameters for handlers, throwing InvalidParams on a wrong kind. Method names ignore
 * letter case; module names do not.
 */
#include "appserver/rpc/RemoteModule.h"

#include <cmath>

QStringList TRemoteModule::GetMethodNames() const
{
    QStringList names;
    for (const auto& m : FMethods)
        names << m.Name;
    return names;
}

const TRemoteMethod* TRemoteModule::FindMethod(const QString& name) const
{
    // A linear search: of two methods whose names differ only in case, the one added first is
    // found.
    for (const auto& m : FMethods)
        if (m.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &m;
    return nullptr;
}

void TRemoteModule::AddMethod(const QString& name, int paramCount, TRemoteHandler handler, TMethodAccess access)
{
    FMethods.push_back({name, paramCount, std::move(handler), access});
}

void TModuleRegistry::Register(std::unique_ptr<TRemoteModule> module)
{
    // The name is read before the move empties the pointer; a module already registered under it
    // is replaced and destroyed.
    const QString name = module->GetName();
    FModules[name] = std::move(module);
}

TRemoteModule* TModuleRegistry::Find(const QString& serverName) const
{
    const auto it = FModules.find(serverName);
    return it == FModules.end() ? nullptr : it->second.get();
}

QString ParamText(const QJsonArray& params, int index, const QString& method)
{
    const QJsonValue v = params.at(index);
    if (!v.isString())
        throw TRpcError(RpcCode::InvalidParams,
                        QStringLiteral("Parâmetro %1 de %2 deve ser um texto.").arg(index + 1).arg(method));
    return v.toString();
}

qint64 ParamInteger(const QJsonArray& params, int index, const QString& method)
{
    const QJsonValue v = params.at(index);
    const double d = v.toDouble(std::nan(""));
    // Up to 2^53 a double holds every whole number exactly. So 3.0 gives 3, while 2.5 is refused
    // because its floor is 2.
    if (!v.isDouble() || std::floor(d) != d || std::fabs(d) > 9007199254740992.0)
        throw TRpcError(RpcCode::InvalidParams,
                        QStringLiteral("Parâmetro %1 de %2 deve ser um número inteiro.").arg(index + 1).arg(method));
    return static_cast<qint64>(d);
}
