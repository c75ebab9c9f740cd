#pragma once
// The host's log file: every warning and error the program records (the
// original texts of failures among them, which the user is never shown) goes
// there with its time, beside stderr (Qt's own warnings about the session, in
// English, go to the file only). Its place: $QVR_HOST_LOG, else
// $XDG_STATE_HOME/qvr/qvr-host.log, else ~/.local/state/qvr/qvr-host.log.
#include "platform/core/Variant.h"

namespace HostLog {

String Path();
// Sends the program's messages to the file from now on (once; later calls do nothing).
void Install();
// While set, a fatal message of Qt's (no display to open) goes to the log, the
// sentence (Portuguese) to stderr, and the program ends with exit code 2.
void SetFatalSentence(const char* sentence);

} // namespace HostLog
