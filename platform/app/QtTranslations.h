#pragma once
// Qt's own texts in the users' language.
class QCoreApplication;

// Qt's own texts (the standard dialogs, the edits' context menus) in the users'
// language, from Qt's translations as the system installed them.
void LoadQtTranslations(QCoreApplication* app);
