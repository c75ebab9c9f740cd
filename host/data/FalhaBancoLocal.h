#pragma once
// Failures of the host's own SQLite database (the local copy of the server's
// tables) as a user reads them: what could not be done, why in plain words, and
// what to do. SQLite's own text goes to the host's log, never to the user.
#include "platform/core/Exceptions.h"

class QSqlError;

// "Não foi possível <Acao>. <why and what to do>" for SQLite's result code
// (primary or extended).
String TextoFalhaBancoLocal(const String& Acao, int CodigoSqlite, const String& Arquivo);

// Logs the original text and raises EDatabaseError with the sentence above.
[[noreturn]] void FalhaBancoLocal(const String& Acao, int CodigoSqlite, const String& Detalhe,
                                  const String& Arquivo = String());
// The same from a Qt SQL error of the SQLite driver.
[[noreturn]] void FalhaBancoLocal(const String& Acao, const QSqlError& Erro, const String& Arquivo = String());
