/*
 * Keeps a screen's "key|text" lines and finds a text by scanning them in order, the first match
 * winning.
 */
#include "host/screens/Messages.h"

TMessages::TMessages(TComponent* AOwner) : TComponent(AOwner) {}

void TMessages::SetMessages(std::initializer_list<String> lines)
{
    FMessages.Clear();
    for (const String& line : lines)
        FMessages.Add(line);
}

String TMessages::Msg(const String& Key) const
{
    for (const String& line : FMessages.ToStringList()) {
        const qsizetype bar = line.indexOf(u'|');
        // Matching the bar's position to the key's length keeps "Err" from finding "Error|text".
        if (bar == Key.size() && line.startsWith(Key))
            return line.mid(bar + 1);
    }
    return String();
}
