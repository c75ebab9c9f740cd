#pragma once
// A start-up failure as the operator reads it: one Portuguese sentence saying
// what failed (the file, the database or the address), why, in words, and what
// to do; then the system's or the driver's own text on a line of its own,
// marked as detail. The process then exits with 1.
#include "appserver/http/EventListener.h"
#include "appserver/storage/StorageFault.h"

#include <QString>
#include <QStringList>

struct TStartupFailure {
    QString Sentence;
    QString Detail; // empty when there is nothing beyond the sentence
    QStringList Lines() const;
};

// The database named by db could not be opened or its schema made.
TStartupFailure DatabaseFailure(const QString& db, const TStorageError& e);
// host:port could not be listened on.
TStartupFailure ListenFailure(const QString& host, int port, const TEventListener::TBindFailure& why);
