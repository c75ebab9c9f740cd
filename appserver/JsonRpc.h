#pragma once
// JSON-RPC 2.0 over one HTTP body: single requests, batches and notifications.
#include "appserver/AnswerText.h"
#include "appserver/MemoryBudget.h"
#include "appserver/RemoteModule.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

// What one request may cost. An answer is kept only while it fits under the cap
// and in the memory budget of the request being served (CurrentRequestShare, when
// there is one); a call that would go past either is answered with an error
// instead, and a batch's later calls are not run.
struct TRpcLimits {
    int MaxBatchCalls = 100;
    qsizetype MaxAnswerBytes = 256 * 1024 * 1024;
};

struct TRpcReply {
    TAnswerText Body;  // empty when the request held notifications only
    QString Method;    // for the access log: the method called, "(lote N)" for a batch, "-" when unreadable
    QString Label = QStringLiteral("-"); // for the metrics: a known method's name, "(lote)" for a batch
    bool Failed = false; // some response carries a JSON-RPC error
};

TRpcReply DispatchRpc(const TRemoteModule& module, const QByteArray& body, const TRpcLimits& limits = TRpcLimits());

// A response carrying only an error, id null (requests that could not be read at all).
QByteArray RpcErrorBody(int code, const QString& message);
