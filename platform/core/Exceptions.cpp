/*
 * Sends failure details to a Qt logging category of their own, as warnings.
 */
#include "platform/core/Exceptions.h"

#include <QDebug>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(LFalha, "qvr.falha")
}

void LogDetail(const String& context, const String& detail)
{
    qCWarning(LFalha).noquote() << context << "--" << detail;
}
