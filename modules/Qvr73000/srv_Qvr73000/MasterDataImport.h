#pragma once
// Master data loaded from CSV files on a fresh installation (qvr-appserver
// import-lots / import-reasons): every row is checked, and the file is loaded
// whole in one transaction, or nothing of it when any row is refused. Codes are
// brought to width 10 with zeros on the left, as the screen does with what the
// user types. Reasons written this way reach the hosts' local copies through the
// change feed, as a save's do.
//   lots:    CDLOTENVITOL;NMLOTENVITOL
//   reasons: CDMOTIVODEV;NMMOTIVODEV;IDSENHAAUTDEV;IDGERAOCORATE;IDGERAPEDOL;
//            CDLOTEENVPEDPRI;CDLOTEENVPEDSEG;DSHORALIMPRI;DSHORALIMSEG
// A first line that names the columns is skipped.
#include "appserver/feed/CacheService.h"
#include "appserver/storage/Storage.h"

#include <QString>
#include <QStringList>

struct TImportReport {
    int Rows = 0;        // rows read (the header aside)
    QStringList Loaded;  // codes written
    QStringList Refused; // "linha N: why", in the file's order
    bool Ok() const { return Refused.isEmpty(); }
    // What the operator reads: what was loaded, or why nothing was.
    QString Text(const QString& what, const QString& path) const;
};

// Throw ECsvError when the file cannot be read, TStorageError when the database fails.
TImportReport ImportLots(TStorage& storage, const QString& path);
TImportReport ImportReasons(TStorage& storage, const TChangeFeed& feed, const QString& path);
