/*
 * Reads a CSV file whole into rows of trimmed fields. The bytes are decoded and checked first,
 * then the text is cut at line feeds and each line goes through SplitLine alone, so a quoted field
 * cannot span lines. Any failure throws ECsvError and returns no rows; an empty file gives an
 * empty list.
 */
#include "appserver/ops/CsvFile.h"
#include "platform/codec/Utf8Text.h"

#include <QFile>
#include <QFileInfo>

namespace {

QStringList SplitLine(const QString& line, QChar separator, bool& open)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            // Inside quotes, "a""b" gives a"b: the extra step skips the second quote, which would
            // otherwise close the quoted part.
            if (c == u'"' && i + 1 < line.size() && line.at(i + 1) == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == separator) {
            fields << field.trimmed();
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field has no separator after it, so "a;" gives two fields, the second empty.
    fields << field.trimmed();
    open = quoted;
    return fields;
}

} // namespace

QVector<TCsvRow> ReadCsvFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw ECsvError(QStringLiteral("o arquivo %1 não existe.").arg(path));
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        throw ECsvError(
            QStringLiteral("o arquivo %1 não pode ser lido (sem permissão de leitura, ou não é um arquivo).")
                .arg(path));
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // The file's own byte order mark is gone; a U+FEFF after it is the first
    // cell's, kept (and the round trip below holds).
    const QString text = Utf8Text(bytes);
    // Text that does not encode back to the same bytes was altered by decoding, so the file is
    // refused.
    if (text.toUtf8() != bytes)
        throw ECsvError(QStringLiteral("o arquivo %1 não está em UTF-8; salve-o como \"CSV UTF-8\".").arg(path));
    const QStringList lines = text.split(u'\n');
    // The first line decides for the whole file: "a,b" selects the comma, "a;b,c" the semicolon.
    const QChar separator = !lines.isEmpty() && !lines.first().contains(u';') && lines.first().contains(u',') ? u','
                                                                                                              : u';';
    QVector<TCsvRow> rows;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        bool open = false;
        // Line numbers start at 1 and count skipped blank lines, so they match what an editor
        // shows.
        TCsvRow row{static_cast<int>(i + 1), SplitLine(line, separator, open)};
        if (open)
            throw ECsvError(QStringLiteral("%1, linha %2: aspas abertas e não fechadas.").arg(path).arg(i + 1));
        rows.push_back(row);
    }
    return rows;
}
