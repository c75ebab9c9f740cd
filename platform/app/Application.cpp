// The application object: its life, the exit rule and work run later.
#include "platform/app/Application.h"
#include "platform/app/FormRegistry.h"
#include "platform/app/OutsideWaiter.h"
#include "platform/app/QtApplication.h"
#include "platform/app/QtTranslations.h"
#include "platform/app/ReadablePalette.h"
#include "platform/controls/Accessible.h"
#include <QApplication>
#include <QTimer>

TApplication* Application = nullptr;
TScreen* Screen = nullptr;

TApplication::TApplication(int& argc, char** argv) : TComponent(nullptr)
{
    FQtApp = std::make_unique<TQtApplication>(argc, argv, this);
    Application = this;
    Screen = new TScreen;
    QApplication::setFont(TFont().ToQFont());
    QApplication::setPalette(ReadablePalette(QApplication::palette()));
    LoadQtTranslations(FQtApp.get());
    InstallAccessibility();
    FTitle = QCoreApplication::applicationName();
}

TApplication::~TApplication()
{
    // Forms first, while Qt still runs: their widgets need it.
    while (GetComponentCount() > 0) {
        // Takes the last one and reads the count afresh each pass, since deleting a form with a
        // workspace deletes its child forms too.
        TComponent* c = GetComponent(GetComponentCount() - 1);
        delete c;
    }
    FMainForm = nullptr;
    delete Screen;
    Screen = nullptr;
    FQtApp.reset();
    // Cleared after the forms are gone, because their destructors still ask it for the main form.
    Application = nullptr;
}

int TApplication::Run()
{
    if (FMainForm)
        FMainForm->Show();
    // A Terminate during Show comes before the event loop runs, when quit() has no effect; only
    // the flag stops exec() from starting.
    if (FTerminated)
        return 0;
    return QApplication::exec();
}

void TApplication::Terminate()
{
    FTerminated = true;
    QCoreApplication::quit();
}

bool TApplication::RunExit(TControl* control, bool passOn)
{
    // An exit handler that moves the focus or shows a message gets true here, so exits do not
    // nest.
    if (!control || FExitDepth > 0 || FMessageDepth > 0)
        return true;
    ++FExitDepth;
    try {
        control->DoExit();
        --FExitDepth;
        return true;
    } catch (...) {
        // Left above zero, the count would make later calls skip their exits.
        --FExitDepth;
        // With no guard under way nothing above would show the exception, so it is shown here
        // despite passOn.
        if (passOn && FGuardDepth > 0)
            throw;
        ShowFailure();
        return false;
    }
}

void TApplication::ReleaseLater(TForm* form)
{
    Later(nullptr, [form] {
        if (FormAlive(form))
            form->Release();
    });
}

void TApplication::Later(QObject* context, std::function<void()> code)
{
    // A timer, not a queued call: timers wait while a call waits on the server.
    auto* timer = new QTimer(context ? context : QCoreApplication::instance());
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, code = std::move(code)] {
        // The code may destroy the context, and with it the timer and this lambda; the local copy
        // outlives both.
        const std::function<void()> run = code;
        timer->deleteLater();
        run();
    });
    timer->start(0);
}

bool TApplication::DeliverRaw(QObject* receiver, QEvent* event)
{
    return static_cast<TQtApplication*>(FQtApp.get())->BaseNotify(receiver, event);
}
