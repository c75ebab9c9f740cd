#pragma once
// A statement's parameters as libpq takes them.
#include "appserver/storage/Storage.h"

#include <string>
#include <vector>

// Parameters as libpq takes them: texts, a null pointer for NULL.
class TParamTexts {
public:
    explicit TParamTexts(const TSqlParams& params) : FTexts(params.size()), FValues(params.size(), nullptr)
    {
        for (std::size_t i = 0; i < params.size(); ++i) {
            const QVariant& p = params[i];
            if (p.isNull() || !p.isValid())
                continue;
            switch (p.typeId()) {
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::UInt:
            case QMetaType::Bool: FTexts[i] = std::to_string(p.toLongLong()); break;
            default: FTexts[i] = p.toString().toStdString();
            }
            FValues[i] = FTexts[i].c_str();
        }
    }
    int Count() const { return static_cast<int>(FValues.size()); }
    const char* const* Values() const { return FValues.data(); }

private:
    std::vector<std::string> FTexts;
    std::vector<const char*> FValues;
};
