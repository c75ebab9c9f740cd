#pragma once
// A CSV file as operators write it (a spreadsheet's export): UTF-8 (a leading BOM
// is skipped), fields separated by ';' (or ',' when the first line has no ';'),
// a field in double quotes may hold the separator and "" for a quote. Blank
// lines are skipped; each row keeps its line number for the report.
#include <QString>
#include <QStringList>
#include <QVector>
#include <stdexcept>

struct TCsvRow {
    int Line = 0;
    QStringList Fields;
};

class ECsvError : public std::runtime_error {
public:
    explicit ECsvError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Throws ECsvError (in Portuguese, naming the file) when it cannot be read.
QVector<TCsvRow> ReadCsvFile(const QString& path);
