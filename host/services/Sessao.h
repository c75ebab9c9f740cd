#pragma once
// Who is signed in at this desk: the session the server gave at the sign-in
// (Auth.SignIn), its user's login, name and role. Every call to the server carries
// the session (host/data/NetConnection); with no sign-in (a server that asks for
// none) the calls carry the desk's token as before and every command is open.
// The role only mirrors what the server enforces: a read-only user finds the
// commands that write disabled, and the server refuses the write anyway.
#include "platform/core/Variant.h"
#include <functional>

struct TSessaoUsuario {
    String Token; // never logged or shown
    String Login;
    String Nome;  // the full name; the login when the server gives none
    String Papel; // "consulta", "cadastro" or "admin"
};

namespace Sessao {

// A sign-in (the first, or again after the session expired): the session every
// call carries from now on. The listener is told.
void Inicia(const TSessaoUsuario& Usuario);
// The sign-out: no session is carried any more.
void Encerra();
bool Ativa();
const TSessaoUsuario& Atual();
// Changes with every sign-in: a connection made with an older session takes the
// newer one when it connects again, without asking the user.
quint64 Serial();

// Whether the commands that write are open: no session (no sign-in asked for), or
// a role other than the read-only one.
bool PodeGravar();
inline constexpr const char* kPapelConsulta = "consulta";

// The credential a call carries: the session when signed in, else the desk's
// token ([Servidor] Token).
String Credencial();

// Told after every Inicia and Encerra (the status bar, the screens' commands).
void DefineOuvinte(std::function<void()> Ouvinte);

// The session expired or is unknown to the server: the user is asked to sign in
// again, the last login filled in. True once signed in again; false when the user
// gave up (or when nothing can ask: no handler set, or one asking already).
bool EntraNovamente(const String& Motivo);
void DefineEntradaNovamente(std::function<bool(const String& Motivo)> Pergunta);

} // namespace Sessao
