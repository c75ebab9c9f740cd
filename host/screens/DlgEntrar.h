#pragma once
// The sign-in dialog: the user's login and password, until the server takes them
// or the user gives up. Keyboard-complete (Tab goes login, password, Entrar,
// Cancelar; Enter signs in; Esc gives up), each field named by its label for a
// screen reader, the refusal announced and shown in the dialog, the password
// never shown and cleared after every attempt.
#include "platform/core/Variant.h"
#include <functional>

// Signs in with what was typed; raises with the sentence to show when refused.
using TTentaEntrada = std::function<void(const String& Login, const String& Senha)>;

// Shows the dialog (modal, over the main window when there is one). Login: filled
// in (the focus then starts in the password); Aviso: why it is asked, atop (empty
// for the first sign-in). True once Entra went through; false when the user gave up.
bool PedeEntrada(const String& Login, const String& Aviso, const TTentaEntrada& Entra);
