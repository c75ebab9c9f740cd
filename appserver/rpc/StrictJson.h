#pragma once
// What the server refuses in a request body beyond the JSON grammar: a key that
// appears twice in one object (readers differ on which one counts, so the caller
// and the server could read different requests), and texts holding a NUL or a
// lone UTF-16 surrogate (the databases cut a text at a NUL or turn the surrogate
// into "?": what is stored would differ from what was sent).
#include <QByteArray>
#include <QString>

namespace StrictJson {

enum class TVerdict { Ok, Malformed, Refused };

// Reads the body without recursion. Malformed: not JSON at all (problem says
// where); Refused: JSON this server does not take (problem says why, in
// Portuguese, for the caller).
TVerdict Check(const QByteArray& body, QString& problem);

} // namespace StrictJson
