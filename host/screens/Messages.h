#pragma once
// The message catalogue of a screen: lines "key|text"; the screen's code never
// spells a message out, it asks for it by key.
#include "platform/core/Component.h"
#include "platform/core/Strings.h"
#include <initializer_list>

class TMessages : public TComponent {
public:
    explicit TMessages(TComponent* AOwner);

    TStrings& GetMessages() { return FMessages; }
    const TStrings& GetMessages() const { return FMessages; }
    void SetMessages(const TStrings& lines) { FMessages = lines; }
    void SetMessages(std::initializer_list<String> lines);

    // The text after the first "|" of the line whose key is exactly Key, every
    // character kept (a leading blank included). A key without a line gives "".
    String Msg(const String& Key) const;

private:
    TStrings FMessages;
};
