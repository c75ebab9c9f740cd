#pragma once
// What the host settles before it opens the window system: whether there is a
// display at all (without one, the first problem of the command line or of the
// settings, else the want of a display, is the one Portuguese line the user
// reads, with exit code 2, instead of the window system's abort), and a private
// runtime folder when the session gives none.
#include "platform/core/Variant.h"

#include <QStringList>
#include <functional>

namespace HostStart {

// Empty when a display is there (or the platform needs none); else what to tell.
// optionsError: the problem of the host's own options (an empty text when none).
String ProblemWithoutDisplay(int argc, char** argv, const std::function<String(const QStringList&)>& optionsError);

// Sets XDG_RUNTIME_DIR to a folder of the user's own (mode 0700) when it is not
// set: otherwise the window system's library warns about it at every start.
void PrepareRuntimeDir();

} // namespace HostStart
