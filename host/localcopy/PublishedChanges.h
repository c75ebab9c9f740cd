#pragma once
// What the copy took from an answer, as the screens that follow the table see it.
#include "host/localcopy/ChangesAnswer.h"
#include "host/services/LiveUpdates.h"

namespace LocalCopy {

// What the copy took, for the screens that follow the table.
TTableChanges Published(const String& table, const TChanges& c);

} // namespace LocalCopy
