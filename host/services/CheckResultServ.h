#pragma once
// Reads the result envelope of a server operation (docs/WIRE.md):
//   {"ok":true,"data":<payload or null>}  -> the payload
//   {"ok":false,"message":"<texto>","code":"<código>"}
//                                          -> when raise is true, ESocketConnectionError(texto)
//                                             carrying the code (platform/codec/WireCodes.h);
//                                             "unknown" (or "unknown":true): EOutcomeUnknown,
//                                             the server cannot tell whether the save was kept;
//                                             else null
//   anything else                         -> Exception("Resposta inválida do servidor de aplicação.")
// An older server sends no code: its two refusals of a save are recognised by
// their sentences (WireCodes), every other failure carries None.
// mode is kept for the callers' signature; 0 is the only mode there is.
#include "platform/core/Variant.h"

Variant CheckResultServ(const Variant& result, bool raise, int mode);
