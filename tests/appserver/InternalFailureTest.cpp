// A failure nobody expected, injected where it can happen: a method that throws
// (through the real server, in process) and a request whose serving throws (the
// listener with a service that does). Each is answered with a clear error, and
// the log has what was thrown, where, and the call it belonged to, followed by
// the call's access-log line.
#include "appserver/app/AppServer.h"
#include "appserver/http/EventListener.h"
#include "appserver/ops/AccessLog.h"
#include "appserver/rpc/RemoteModule.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

// What the process writes on stderr (the server's log) while it lives.
class TStderrCapture {
public:
    // Works on descriptor 2 itself, so whatever any thread or library of the process writes to
    // stderr lands in the file, until Restore() or the destructor puts the original back.
    TStderrCapture()
    {
        FFile.open();
        // Text still buffered goes to the real stderr first; otherwise it would turn up in the
        // captured log.
        std::fflush(stderr);
        // dup2 closes what descriptor 2 referred to, so this copy is the only way back for
        // Restore().
        FSaved = ::dup(2);
        ::dup2(FFile.handle(), 2);
    }
    ~TStderrCapture() { Restore(); }

    // Reads through a second QFile opened by name: descriptor 2 shares its offset with FFile, and
    // reading through FFile would move the place where the next log line is written.
    QString Text()
    {
        std::fflush(stderr);
        QFile f(FFile.fileName());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // May be called twice: the tests call it before they read the log and the destructor calls it
    // again, finding FSaved at -1.
    void Restore()
    {
        if (FSaved < 0)
            return;
        std::fflush(stderr);
        ::dup2(FSaved, 2);
        ::close(FSaved);
        FSaved = -1;
    }

private:
    // The temporary file is removed with this object, so the log can be read after Restore() but
    // not after destruction.
    QTemporaryFile FFile;
    int FSaved = -1;
};

// A module whose methods fail as a fault of its own would make them fail.
class TFailingModule final : public TRemoteModule {
public:
    TFailingModule() : TRemoteModule(QStringLiteral("Teste.rdmFalha"))
    {
        // The text of this exception must reach the log, while the client gets only the general
        // sentence.
        AddMethod(QStringLiteral("Quebra"), 0, [](const QJsonArray&, TCallContext&) -> TRpcValue {
            throw std::out_of_range("indice 12 fora da lista de 3");
        });
        // An int has no what() and passes by any handler for std::exception; only a catch-all
        // handler stops it.
        AddMethod(QStringLiteral("QuebraSemTexto"), 0, [](const QJsonArray&, TCallContext&) -> TRpcValue { throw 42; });
        // The healthy neighbour of a failing call in the batch.
        AddMethod(QStringLiteral("Responde"), 0,
                  [](const QJsonArray&, TCallContext&) -> TRpcValue { return QJsonValue(QStringLiteral("sim")); });
    }
};

// The real server on loopback, in this process.
class TInProcessServer {
public:
    // Binding happens here, before the thread starts, so the port is known once the constructor
    // returns. Port 0 lets the system choose a free one, and Bind() tells which.
    explicit TInProcessServer(const TModuleRegistry& registry)
    {
        FSettings.Port = 0;
        FServer = std::make_unique<TAppServer>(FSettings, registry);
        FPort = FServer->Bind();
        FThread = std::thread([this] { FServer->Run(); });
    }
    ~TInProcessServer() { Stop(); }
    // Joining makes sure Run() has returned before FServer is destroyed. After the first call the
    // thread is no longer joinable, so the destructor's call does nothing.
    void Stop()
    {
        if (!FThread.joinable())
            return;
        FServer->Stop();
        FThread.join();
    }
    int Port() const { return FPort; }

private:
    TServerSettings FSettings;
    std::unique_ptr<TAppServer> FServer;
    int FPort = -1;
    // Destroying a thread that is still joinable ends the process, hence the Stop() in the
    // destructor.
    std::thread FThread;
};

// An answer with no "error" gives an empty object, so the checks on it fail with code 0 instead of
// crashing.
QJsonObject ErrorOf(const QJsonValue& response)
{
    return response.toObject()[QStringLiteral("error")].toObject();
}

// The same three values are expected whatever was thrown; `what` only labels the failed check.
void ExpectInternalFailure(const QJsonObject& error, const char* what)
{
    EXPECT_EQ(error["code"].toInt(), -32000) << what;
    EXPECT_EQ(error["message"].toString(), QStringLiteral("Falha interna no servidor.")) << what;
    EXPECT_EQ(error["data"].toObject()["code"].toString(), QStringLiteral("internal")) << what;
}

} // namespace

