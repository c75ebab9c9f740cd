#pragma once
// UTF-8 to QString with every character kept. QString::fromUtf8 drops a leading
// U+FEFF as a byte order mark, and so does Qt's JSON parser at the start of a
// string; in a code or a name it is a character like any other, which the user
// sent and the database holds, and must come back.
#include <QByteArray>
#include <QByteArrayView>
#include <QJsonDocument>
#include <QString>
#include <QStringDecoder>

#include <string_view>

inline QString Utf8Text(const char* data, qsizetype size)
{
    if (size >= 3 && std::string_view(data, 3) == "\xEF\xBB\xBF")
        return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom)
            .decode(QByteArrayView(data, size));
    return QString::fromUtf8(data, size);
}

inline QString Utf8Text(std::string_view utf8)
{
    return Utf8Text(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

inline QString Utf8Text(const QByteArray& utf8)
{
    return Utf8Text(utf8.constData(), utf8.size());
}

// QJsonDocument::fromJson with every U+FEFF kept: each one written raw is given to
// the parser as its escape, which it keeps (in valid JSON one can only stand in
// a string).
inline QJsonDocument JsonFromUtf8(QByteArray json, QJsonParseError* error = nullptr)
{
    const QByteArrayView mark("\xEF\xBB\xBF", 3);
    if (json.contains(mark))
        json.replace(mark, QByteArrayView("\\ufeff"));
    return QJsonDocument::fromJson(json, error);
}
