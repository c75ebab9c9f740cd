#pragma once
// Reads the result envelope of a server operation:
//   {"ok":true,"data":<payload or null>}  -> the payload
//   {"ok":false,"message":"<texto>"}      -> Exception(texto) when raise is true, else null
//   {"ok":false,"message":"<texto>","unknown":true}
//                                          -> EOutcomeUnknown(texto) likewise: the server cannot
//                                             tell whether the save was kept
//   anything else                         -> Exception("Resposta inválida do servidor de aplicação.")
// mode is kept for the callers' signature; 0 is the only mode there is.
#include "platform/Variant.h"

Variant CheckResultServ(const Variant& result, bool raise, int mode);
