#pragma once
// Validation and messaging helpers every screen uses for its entry rules.
#include "platform/core/Variant.h"

// Shows the text once as an error. With Abort true (what the rules pass) it then
// ends the operation under way with EAbort, which the event guard does not show
// again, so it never returns normally; with false it returns after the message.
void MensErro(const String& Text, bool Abort = true);

// True for an empty text and for a text of blanks only.
bool EmptyString(const String& Text);

// The text without leading and trailing blanks.
String AllTrim(const String& Text);

// Codes are stored at a fixed width: blanks trimmed, then zeros on the left up to
// Width. A trimmed text already longer than Width comes back as it is.
String Ajusta(const String& Text, int Width);

// Four characters HHMM: true for hours 00-23 and minutes 00-59. A text that is not
// exactly four digits raises EConvertError.
bool HorarioOk(const String& Text);
