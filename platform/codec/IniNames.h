#pragma once
// Settings files read strictly: a section or key that the program does not know
// is a mistake to report (a misspelled name would otherwise leave its default in
// force unnoticed), with the file, the line and the nearest known name. Both
// programs read their INI files through this before QSettings reads the values.
#include <QString>
#include <QStringList>

#include <map>

// Known names: section -> its keys.
using TIniLayout = std::map<QString, QStringList>;

// The first section or key of the file that the layout does not know, as one
// Portuguese sentence ("… linha 3: seção [Server] desconhecida; você quis dizer
// [Servidor]?"); empty when every name is known or the file cannot be read (its
// reader reports that itself).
QString UnknownIniName(const QString& path, const TIniLayout& layout);

// The known name closest to word (case and a few letters aside), or an empty text
// when none is close enough to be what was meant.
QString NearestName(const QString& word, const QStringList& names);
