#pragma once
// JSON-RPC 2.0 over one HTTP body: single requests, batches and notifications.
#include "appserver/RemoteModule.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

struct TRpcReply {
    QByteArray Body;   // empty when the request held notifications only
    QString Method;    // for the access log: the method called, "(lote N)" for a batch, "-" when unreadable
    QString Label = QStringLiteral("-"); // for the metrics: a known method's name, "(lote)" for a batch
    bool Failed = false; // some response carries a JSON-RPC error
};

TRpcReply DispatchRpc(const TRemoteModule& module, const QByteArray& body);

// A response carrying only an error, id null (requests that could not be read at all).
QByteArray RpcErrorBody(int code, const QString& message);
