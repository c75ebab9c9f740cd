#pragma once
// The choice offered when the server refuses a save because another user changed
// or deleted the record since it was read: the values typed beside the values now
// stored, field by field, and what to do with them. Nothing typed is lost whatever
// is chosen.
#include "platform/core/Exceptions.h"
#include "platform/core/Variant.h"
#include <QDateTime>
#include <functional>
#include <vector>

struct TCampoConflito {
    String Rotulo;  // as the screen names the field
    String Meu;     // what the user typed
    String Gravado; // what is stored now (empty when the record was deleted)
};

struct TConflito {
    String Aviso; // the server's sentence for the refusal
    std::vector<TCampoConflito> Campos;
    bool Excluido = false; // the other user deleted the record
    String GravadoPor;     // who saved the other version, when the server says
    QDateTime GravadoEm;   // and when (UTC); invalid when it does not
};

// The conflict a refused save stands for: the server's sentence, and who saved the
// other version and when (EConflitoGravacao), when the server tells.
TConflito ConflitoDe(const Exception& Recusa);
// "Gravado por Maria Souza às 14:32" (local time; "em dd/MM/yyyy HH:mm" when not
// today, as Agora tells); empty when the server told neither.
String TextoGravadoPor(const String& Por, const QDateTime& Em, const QDateTime& Agora = QDateTime::currentDateTime());

enum class TEscolhaConflito {
    Voltar,       // back to editing the typed values
    ManterMeus,   // save the typed values over the stored ones (insert again when deleted)
    UsarGravados, // drop the typed values, show the stored record
};

// Shows the dialog (modal, over the main window); Esc and closing it go back to editing.
TEscolhaConflito PerguntaConflito(const TConflito& Conflito);
// Tests: answers instead of the dialog.
void DefineRespostaConflito(std::function<TEscolhaConflito(const TConflito&)> Resposta);
