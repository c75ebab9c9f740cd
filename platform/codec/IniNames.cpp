/*
 * Checks an INI file's names line by line against a layout of known sections and keys, and stops
 * at the first unknown one. The scan carries the current section from line to line, so a key is
 * judged by the header above it. For an unknown name, the closest known one by edit distance is
 * offered in the message, if it is close enough.
 */
#include "platform/codec/IniNames.h"

#include <QFile>

#include <algorithm>
#include <vector>

namespace {

// Letters to insert, remove or change to turn a into b, case aside.
int Distance(const QString& a, const QString& b)
{
    const QString x = a.toLower();
    const QString y = b.toLower();
    // A single row of the edit-distance table: row[j] is the cost of turning the letters of x read
    // so far into the first j letters of y.
    std::vector<int> row(static_cast<std::size_t>(y.size()) + 1);
    for (qsizetype j = 0; j <= y.size(); ++j)
        row[static_cast<std::size_t>(j)] = static_cast<int>(j);
    for (qsizetype i = 1; i <= x.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const auto uj = static_cast<std::size_t>(j);
            const int above = row[uj];
            row[uj] = std::min({row[uj] + 1, row[uj - 1] + 1, diagonal + (x.at(i - 1) == y.at(j - 1) ? 0 : 1)});
            // Keeps the previous row's value, just overwritten, as the next column's diagonal.
            diagonal = above;
        }
    }
    return row.back();
}

// The sentence's end: the name meant, when one is close.
QString Suggestion(const QString& nearest, const QString& shape)
{
    return nearest.isEmpty() ? QStringLiteral(".") : QStringLiteral("; você quis dizer %1?").arg(shape.arg(nearest));
}

} // namespace

QString NearestName(const QString& word, const QStringList& names)
{
    QString best;
    int bestDistance = 0;
    for (const QString& name : names) {
        const int d = Distance(word, name);
        // On a tie the earlier name in the list wins.
        if (best.isEmpty() || d < bestDistance) {
            best = name;
            bestDistance = d;
        }
    }
    // A third of the name may be wrong (three letters at least): "Listne", "ReadTimeoutMS", "Server".
    const qsizetype allowed = std::max<qsizetype>(3, word.size() / 3);
    // "Server" is 3 changes from "Servidor"; 6 / 3 gives 2, but the minimum of 3 lets it through.
    return !best.isEmpty() && bestDistance <= allowed ? best : QString();
}

QString UnknownIniName(const QString& path, const TIniLayout& layout)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList sections;
    for (const auto& [section, keys] : layout)
        sections << section;
    QString section;
    bool sectionKnown = false;
    int lineNo = 0;
    while (!file.atEnd()) {
        ++lineNo;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        const QString at = QStringLiteral("%1, linha %2").arg(path).arg(lineNo);
        if (line.startsWith(u'[')) {
            // For "[Servidor]" the bracket is at 9, so 8 letters are taken; without a closing
            // bracket, -1 takes the rest of the line.
            section = line.mid(1, line.indexOf(u']') > 0 ? line.indexOf(u']') - 1 : -1).trimmed();
            sectionKnown = layout.count(section) > 0;
            if (!sectionKnown)
                return QStringLiteral("%1: seção [%2] desconhecida%3")
                    .arg(at, section, Suggestion(NearestName(section, sections), QStringLiteral("[%1]")));
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // A line without "=" is taken whole as a key, so stray text is reported too.
        const QString key = (eq < 0 ? line : line.left(eq)).trimmed();
        if (section.isEmpty())
            return QStringLiteral("%1: a chave %2 está fora de uma seção; as seções são %3.")
                .arg(at, key, QStringLiteral("[%1]").arg(sections.join(QStringLiteral("], ["))));
        // at() finds the section: an unknown one has already returned above.
        const QStringList& keys = layout.at(section);
        // The match is case-sensitive, while the suggestion ignores case: a key wrong only in its
        // capitals is reported with the right spelling.
        if (!keys.contains(key))
            return QStringLiteral("%1: chave %2 desconhecida em [%3]%4")
                .arg(at, key, section, Suggestion(NearestName(key, keys), QStringLiteral("%1")));
    }
    return {};
}
