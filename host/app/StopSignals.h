#pragma once
// SIGINT and SIGTERM end the host as closing it would end it: the event loop
// stops and main's clean-up runs (the local copy is closed, the private temporary
// folder removed). The process then exits with 128 + the signal's number.
void QuitOnStopSignals();
