#include "host/localcopy/CopyFreshness.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

void TCopyFreshness::Carried()
{
    FCarried = true;
    const quint64 serial = ++FCarriedSerial;
    // Good for the refresh that follows this answer at once, not for a later one.
    QTimer::singleShot(0, QCoreApplication::instance(), [this, serial, alive = FAlive] {
        if (*alive && FCarriedSerial == serial)
            FCarried = false;
    });
}

bool TCopyFreshness::TakeCarried()
{
    const bool carried = FCarried && FCurrent;
    FCarried = false;
    return carried;
}
