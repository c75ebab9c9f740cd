#pragma once
// What the host tests share: the recorded messages and the answers to questions,
// the MDI main window, and small builders.
#include "platform/app/Application.h"
#include "platform/data/DataSet.h"
class TfrmPrincipal;
#include <deque>
#include <vector>

namespace TesteHost {

// Messages shown since the last Limpa(), oldest first.
std::vector<TMessageRequest>& Mensagens();
// Queues the answer of the next question (mbYesNo); unqueued questions get mrNo.
void Responde(int answer);
void Limpa();
// Texts of the recorded messages.
QStringList Textos();

// The host's MDI main window (module folder: the test modules).
TfrmPrincipal* Principal();

// A packet for TClientDataSet::SetData: fields as {name, size}, rows of texts.
Variant Pacote(const std::vector<std::pair<const char*, int>>& fields, const std::vector<QStringList>& rows);

// Delivers pending events, closed forms' releases included.
void Processa();

} // namespace TesteHost
