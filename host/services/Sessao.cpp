/*
 * Keeps one session for the whole process, in a single state built on first use, beside a change
 * counter and two handlers set from outside. Inicia and Encerra change the user, raise the counter
 * and only then call the listener, which therefore reads the new state.
 */
#include "host/services/Sessao.h"
#include "host/services/Settings.h"

namespace {

struct TEstado {
    TSessaoUsuario Usuario;
    bool Ativa = false;
    quint64 Serial = 0;
    std::function<void()> Ouvinte;
    std::function<bool(const String&)> Pergunta;
    bool Perguntando = false;
};

TEstado& Estado()
{
    static TEstado e;
    return e;
}

void Avisa()
{
    if (Estado().Ouvinte)
        Estado().Ouvinte();
}

} // namespace

namespace Sessao {

void Inicia(const TSessaoUsuario& Usuario)
{
    TEstado& e = Estado();
    e.Usuario = Usuario;
    if (e.Usuario.Nome.isEmpty())
        e.Usuario.Nome = e.Usuario.Login;
    e.Ativa = true;
    ++e.Serial;
    Avisa();
}

void Encerra()
{
    TEstado& e = Estado();
    // Signing out with no session changes nothing: the counter stays and the listener is not
    // called.
    if (!e.Ativa)
        return;
    e.Usuario = TSessaoUsuario();
    e.Ativa = false;
    ++e.Serial;
    Avisa();
}

bool Ativa()
{
    return Estado().Ativa;
}

const TSessaoUsuario& Atual()
{
    return Estado().Usuario;
}

quint64 Serial()
{
    return Estado().Serial;
}

bool PodeGravar()
{
    return !Estado().Ativa || Estado().Usuario.Papel != QLatin1String(kPapelConsulta);
}

String Credencial()
{
    return Estado().Ativa ? Estado().Usuario.Token : HostSettings::Token();
}

void DefineOuvinte(std::function<void()> Ouvinte)
{
    Estado().Ouvinte = std::move(Ouvinte);
}

bool EntraNovamente(const String& Motivo)
{
    TEstado& e = Estado();
    // A call made while the question is up (none should be) is not asked about twice.
    if (!e.Pergunta || e.Perguntando)
        return false;
    e.Perguntando = true;
    bool entrou = false;
    try {
        // The result is the handler's own answer; the session itself is not changed here.
        entrou = e.Pergunta(Motivo);
    } catch (...) {
        // The flag must fall on an exception too, or later calls would return false without
        // asking.
        e.Perguntando = false;
        throw;
    }
    e.Perguntando = false;
    return entrou;
}

void DefineEntradaNovamente(std::function<bool(const String& Motivo)> Pergunta)
{
    Estado().Pergunta = std::move(Pergunta);
}

} // namespace Sessao
