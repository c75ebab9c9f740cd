#pragma once
// Qt's application under the application object: where every event reaches
// screen code.
#include "platform/app/Application.h"

#include <QApplication>

class TApplication::TQtApplication : public QApplication {
public:
    TQtApplication(int& argc, char** argv, TApplication* app) : QApplication(argc, argv), FApp(app) {}

    bool BaseNotify(QObject* receiver, QEvent* event) { return QApplication::notify(receiver, event); }

    // The one place where events reach screen code: key filters, the exit rule
    // and the exception guard.
    bool notify(QObject* receiver, QEvent* event) override;

private:
    // Returns true when the event is consumed.
    bool Prelude(QWidget* w, QEvent* event);

    TApplication* FApp;
};
