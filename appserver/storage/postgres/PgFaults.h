#pragma once
// What a failed libpq call means for the caller, and its text.
#include "appserver/storage/StorageFault.h"

#include <libpq-fe.h>

#include <QString>

QString ErrorText(const PGresult* res, PGconn* conn);

// What a failed result means for the caller.
TStorageFault Classify(const PGresult* res, PGconn* conn);

// Throws the fault a failed result (or a lost connection) stands for.
[[noreturn]] void Fail(const PGresult* res, PGconn* conn, const char* what);
