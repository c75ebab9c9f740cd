#pragma once
// The desk's sign-in: before the first screen opens, the server is asked whether
// desks sign in (Auth.Status) and, when they do, the user signs in; while the
// host runs, a session that expired asks again without losing what is on the
// screens; at the end the session is signed out. Start-up itself asks the server
// nothing: the main window shows at once whatever the server does.
class TfrmPrincipal;

namespace HostSignIn {

// Before a screen opens (the main window asks, see SetAntesDeAbrir): true once
// the server needs no sign-in or the user signed in, and from then on without
// asking again. False when the user gave up: nothing opens and the host ends
// (exit code 0), and every later call answers false. A server that cannot be
// asked lets the screen open (its own call then tells the user); the next screen
// asks again.
bool BeforeFirstScreen();
// From the main window on: screens open after BeforeFirstScreen, the status bar
// shows who is signed in, the screens' commands follow the role, and an expired
// session asks to sign in again.
void Follow(TfrmPrincipal* frmPrincipal);
// Signs the session out (nothing when there is none).
void AtExit();

} // namespace HostSignIn
