// A statement's parameters as libpq takes them.
#include "appserver/storage/postgres/PgParamTexts.h"

TParamTexts::TParamTexts(const TSqlParams& params) : FTexts(params.size()), FValues(params.size(), nullptr)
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
        // Callers hand texts over as UTF-8 already; through QString, a leading
        // U+FEFF would be dropped.
        case QMetaType::QByteArray: {
            const QByteArray& utf8 = *static_cast<const QByteArray*>(p.constData());
            FTexts[i].assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
            break;
        }
        default: FTexts[i] = p.toString().toStdString();
        }
        FValues[i] = FTexts[i].c_str();
    }
}
