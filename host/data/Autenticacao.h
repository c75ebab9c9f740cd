#pragma once
// The server's sign-in ("Auth", docs/WIRE.md): whether it asks desks to sign in,
// the sign-in itself and the sign-out, each one call on a connection of its own to
// the server the settings name. The password goes into the one request that
// signs in and nowhere else: not kept, not logged.
#include "host/services/Sessao.h"

namespace Autenticacao {

// Auth.Status: whether this server asks for a sign-in. An older server, which has
// no sign-in, answers false. Raises when the server cannot be reached.
bool EntradaExigida();
// Auth.SignIn: the session, or ESocketConnectionError with the server's sentence
// and its code (forbidden: login or password not accepted; locked: too many
// failures, try later).
TSessaoUsuario Entra(const String& Login, const String& Senha);
// Auth.SignOut of the session in use, then no session. Never raises: a server
// away only logs it (the session then expires on its own).
void Sai();

} // namespace Autenticacao
