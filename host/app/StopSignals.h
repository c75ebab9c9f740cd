#pragma once
// SIGINT, SIGTERM and SIGHUP end the host as closing it would end it: the event
// loop stops and main's clean-up runs (the local copy is closed). Before that,
// beforeQuit runs on the event loop: a stop that cannot wait for the user's
// answer keeps the user's work instead. The process then exits with 128 + the
// signal's number.
#include <functional>

void QuitOnStopSignals(std::function<void()> beforeQuit);
