#pragma once
// One JSON-RPC call over the raw client, on the transport in use (plain or TLS):
// for the listener cases that also need ordinary saves and reads.
#include "RawHttp.h"
#include "ReliabilitySupport.h"

#include <QJsonDocument>

#include <string>

namespace rel {

inline std::string JsonText(const Variant& v)
{
    return QJsonDocument(PacketCodec::ObjectFromVariant(v)).toJson(QJsonDocument::Compact).toStdString();
}

// The answer's body ("" when none came).
inline std::string RawCall(int port, const std::string& method, const std::string& params, int timeoutMs = 30000)
{
    TRawHttp c;
    if (!c.Open(port))
        return std::string();
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":[)" + params + "]}";
    return c.Exchange(HttpRequest("POST", "/" + kModule.toStdString(), body), timeoutMs).Body;
}

inline bool RawSaved(const std::string& answer)
{
    return answer.find(R"("ok":true)") != std::string::npos;
}

} // namespace rel
