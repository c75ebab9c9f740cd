#pragma once
// A record's history as the server keeps it ("Audit", History(table, key);
// docs/WIRE.md): who changed it, when, from where, how, and its values before and
// after, newest first. Read on a connection of its own to the server the settings
// name; it carries the session as every call does.
#include "platform/core/Variant.h"
#include <QDateTime>
#include <QJsonObject>
#include <vector>

struct TEntradaHistorico {
    QDateTime Quando; // UTC
    String Login;
    String Nome;
    String Endereco;   // the client's address
    String Operacao;   // "Inclusão", "Alteração" or "Exclusão"
    QJsonObject Antes; // the record's columns; empty for none
    QJsonObject Depois;
};

// Raises with the server's sentence when it cannot be read.
std::vector<TEntradaHistorico> LeHistorico(const String& Tabela, const QStringList& Chave);
