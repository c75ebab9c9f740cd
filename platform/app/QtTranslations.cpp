// Qt's own texts in the users' language.
#include "platform/app/QtTranslations.h"
#include "platform/app/MissingQtTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

// Numbers and dates that follow the default locale take the Brazilian form from here on, whether
// or not a translation file loads.
void LoadQtTranslations(QCoreApplication* app)
{
    const QLocale ptBR(QLocale::Portuguese, QLocale::Brazil);
    QLocale::setDefault(ptBR);
    auto* translator = new QTranslator(app);
    // Tries qt_pt_BR first, then shorter names such as qt_pt.
    if (translator->load(ptBR, QStringLiteral("qt"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
    QCoreApplication::installTranslator(new TMissingQtTexts(app)); // asked first: what Qt's lack
}
