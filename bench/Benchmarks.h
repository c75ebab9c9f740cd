#pragma once
// The sub-commands of qvr-bench and what they share.
#include "bench/BenchCommon.h"
#include "platform/codec/Packet.h"
#include <QJsonArray>
#include <string>

class TClientDataSet;
class TSocketConnection;

namespace bench {

struct TReasonField {
    const char* Name;
    int Size;
};
// The screen's record: the eleven fields of the reasons packet, in order.
extern const TReasonField kReasonFields[11];
extern const char* const kListSql;

// The screen's designed fields on a dataset of one's own.
void MakeReasonFields(TClientDataSet& cds);
// GetMotivoDev through the transport, CheckResultServ, SetData; milliseconds
// (callMs: the call alone, the answer parsed).
double LoadOnce(TSocketConnection& conn, TClientDataSet& cds, int& rows, double* callMs = nullptr);

// The client transport to the reasons module on host:port, connected, with a read
// time-out long enough for any save under load.
void ConnectForSaves(TSocketConnection& conn, const QString& host, int port);
// count saves of new reasons through the transport, milliseconds each; each is
// removed again afterwards (unmeasured) so the table keeps its size. base keeps
// the codes of different runs apart.
std::vector<double> MeasuredSaves(TSocketConnection& conn, int count, int base);

// A new reason's insert (code, the columns of reason index), and its removal.
TDelta InsertDelta(const QString& code, int index);
TDelta DeleteDelta(const TDelta& inserted);
// One SetMotivoDev through the transport, its result checked; milliseconds.
double SaveOnce(TSocketConnection& conn, const TDelta& delta);
// A JSON-RPC 2.0 request body.
std::string RpcBody(const char* method, const QJsonArray& params, int id);

// One /health on a new connection, milliseconds; -1 when it failed.
double HealthOnce(const std::string& host, int port);
// What one client does to the others (FairClientsBench.cpp): the share of a
// victim's saves answered while one address trickles bodies, in percent; the
// slowest /health while polls parked long polls are woken, in milliseconds.
double BudgetHogOkPct(const QString& host, int port, TSocketConnection& conn, int saves);
double FeedWakeHealthMs(const QString& host, int port, TSocketConnection& conn, int polls);

int RunFill(const TArgs& args);
int RunLoad(const TArgs& args);
int RunScreen(const TArgs& args);
int RunLoaded(const TArgs& args);
int RunTwoTierMemory(const TArgs& args);
int RunSlowClients(const TArgs& args);
int RunLive(const TArgs& args);
int RunTls(const TArgs& args);

} // namespace bench