TEST(InternalFailure, AMethodThatThrowsIsAnsweredLoggedAndCountedFailed)
{
    TModuleRegistry registry;
    registry.Register(std::make_unique<TFailingModule>());
    // Declared before the server so that it is destroyed after it: when an ASSERT leaves the test
    // early, the server has stopped before stderr is put back.
    TStderrCapture log;
    TInProcessServer server(registry);
    ASSERT_GT(server.Port(), 0);
    httplib::Client client("127.0.0.1", server.Port());

    const auto one = client.Post("/Teste.rdmFalha", R"({"jsonrpc":"2.0","id":7,"method":"Quebra","params":[]})",
                                 "application/json");
    ASSERT_TRUE(one);
    // The failure travels in the JSON-RPC body and HTTP still says 200, though the access log
    // counts the same call as 500.
    EXPECT_EQ(one->status, 200);
    ExpectInternalFailure(ErrorOf(QJsonDocument::fromJson(QByteArray::fromStdString(one->body)).object()), "Quebra");

    // In a batch the other calls are still answered, whatever the failing one threw.
    const auto batch = client.Post("/Teste.rdmFalha",
                                   R"([{"jsonrpc":"2.0","id":"a","method":"QuebraSemTexto","params":[]},)"
                                   R"({"jsonrpc":"2.0","id":"b","method":"Responde","params":[]}])",
                                   "application/json");
    ASSERT_TRUE(batch);
    const QJsonArray answers = QJsonDocument::fromJson(QByteArray::fromStdString(batch->body)).array();
    ASSERT_EQ(answers.size(), 2) << batch->body;
    ExpectInternalFailure(ErrorOf(answers[0]), "QuebraSemTexto");
    EXPECT_EQ(answers[1].toObject()["result"].toString(), QStringLiteral("sim"));

    // Stopping joins the server's thread, so its lines are written before the log is read.
    server.Stop();
    log.Restore();
    const QStringList lines = log.Text().split(u'\n', Qt::SkipEmptyParts);
    // What was thrown, where, and the call: the request's number, the module, the
    // method and the call's id; then the call's line, logged as the failure it was.
    const QRegularExpression failure(
        QStringLiteral(R"(^qvr-appserver: falha interna ao executar o método \(id 7\) \(pedido (\d+): )"
                       R"(Teste\.rdmFalha Quebra\): indice 12 fora da lista de 3$)"));
    // Gives -1 when no line matches, which the next check turns into a failure that prints the
    // whole log.
    const int at = static_cast<int>(lines.indexOf(failure));
    ASSERT_GE(at, 0) << log.Text().toStdString();
    ASSERT_LT(at + 1, lines.size());
    EXPECT_TRUE(lines[at + 1].contains(QStringLiteral(" Teste.rdmFalha Quebra 500 "))) << lines[at + 1].toStdString();
    // A text id is logged with its quotes, as "a", where the number 7 above has none.
    EXPECT_TRUE(log.Text().contains(QStringLiteral("falha interna ao executar o método (id \"a\") (pedido ")));
    EXPECT_TRUE(log.Text().contains(QStringLiteral("Teste.rdmFalha QuebraSemTexto): exceção de um tipo que não deriva "
                                                   "de std::exception")));
    // The batch has a single access-log line with its size, and one failing call of the two is
    // enough to make it 500.
    EXPECT_TRUE(log.Text().contains(QStringLiteral(" Teste.rdmFalha (lote 2) 500 "))) << log.Text().toStdString();
}

TEST(InternalFailure, AFailureWhileServingIsAnswered500LoggedAndInTheAccessLog)
{
    TListenerConfig config;
    TEventListener listener(
        config,
        [](TRequestScope& request) -> std::optional<TRefusal> {
            // "/servico" becomes "servico". It is set before the throw, so a failure in admission
            // can be logged with its module too; no callback sets a method, and the log shows "-"
            // for it.
            request.Call.Module = QString::fromStdString(request.Head.Path.substr(1));
            if (request.Head.Path == "/admissao")
                throw std::runtime_error("tabela de rotas vazia");
            // No refusal: the request goes on to the service below.
            return std::nullopt;
        },
        [](TRequestScope& request) -> THttpAnswer {
            if (request.Head.Path == "/sem-texto")
                throw 7;
            throw std::runtime_error("resposta impossível de montar");
        },
        [](const TRequestScope& request, int status) {
            AccessLog::Write(request.Call, request.Id, status, request.Seconds());
        });
    TStderrCapture log;
    const int port = listener.Bind("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    std::thread loop([&] { listener.Run(); });

    for (const char* path : {"/servico", "/sem-texto", "/admissao"}) {
        httplib::Client client("127.0.0.1", port);
        const auto answer = client.Get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, 500) << path;
        EXPECT_EQ(answer->get_header_value("Connection"), "close") << path;
        ExpectInternalFailure(ErrorOf(QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).object()), path);
    }
    listener.Stop();
    loop.join();
    log.Restore();

    const QString text = log.Text();
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    // Three requests, each with a failure line and an access-log line; any other line on stderr
    // fails the test.
    ASSERT_EQ(lines.size(), 6) << text.toStdString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral(R"(^qvr-appserver: falha interna ao servir a requisição \(pedido \d+: )"
                                          R"(servico -\): resposta impossível de montar$)"))
            .match(lines[0])
            .hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral(" servico - 500 "))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains(QStringLiteral("ao servir a requisição (pedido ")) &&
                lines[2].endsWith(QStringLiteral("sem-texto -): exceção de um tipo que não deriva de std::exception")))
        << lines[2].toStdString();
    EXPECT_TRUE(lines[3].contains(QStringLiteral(" sem-texto - 500 "))) << lines[3].toStdString();
    // "admitir" instead of "servir" tells that the throw came from the first callback, before the
    // service ran.
    EXPECT_TRUE(lines[4].contains(QStringLiteral("falha interna ao admitir a requisição (pedido ")) &&
                lines[4].endsWith(QStringLiteral("admissao -): tabela de rotas vazia")))
        << lines[4].toStdString();
    EXPECT_TRUE(lines[5].contains(QStringLiteral(" admissao - 500 "))) << lines[5].toStdString();
}
