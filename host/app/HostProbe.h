#pragma once
// A read-only window into the running host for the desktop tests: when the
// environment names a local socket (QVR_HOST_PROBE), the host answers each line
// "state" sent there with one line of JSON describing what the user has in front
// of them: the active form, the focused control, a modal window and its buttons,
// the cursor, the wait indicator, each form's datasets and shown page, and a count
// of the keys handled (a test waits on it for the keys it sent). It is
// answered on the event loop, so a host blocked in a server call answers after it.
class QObject;

// Starts the probe when QVR_HOST_PROBE is set; does nothing otherwise.
void StartHostProbe(QObject* parent);
