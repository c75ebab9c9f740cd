/*
 * Keeps one call context per thread, set and cleared by scopes.
 */
#include "appserver/CallContext.h"

#include <utility>

namespace {
thread_local TCallContext tContext;
}

const TCallContext& TCallContext::Current()
{
    return tContext;
}

TCallContext::TScope::TScope(TCallContext context)
{
    tContext = std::move(context);
}

TCallContext::TScope::~TScope()
{
    // An enclosing scope's context is not restored.
    tContext = TCallContext();
}
