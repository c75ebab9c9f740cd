#pragma once
// JSON-RPC 2.0 over one HTTP body: single requests, batches and notifications.
// A method that fails in a way nobody expected is answered with an error of its
// own (its batch's other calls still run), and the log has what it threw.
#include "appserver/ops/MemoryBudget.h"
#include "appserver/rpc/AnswerText.h"
#include "appserver/rpc/CallContext.h"
#include "appserver/rpc/RemoteModule.h"
#include "appserver/rpc/RpcError.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

// What one request may cost. An answer is kept only while it fits under the cap
// and in the memory budget's share of the request being served (when it has
// one); a call that would go past either is answered with an error instead, and
// a batch's later calls are not run.
struct TRpcLimits {
    int MaxBatchCalls = 100;
    qsizetype MaxAnswerBytes = 256 * 1024 * 1024;
};

struct TRpcReply {
    TAnswerText Body; // empty when the request held notifications only
    QString Method;   // for the access log: the method called, "(lote N)" for a batch, "-" when unreadable
    QString Label = QStringLiteral("-"); // for the metrics: a known method's name, "(lote)" for a batch
    bool Failed = false;                 // some response carries a JSON-RPC error
};

// Runs the calls of one body. call: the request's context, handed to each method
// and told of the failures they came to; held: the request's share of the memory
// budget, which the answers take from (null: no budget).
TRpcReply DispatchRpc(const TRemoteModule& module, const QByteArray& body, TCallContext& call,
                      const TRpcLimits& limits = TRpcLimits(), TBudgetShare* held = nullptr);
