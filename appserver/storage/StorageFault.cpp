/*
 * Turns a storage fault into what the user reads, what the log records and what the wire carries.
 * ThrowStorageFault logs by severity and throws a TStorageError holding both the user's sentence
 * and the database's detail; StorageFaultCode maps the same fault to an envelope code.
 * TStorageHealth keeps a one-way flag: after MarkUnavailable sets it, Check throws on each call.
 */
#include "appserver/storage/StorageFault.h"
#include "appserver/ops/Readiness.h"
#include "appserver/ops/ServerLog.h"

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators points at a
// fault added without a sentence; Failure leaves the switch for the general one.
QString UserMessage(TStorageFault fault)
{
    switch (fault) {
    case TStorageFault::Constraint:
        return QStringLiteral("Falha no banco de dados: a alteração fere uma chave do cadastro; nada foi gravado.");
    case TStorageFault::Busy: return QStringLiteral("Banco de dados ocupado, tente novamente.");
    case TStorageFault::NoAnswer:
        return QStringLiteral("O banco de dados não respondeu a tempo; a operação não foi feita. Tente novamente.");
    case TStorageFault::NoConnection:
        return QStringLiteral("O servidor de aplicação não conseguiu conectar ao banco de dados; a operação não foi "
                              "feita. Tente novamente em instantes; se continuar, avise o responsável pelo servidor.");
    case TStorageFault::Unavailable:
        return QStringLiteral("Banco de dados indisponível no servidor de aplicação; a operação não foi feita. Avise "
                              "o responsável pelo servidor.");
    case TStorageFault::OutcomeUnknown:
        return QStringLiteral("Falha no banco de dados ao confirmar a gravação: ela pode ter sido feita ou não. "
                              "Recarregue a lista e confira o registro.");
    case TStorageFault::Failure: break;
    }
    return QStringLiteral("Falha no banco de dados; a operação não foi feita.");
}

} // namespace

TWireCode StorageFaultCode(TStorageFault fault) noexcept
{
    switch (fault) {
    case TStorageFault::Constraint: return TWireCode::Duplicate;
    case TStorageFault::Busy:
    case TStorageFault::NoAnswer: return TWireCode::Busy;
    case TStorageFault::NoConnection:
    case TStorageFault::Unavailable: return TWireCode::Unavailable;
    case TStorageFault::OutcomeUnknown: return TWireCode::Unknown;
    case TStorageFault::Failure: break;
    }
    return TWireCode::Internal;
}

// what() carries the user's sentence in UTF-8, so code that catches only std::exception still does
// not get the driver's text from it.
TStorageError::TStorageError(TStorageFault fault, const QString& detail, int code, const QString& driverText)
    : std::runtime_error(UserMessage(fault).toStdString()), FFault(fault), FMessage(UserMessage(fault)),
      FDetail(detail), FCode(code), FDriverText(driverText)
{
}

void ThrowStorageFault(TStorageFault fault, const char* what, const QString& detail, int code,
                       const QString& driverText)
{
    // One line: a library's text may carry line breaks and tabs.
    const QString line = QStringLiteral("banco de dados (%1): %2").arg(QString::fromUtf8(what), detail).simplified();
    if (fault == TStorageFault::Busy)
        TServerLog::StorageMessage(TLogLevel::Warning, line);
    else if (fault != TStorageFault::Constraint)
        TServerLog::StorageMessage(TLogLevel::Error, line);
    throw TStorageError(fault, detail, code, driverText);
}

void TStorageHealth::MarkUnavailable(const QString& why) noexcept
{
    // Set before anything that can fail: calls are refused even when the logging below throws.
    FLost.store(true, std::memory_order_release);
    // A balancer stops sending calls here (GET /ready answers 503).
    TReadiness::Instance().SetDatabaseReachable(false);
    // The function is noexcept, so an exception from logging must end here; call_once then counts
    // as not done and a later call tries to log again.
    try {
        std::call_once(FLogged, [&] {
            TServerLog::StorageMessage(
                TLogLevel::Error,
                QStringLiteral("banco de dados indisponível: %1. Nenhuma chamada ao banco é aceita até o "
                               "servidor ser reiniciado.")
                    .arg(why));
        });
    } catch (...) {
    }
}

// Throws directly instead of through ThrowStorageFault, so refused calls do not each add a log
// line.
void TStorageHealth::Check() const
{
    if (!Available())
        throw TStorageError(TStorageFault::Unavailable, QStringLiteral("indisponível desde uma falha anterior"));
}
