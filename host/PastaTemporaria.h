#pragma once
// The host's private temporary folder: made at first use under the system's
// temporary folder, readable by this user only, and removed with everything in
// it when the host ends (main removes it; its holder removes it at exit too).
#include "platform/Variant.h"

// The folder's path; raises Exception when it cannot be made.
String PastaTemporaria();
// Removes the folder now; the next PastaTemporaria() makes a new one.
void RemovePastaTemporaria();
