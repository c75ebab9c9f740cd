#pragma once
// A statement's parameters as libpq takes them.
#include "appserver/storage/Storage.h"

#include <string>
#include <vector>

// Parameters as libpq takes them: texts, a null pointer for NULL.
class TParamTexts {
public:
    explicit TParamTexts(const TSqlParams& params);
    int Count() const { return static_cast<int>(FValues.size()); }
    const char* const* Values() const { return FValues.data(); }

private:
    std::vector<std::string> FTexts;
    std::vector<const char*> FValues;
};
