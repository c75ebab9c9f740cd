#include "appserver/http/BearerTokens.h"

namespace {

// Compares without an early exit, so timing says nothing about the token.
bool SameText(std::string_view a, std::string_view b)
{
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

TBearerTokens::TBearerTokens(const std::string& serverToken, const std::string& deskToken)
{
    if (!serverToken.empty())
        FAdmin = "Bearer " + serverToken;
    if (!deskToken.empty())
        FDesk = "Bearer " + deskToken;
}

bool TBearerTokens::Allows(std::string_view authorization, TAccess access) const
{
    if (FAdmin.empty())
        return true;
    // Both comparisons run, so timing does not tell which token was near.
    const bool admin = SameText(authorization, FAdmin);
    const bool desk = !FDesk.empty() && SameText(authorization, FDesk);
    return admin || (access == TAccess::Desk && desk);
}

bool TBearerTokens::IsServerToken(std::string_view authorization) const
{
    return !FAdmin.empty() && SameText(authorization, FAdmin);
}
