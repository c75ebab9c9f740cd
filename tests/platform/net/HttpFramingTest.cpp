// The answer reader, fed as a socket might feed it: whole, one byte at a time, and
// in two halves; each framing the server (or a proxy) may use, the cap, and heads
// that are no HTTP.
#include "platform/net/HttpFraming.h"

#include <gtest/gtest.h>

namespace {

using TState = THttpAnswerReader::TState;

// Status, Body and KeepAlive are compared only when State is Done; for a row that ends in TooLarge
// or Bad, Check stops after the state, so those three columns have no effect there.
struct TCase {
    const char* Name;
    std::string Bytes;
    bool Ends; // the server closes after the bytes
    std::size_t Cap;
    TState State;
    int Status;
    std::string Body;
    bool KeepAlive;
};

// Ends after the status line, with no blank line, so each row adds its own headers and the blank
// line that closes the head. A row that adds only "\r\n" has no headers at all.
const std::string kOk = "HTTP/1.1 200 OK\r\n";

std::vector<TCase> Cases()
{
    // In the chunked row, "5;x=y" is a size of 5 with an extension to skip, then comes a chunk of
    // 1, then size 0 with a trailer line: "hello" and "!" give "hello!". "400" is hexadecimal for
    // 1024, so that chunk alone fills the cap, and the head and size line before it push the
    // answer past. The endless head gets a cap of 1048576, well above its 70000 bytes, so it must
    // fail as Bad for its head and not as TooLarge.
    return {
        {"length", kOk + "Content-Length: 5\r\n\r\nhello", false, 1024, TState::Done, 200, "hello", true},
        {"length, any case", kOk + "content-length:   5 \r\n\r\nhello", false, 1024, TState::Done, 200, "hello", true},
        {"chunked", kOk + "Transfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n1\r\n!\r\n0\r\nX-T: 1\r\n\r\n", false,
         1024, TState::Done, 200, "hello!", true},
        {"until close", kOk + "\r\nall of it", true, 1024, TState::Done, 200, "all of it", false},
        {"close said", kOk + "Connection: close\r\nContent-Length: 2\r\n\r\nok", false, 1024, TState::Done, 200, "ok",
         false},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, 1024, TState::Done, 200, "ok", false},
        {"interim answer first", "HTTP/1.1 100 Continue\r\n\r\n" + kOk + "Content-Length: 2\r\n\r\nok", false, 1024,
         TState::Done, 200, "ok", true},
        {"no body", "HTTP/1.1 204 No Content\r\n\r\n", false, 1024, TState::Done, 204, "", true},
        {"error status", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\n\r\n{}", false, 1024, TState::Done, 401,
         "{}", true},
        {"announced past the cap", kOk + "Content-Length: 3000000000\r\n\r\n[", false, 1024, TState::TooLarge, 0, "",
         true},
        {"sent past the cap", kOk + "\r\n" + std::string(2000, 'x'), false, 1024, TState::TooLarge, 0, "", true},
        {"chunks past the cap", kOk + "Transfer-Encoding: chunked\r\n\r\n" + "400\r\n" + std::string(1024, 'x'), false,
         1024, TState::TooLarge, 0, "", true},
        {"cut short", kOk + "Content-Length: 10\r\n\r\nhel", true, 1024, TState::Bad, 0, "", true},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, 1024, TState::Bad, 0, "", true},
        {"two lengths", kOk + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nok", false, 1024, TState::Bad, 0, "",
         true},
        {"bad chunk size", kOk + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false, 1024, TState::Bad, 0, "", true},
        {"endless head", kOk + std::string(70000, 'h'), false, 1 << 20, TState::Bad, 0, "", true},
    };
}

void Check(const TCase& c, THttpAnswerReader& r, const char* how)
{
    // The end is told only after all the bytes. It completes the "until close" row, which has no
    // length to finish by, and turns "cut short" into Bad: 3 bytes came of the 10 announced.
    if (c.Ends)
        r.TakeEnd();
    EXPECT_EQ(r.State(), c.State) << c.Name << " (" << how << ")";
    if (c.State != TState::Done)
        return;
    EXPECT_EQ(r.Status(), c.Status) << c.Name;
    EXPECT_EQ(r.KeepAlive(), c.KeepAlive) << c.Name;
    EXPECT_EQ(r.TakeBody(), c.Body) << c.Name << " (" << how << ")";
}

} // namespace

TEST(HttpAnswerReader, ReadsEachFramingWholeOrPieceByPieceWithinTheCap)
{
    for (const TCase& c : Cases()) {
        THttpAnswerReader whole(c.Cap);
        whole.Take(c.Bytes.data(), c.Bytes.size());
        Check(c, whole, "whole");

        THttpAnswerReader bytes(c.Cap);
        // Stops once the reader has finished, since a row can be settled before its last byte, as
        // when the announced length is already past the cap.
        for (std::size_t i = 0; i < c.Bytes.size() && !bytes.Finished(); ++i)
            bytes.Take(c.Bytes.data() + i, 1);
        Check(c, bytes, "byte by byte");

        THttpAnswerReader halves(c.Cap);
        // The cut falls wherever the middle happens to be, often inside a header. The "no body"
        // row has 27 bytes, so it splits into 13 and 14, just before "No Content".
        const std::size_t half = c.Bytes.size() / 2;
        halves.Take(c.Bytes.data(), half);
        halves.Take(c.Bytes.data() + half, c.Bytes.size() - half);
        Check(c, halves, "halves");
    }
}

TEST(HttpAnswerReader, NeverAsksForMoreThanTheCapLeaves)
{
    THttpAnswerReader r(100);
    const std::string head = kOk + "\r\n";
    r.Take(head.data(), head.size());
    // The head counts against the cap too: 17 bytes of status line and 2 of blank line leave 81 of
    // the 100.
    EXPECT_EQ(r.Room(), 100 - head.size());
}

TEST(HttpFraming, RequestCarriesTheHeadersAndTheBody)
{
    // Compared as one exact string, so the order of the headers is fixed as well: the request's
    // own header goes after Authorization and before Content-Type. The body {"id":1} gives the
    // Content-Length of 8.
    const THttpRequest post{"POST", "/Qvr73000.rdmMotivoDev", R"({"id":1})", {{"X-Qvr-Feed-Since", "7"}}};
    EXPECT_EQ(HttpFraming::Request(post, "srv:8211", "segredo"),
              "POST /Qvr73000.rdmMotivoDev HTTP/1.1\r\nHost: srv:8211\r\nAccept: application/json\r\n"
              "User-Agent: qvr-host\r\nAuthorization: Bearer segredo\r\nX-Qvr-Feed-Since: 7\r\n"
              "Content-Type: application/json\r\nContent-Length: 8\r\n\r\n{\"id\":1}");
    // A GET drops the body it is given, along with the Content-Type and Content-Length that would
    // describe it.
    const THttpRequest get{"GET", "/Cache", "ignored", {}};
    EXPECT_EQ(HttpFraming::Request(get, "srv:8211", ""),
              "GET /Cache HTTP/1.1\r\nHost: srv:8211\r\nAccept: application/json\r\nUser-Agent: qvr-host\r\n\r\n");
}
