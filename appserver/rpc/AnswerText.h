#pragma once
// An answer's text with room kept in front of it. A list answer runs to megabytes;
// the layers that wrap it (the JSON-RPC envelope, the HTTP head) put their few
// bytes into that room and the listener writes the buffer as it stands, instead of
// each layer copying the megabytes behind its own bytes.
#include <QByteArray>
#include <cstddef>
#include <string>
#include <string_view>

class TAnswerText {
public:
    // Enough for the envelope and the HTTP head of an answer.
    static constexpr std::size_t kRoom = 1024;

    TAnswerText() = default;
    // bytes: the room (its first `begin` bytes, of any value), then the text.
    TAnswerText(std::string bytes, std::size_t begin) : FBytes(std::move(bytes)), FBegin(begin) {}
    // A copy of a text made elsewhere, with the room in front.
    static TAnswerText Copy(std::string_view text)
    {
        std::string bytes;
        bytes.reserve(kRoom + text.size() + 1);
        bytes.resize(kRoom);
        bytes.append(text);
        return TAnswerText(std::move(bytes), kRoom);
    }
    static TAnswerText Copy(const QByteArray& text)
    {
        return Copy(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    }

    std::string_view View() const { return std::string_view(FBytes).substr(FBegin); }
    QByteArray Bytes() const { return QByteArray(FBytes.data() + FBegin, static_cast<qsizetype>(Size())); }
    std::size_t Size() const { return FBytes.size() - FBegin; }
    bool Empty() const { return Size() == 0; }

    // Into the room when it fits, else by a copy.
    void Prepend(std::string_view head)
    {
        if (head.size() <= FBegin) {
            FBegin -= head.size();
            FBytes.replace(FBegin, head.size(), head);
            return;
        }
        std::string bytes;
        bytes.reserve(head.size() + Size());
        bytes.append(head).append(View());
        FBytes = std::move(bytes);
        FBegin = 0;
    }
    void Append(std::string_view tail) { FBytes.append(tail); }

    // The buffer, for the listener to write from begin on.
    std::string Release(std::size_t& begin)
    {
        begin = FBegin;
        FBegin = 0;
        return std::move(FBytes);
    }

private:
    std::string FBytes;
    std::size_t FBegin = 0;
};

// Appends text as a JSON string, quotes included, escaped as the server's JSON
// writer escapes: quote, backslash and control characters; everything else as it
// is. Bytes that are not UTF-8 go as Qt reads them (replacement characters).
void AppendJsonString(std::string& out, std::string_view text);
