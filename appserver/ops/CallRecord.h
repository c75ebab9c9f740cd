#pragma once
// What the access log and the metrics say of one request: the module and method
// as the log names them, the metrics' labels, and what the call came to. Filled
// as the request goes (its head admitted, its call dispatched) and read once, at
// its end, whoever answered it.
#include <QString>

#include <string_view>

struct TCallRecord {
    // For the log: what the client asked for, as printable ASCII ("-": unknown).
    QString Module = QStringLiteral("-");
    QString Method = QStringLiteral("-");
    // The metrics' labels: only names the server knows, never one a client made up.
    QString KnownModule = QStringLiteral("-");
    QString KnownMethod = QStringLiteral("-");
    bool RpcFailed = false; // some response carries a JSON-RPC error
    // The status a failure told inside a 200 answer stands for (a storage fault,
    // an exception the dispatcher caught); 0: none.
    int FaultStatus = 0;

    // The status the log writes for an answer sent with wireStatus.
    int LoggedStatus(int wireStatus) const { return wireStatus == 200 && FaultStatus != 0 ? FaultStatus : wireStatus; }

    // A name from a request as the log may show it: at most max characters, each
    // printable ASCII or '?'; "-" when empty.
    static QString Printable(const QString& name, int max);
    static QString Printable(std::string_view utf8, int max);
};
