#pragma once
// The one time budget (ServerLimits::kAnswerBudgetMs) against what the settings
// can change of the server's waits. The database's own waits are derived from
// the budget (appserver/Limits.h); a PostgreSQL URL may still ask libpq or the
// database for longer ones: a connect_timeout (per host, 0 meaning none), or a
// statement_timeout or lock_timeout in its options (or PGOPTIONS). A server
// with such a setting could leave its hosts without an answer before their
// read time-out, so it does not start.
#include "appserver/config/ServerSettings.h"

#include <QProcessEnvironment>

// Throws TSettingsError naming the setting, its value and the server's bound.
void CheckTimeBudget(const TServerSettings& settings, const QProcessEnvironment& env);
