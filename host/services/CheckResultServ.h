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
#include "platform/core/Exceptions.h"
#include "platform/core/Variant.h"
#include <QDateTime>

// A save refused as a conflict ("code":"conflict"), with who saved the record's
// newer version and when, as the server tells ("by", "at"; an older server tells
// neither: both empty).
class EConflitoGravacao : public ESocketConnectionError {
public:
    EConflitoGravacao(const String& message, const String& por, const QDateTime& em)
        : ESocketConnectionError(message, TWireCode::Conflict), FPor(por), FEm(em)
    {
    }
    const String& Por() const { return FPor; }  // the full name, or the login
    const QDateTime& Em() const { return FEm; } // UTC; invalid when not told

private:
    String FPor;
    QDateTime FEm;
};

Variant CheckResultServ(const Variant& result, bool raise, int mode);
