#pragma once
// The desk's sign-in around the main window: before it, the server is asked
// whether desks sign in (Auth.Status) and, when they do, the user signs in; while
// the host runs, a session that expired asks again without losing what is on the
// screens; at the end the session is signed out.
class TfrmPrincipal;

namespace HostSignIn {

// False when the server asks for a sign-in and the user gave up: the host ends
// (exit code 0). A server that cannot be asked lets the host start; its first
// refused call asks then.
bool AtStart();
// From the main window on: the status bar shows who is signed in, the screens'
// commands follow the role, and an expired session asks to sign in again.
void Follow(TfrmPrincipal* frmPrincipal);
// Signs the session out (nothing when there is none).
void AtExit();

} // namespace HostSignIn
