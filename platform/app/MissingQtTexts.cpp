#include "platform/app/MissingQtTexts.h"
#include <cstring>

namespace {

struct TText {
    const char* Context;
    const char* Source;
    const char* Portuguese;
};

// The file type names the file dialog shows (its "Tipo" column): Qt 6 moved them
// to a context its translations do not cover yet.
const TText kTexts[] = {
    {"QAbstractFileIconProvider", "Folder", "Pasta"},
    {"QAbstractFileIconProvider", "File Folder", "Pasta de arquivos"},
    {"QAbstractFileIconProvider", "File", "Arquivo"},
    {"QAbstractFileIconProvider", "Drive", "Unidade"},
    {"QAbstractFileIconProvider", "Shortcut", "Atalho"},
    {"QAbstractFileIconProvider", "Alias", "Atalho"},
    {"QAbstractFileIconProvider", "Unknown", "Desconhecido"},
};

} // namespace

QString TMissingQtTexts::translate(const char* context, const char* sourceText, const char*, int) const
{
    if (!context || !sourceText)
        return QString();
    for (const TText& t : kTexts)
        if (std::strcmp(t.Context, context) == 0 && std::strcmp(t.Source, sourceText) == 0)
            return QString::fromUtf8(t.Portuguese);
    return QString(); // not ours: Qt's own translation, or the English text
}
