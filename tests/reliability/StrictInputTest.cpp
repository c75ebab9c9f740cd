// Strict input: what the server refuses at the HTTP level (framing that readers
// could take differently, control bytes, over-long or absolute targets) and in the
// JSON body (a key twice in one object, texts with NUL or a lone surrogate, a bad
// method name echoed whole, batches past their cap). Each case is answered with
// its status and a JSON-RPC error, and nothing of it reaches the database; the
// same over plain HTTP and over TLS.
#include "RawHttp.h"
#include "ReliabilitySupport.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <iostream>

using namespace rel;

namespace {

const std::string kPath = "/Qvr73000.rdmMotivoDev";

std::string Text(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// A save of one new reason, as the JSON-RPC body; name is written as given (raw JSON text).
std::string SaveBody(const std::string& code, const std::string& nameJson = "\"Motivo\"")
{
    const QJsonObject delta = PacketCodec::ObjectFromVariant(
        Delta({Insert(Motivo(QString::fromStdString(code), "PLACEHOLDER"))}));
    std::string d = Text(delta);
    d.replace(d.find("\"PLACEHOLDER\""), 13, nameJson);
    return R"({"jsonrpc":"2.0","id":1,"method":"SetMotivoDev","params":[)" + d + "]}";
}

std::string Post(const std::string& body, const std::string& headers = std::string())
{
    return "POST " + kPath +
           " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + headers + "\r\n" + body;
}

struct TCase {
    const char* Name;
    std::string Bytes;
    int Status;
    int Code; // the JSON-RPC error's code
};

} // namespace

class StrictInput : public OverTransport {};
QVR_ON_BOTH_TRANSPORTS(StrictInput);

TEST_P(StrictInput, EachRefusalHasItsStatusAndNothingIsStored)
{
    QTemporaryDir dir;
    const QString db = dir.filePath("estrito.sqlite");
    ServerProcess server;
    ASSERT_TRUE(server.Start(OnTransport({"--db", db, "--demo-data"}))) << server.LastError().toStdString();

    const std::string smuggled = SaveBody("91");
    const std::string duplicate = [] {
        std::string b = SaveBody("92");
        const std::size_t end = b.rfind("]}");               // end of params
        b.insert(b.rfind('}', end - 1), R"(,"changes":[])"); // a second, empty "changes" in the delta
        return b;
    }();
    std::string batch = "[";
    for (int i = 0; i < 101; ++i)
        batch += std::string(i ? "," : "") + R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                 R"(,"method":"GetLotePed","params":["T"]})";
    batch += "]";

    const std::vector<TCase> cases{
        {"two Content-Length",
         "POST " + kPath + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: " +
             std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled,
         400, -32600},
        {"two equal Content-Length", Post(smuggled, "Content-Length: " + std::to_string(smuggled.size()) + "\r\n"), 400,
         -32600},
        {"Content-Length and chunked", Post(smuggled, "Transfer-Encoding: chunked\r\n"), 400, -32600},
        {"NUL in a header", Post(smuggled, std::string("X-Nota: a\0b\r\n", 13)), 400, -32600},
        {"control byte in a header",
         Post(smuggled, "X-Nota: a\x01"
                        "b\r\n"),
         400, -32600},
        {"bare CR in a header", Post(smuggled, "X-Nota: a\rb\r\n"), 400, -32600},
        {"folded header", Post(smuggled, "X-Nota: a\r\n b\r\n"), 400, -32600},
        {"target over the limit", "GET /" + std::string(5000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414, -32600},
        {"absolute-form target",
         "POST http://127.0.0.1" + kPath +
             " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled,
         400, -32600},
        {"asterisk-form target", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 400, -32600},
        {"HTTP/2.0", "GET /health HTTP/2.0\r\nHost: x\r\n\r\n", 505, -32600},
        {"head over the limit", "GET /health HTTP/1.1\r\nX-Grande: " + std::string(20000, 'b') + "\r\n\r\n", 431,
         -32600},
        {"duplicate JSON key", Post(duplicate), 200, -32600},
        {"duplicate method",
         Post(R"({"jsonrpc":"2.0","id":1,"method":"GetLotePed","method":"SetMotivoDev","params":["T"]})"), 200, -32600},
        {"NUL in a text", Post(SaveBody("93", R"("A\u0000B")")), 200, -32600},
        {"lone high surrogate", Post(SaveBody("94", R"("A\ud800B")")), 200, -32600},
        {"lone low surrogate", Post(SaveBody("95", R"("A\udc00B")")), 200, -32600},
        {"raw control byte in a text",
         Post(SaveBody("96", "\"A\x01"
                             "B\"")),
         200, -32700},
        {"batch over its cap", Post(batch), 200, -32600},
        {"long unknown method",
         Post(R"({"jsonrpc":"2.0","id":1,"method":")" + std::string(5000, 'M') + R"(","params":[]})"), 200, -32601},
    };

    for (const TCase& c : cases) {
        TRawHttp http;
        ASSERT_TRUE(http.Open(server.Port()));
        const TRawReply r = http.Exchange(c.Bytes, 5000);
        ASSERT_EQ(r.Kind, TRawReply::Answered) << c.Name;
        EXPECT_EQ(r.Status, c.Status) << c.Name << ": " << r.Body;
        const QJsonObject error =
            QJsonDocument::fromJson(QByteArray::fromStdString(r.Body)).object()["error"].toObject();
        EXPECT_EQ(error["code"].toInt(), c.Code) << c.Name << ": " << r.Body;
        EXPECT_FALSE(error["message"].toString().isEmpty()) << c.Name;
        EXPECT_LT(r.Body.size(), 400u) << c.Name << ": an error echoes no more than a few dozen characters";
        if (c.Status != 200) {
            EXPECT_TRUE(r.Close) << c.Name << ": after a refused request the connection closes";
        }
    }

    // The same saves, well formed, are taken: the refusals above were for their form only.
    TRawHttp http;
    ASSERT_TRUE(http.Open(server.Port()));
    // A client that waits for "100 Continue" before its body gets it, then one answer.
    {
        const std::string body = SaveBody("98");
        const TRawReply go = http.Exchange("POST " + kPath +
                                               " HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                                               "Content-Length: " +
                                               std::to_string(body.size()) + "\r\n\r\n",
                                           5000);
        EXPECT_EQ(go.Status, 100);
        const TRawReply saved = http.Exchange(body, 5000);
        EXPECT_NE(saved.Body.find(R"("ok":true)"), std::string::npos) << saved.Body;
    }
    const TRawReply ok = http.Exchange(Post(SaveBody("97", "\"A\\u00e7B\"")), 5000);
    EXPECT_NE(ok.Body.find(R"("ok":true)"), std::string::npos) << ok.Body;
    ASSERT_EQ(server.Stop(), 0);
    const auto table = MotivoTable(db);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.count(QStringLiteral("0000000097")) + table.count(QStringLiteral("97")), 1u);
    std::cout << "strict (" << TransportName(GetParam()) << "): cases=" << cases.size()
              << " rows_after=" << table.size() << std::endl;
}
