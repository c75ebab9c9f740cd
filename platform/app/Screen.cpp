// The screen object (cursor, display size, active form) and the user's wait.
#include "platform/app/Application.h"
#include "platform/app/FormRegistry.h"
#include <QApplication>
#include <QCursor>
#include <QScreen>

// Remembers the cursor in force and shows the default one for the object's lifetime; without a
// Screen, FBusy is crDefault and both ends do nothing.
TUserWait::TUserWait() : FBusy(Screen ? Screen->GetCursor() : crDefault)
{
    if (FBusy != crDefault)
        Screen->SetCursor(crDefault);
}

TUserWait::~TUserWait()
{
    // The old cursor comes back only if the default is still set, so a cursor chosen during the
    // wait is kept.
    if (FBusy != crDefault && Screen && Screen->GetCursor() == crDefault)
        Screen->SetCursor(FBusy);
}

TScreen::TScreen() = default;

TScreen::~TScreen()
{
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

void TScreen::SetCursor(int cursor)
{
    // Qt stacks override cursors; emptying the stack first means that at most one is in force and
    // that crDefault can take effect.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    FCursor = cursor;
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (cursor) {
    // With no override left, widgets show their own cursors again.
    case crDefault: return;
    case crHourGlass:
    case -12: shape = Qt::WaitCursor; break;
    case -19: shape = Qt::BusyCursor; break;
    case crCross: shape = Qt::CrossCursor; break;
    case crIBeam: shape = Qt::IBeamCursor; break;
    case crNo: shape = Qt::ForbiddenCursor; break;
    case crHandPoint: shape = Qt::PointingHandCursor; break;
    default: shape = Qt::ArrowCursor; break;
    }
    QApplication::setOverrideCursor(QCursor(shape));
}

int TScreen::GetWidth() const
{
    if (FTestWidth > 0)
        return FTestWidth;
    QScreen* s = QGuiApplication::primaryScreen();
    // Without a primary screen the size is 0, so callers must not divide by it unchecked.
    return s ? s->geometry().width() : 0;
}

int TScreen::GetHeight() const
{
    if (FTestHeight > 0)
        return FTestHeight;
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().height() : 0;
}

void TScreen::SetTestSize(int width, int height)
{
    FTestWidth = width;
    FTestHeight = height;
}

TForm* TScreen::GetActiveForm() const
{
    // The focused control's form comes first; the active window decides when nothing has the focus
    // or the focused widget leads to no form.
    if (QWidget* fw = QApplication::focusWidget())
        if (TControl* c = TControl::ControlOf(fw))
            if (TForm* f = c->GetParentForm())
                return f;
    return TForm::FormOfWindow(QApplication::activeWindow());
}

TWinControl* TScreen::GetActiveControl() const
{
    return dynamic_cast<TWinControl*>(TControl::ControlOf(QApplication::focusWidget()));
}

int TScreen::GetFormCount() const
{
    return static_cast<int>(Forms().size());
}

TForm* TScreen::GetForm(int index) const
{
    return Forms().at(static_cast<size_t>(index));
}
