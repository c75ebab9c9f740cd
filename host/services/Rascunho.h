#pragma once
// A screen's draft: the work the server has not accepted yet (the record being
// typed, the changes whose send failed), kept in a small local file so that a
// crash, a kill or the end of the desktop session loses none of it. One file per
// user (beside the local copy's file), server database and screen; written whole
// to a new file that then takes the old one's place, so a reader sees the old
// draft or the new one, never half of one.
#include "platform/core/Variant.h"
#include <QDateTime>
#include <optional>
#include <vector>

struct TRascunhoRegistro {
    enum TOp { Inclusao, Alteracao, Exclusao };
    TOp Op = Inclusao;
    QStringList Originais; // the record as the server held it (Alteracao, Exclusao)
    QStringList Valores;   // the record as typed (Inclusao, Alteracao)
};

struct TRascunho {
    QDateTime GravadoEm;
    QStringList Campos; // field names, the order of every record's values
    std::vector<TRascunhoRegistro> Registros;
};

namespace Rascunho {

// The draft file of a screen for the server database in use (its identity, or the
// server's address before one is known).
String Caminho(const String& tela, const String& banco);
// Writes the draft; raises (Portuguese, naming the file) when it cannot.
void Grava(const String& caminho, const TRascunho& rascunho);
// The draft in the file; nothing when there is none, or when it cannot be read
// (logged, and the file set aside beside it rather than read again).
std::optional<TRascunho> Le(const String& caminho);
void Apaga(const String& caminho);

} // namespace Rascunho
