// The first code to touch a client's bytes: the request head parser and the chunk
// framer. Each case is a table row; every input is also fed as it would arrive a
// byte at a time, which must come to the same outcome as the whole of it.
#include "appserver/http/HttpHead.h"
#include "appserver/http/ChunkFramer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The limits are small so that a row can pass one with a short input and leave the others alone. A
// target of 65 bytes, a ninth header, a declared length of 1001 and a value of 520 bytes each
// cross one of them.
THeadLimits Limits()
{
    THeadLimits limits;
    limits.MaxHeadBytes = 512;
    limits.MaxTargetBytes = 64;
    limits.MaxHeaders = 8;
    limits.MaxBodyBytes = 1000;
    return limits;
}

// The status a head comes to (0 when it is taken), fed whole or as it arrives a
// byte at a time.
int StatusOf(const std::string& head, THttpHead& out, bool byteByByte = false)
{
    // Fed whole, the loop runs once with n at the full size. A byte at a time, it offers prefixes
    // of 1, 2, 3 bytes and so on, each from the first byte again, as a connection's buffer would
    // grow.
    for (std::size_t n = byteByByte ? 1 : head.size(); n <= head.size(); ++n) {
        std::size_t start = 0;
        std::optional<TRefusal> refusal;
        const std::size_t end = HttpHead::FindEnd(std::string_view(head).substr(0, n), Limits(), start, refusal);
        // The refusal has to be looked at before the end: FindEnd also returns 0 when it refuses,
        // so testing end first would take a refused head for an unfinished one and read on.
        if (refusal)
            return refusal->Status();
        if (end == 0)
            continue;
        // Both offsets count from the start of the buffer, and start lies past any blank lines
        // ahead of the request line, so the head's own length is end - start.
        refusal = HttpHead::Parse(std::string_view(head).substr(start, end - start), Limits(), out);
        return refusal ? refusal->Status() : 0;
    }
    // -1 is no HTTP status and not the 0 of a head that is taken, so a row whose head never ends
    // fails its check in either table.
    return -1; // not all there
}

} // namespace

TEST(HttpHead, RequestsAreTakenWithWhatTheirHeadersSay)
{
    struct TCase {
        const char* Name;
        std::string Head;
        std::string Path;
        // The default depends on the version: HTTP/1.1 stays open unless Connection has a close
        // token, HTTP/1.0 closes unless it asks for keep-alive.
        bool Close;
        // Keeps a missing Content-Length apart from a length of 0. Rows without that header expect
        // false here and 0 in Length, the chunked one included.
        bool HasLength;
        std::size_t Length;
        bool Chunked;
    };
    // Path is the target without its query and with its escapes decoded: %2e becomes a dot and %4D
    // an M. In /50%-x%4 neither % is followed by two hex digits, so both stay as they came.
    const std::vector<TCase> cases{
        {"a call", "POST /Qvr73000.rdmMotivoDev HTTP/1.1\r\nHost: x\r\nContent-Length: 12\r\n\r\n",
         "/Qvr73000.rdmMotivoDev", false, true, 12, false},
        {"escapes and a query", "GET /Qvr73000%2erdm%4DotivoDev?a=%41 HTTP/1.1\r\n\r\n", "/Qvr73000.rdmMotivoDev",
         false, false, 0, false},
        {"a lone % stays", "GET /50%-x%4 HTTP/1.1\r\n\r\n", "/50%-x%4", false, false, 0, false},
        {"blank lines before it", "\r\n\r\nGET /health HTTP/1.1\r\n\r\n", "/health", false, false, 0, false},
        {"chunked, names in any case", "POST /x HTTP/1.1\r\ntransfer-encoding: Chunked\r\n\r\n", "/x", false, false, 0,
         true},
        {"close among other tokens", "GET / HTTP/1.1\r\nConnection: TE, Close\r\n\r\n", "/", true, false, 0, false},
        {"HTTP/1.0 closes", "GET / HTTP/1.0\r\n\r\n", "/", true, false, 0, false},
        {"HTTP/1.0 kept alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "/", false, false, 0, false},
        {"blanks around a value", "POST / HTTP/1.1\r\nContent-Length: \t 7 \r\n\r\n", "/", false, true, 7, false},
    };
    for (const TCase& c : cases) {
        THttpHead head;
        // ASSERT and not EXPECT, because the fields compared below mean nothing when the head was
        // refused.
        ASSERT_EQ(StatusOf(c.Head, head), 0) << c.Name;
        EXPECT_EQ(head.Path, c.Path) << c.Name;
        EXPECT_EQ(head.Close, c.Close) << c.Name;
        EXPECT_EQ(head.HasLength, c.HasLength) << c.Name;
        EXPECT_EQ(head.Length, c.Length) << c.Name;
        EXPECT_EQ(head.Chunked, c.Chunked) << c.Name;
    }

    THttpHead head;
    ASSERT_EQ(StatusOf("POST /a?b HTTP/1.1\r\nX-Qvr-Cache-Db: abc\r\nExpect: 100-continue\r\n\r\n", head), 0);
    EXPECT_EQ(head.Method, "POST");
    // Target keeps the query that Path drops.
    EXPECT_EQ(head.Target, "/a?b");
    // Header names are looked up without regard to case, in both directions: the head says
    // X-Qvr-Cache-Db and Expect, the questions x-qvr-cache-db and EXPECT. A header that did not
    // come gives an empty value.
    EXPECT_EQ(head.Value("x-qvr-cache-db"), "abc");
    EXPECT_EQ(head.Value("EXPECT"), "100-continue");
    EXPECT_TRUE(head.Value("Authorization").empty());
    EXPECT_TRUE(head.ExpectContinue);
    // The same head object is parsed into again, with ExpectContinue still true from the request
    // before, so the check below also demands that Parse does not leave the old value standing.
    ASSERT_EQ(StatusOf("POST / HTTP/1.0\r\nExpect: 100-continue\r\n\r\n", head), 0);
    EXPECT_FALSE(head.ExpectContinue) << "an HTTP/1.0 client is never told to go on";
}

TEST(HttpHead, WhatReadersCouldTakeDifferentlyIsRefused)
{
    struct TCase {
        const char* Name;
        // A std::string, since one row carries a NUL byte, where a plain C string would end.
        std::string Head;
        int Status;
    };
    // Nine headers against a limit of eight. The whole head is only 90 bytes, well under the 512
    // allowed, so the 431 can come only from the count.
    const std::string many = [] {
        std::string h = "GET / HTTP/1.1\r\n";
        for (int i = 0; i < 9; ++i)
            h += "X-" + std::to_string(i) + ": v\r\n";
        return h + "\r\n";
    }();
    // The status tells a malformed head from one that is merely too large. A length of 1001 is
    // well formed but one past the body limit, hence 413; the one of 19 digits gets 400, though 64
    // bits would hold it. 505 is kept for a well-formed version other than 1.0 and 1.1, while
    // http/1.1 in lower case is 400. In the last row the 13 bytes up to the bare CR and 83 more
    // make a line of 96.
    const std::vector<TCase> cases{
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n", 400},
        {"length and chunks", "POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"chunks twice", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"another coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 400},
        {"chunks in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400},
        {"length with a sign", "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", 400},
        {"length of 19 digits", "POST / HTTP/1.1\r\nContent-Length: 1000000000000000000\r\n\r\n", 400},
        {"empty length", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", 400},
        {"length past the limit", "POST / HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", 413},
        {"NUL in a value", std::string("GET / HTTP/1.1\r\nX: a") + '\0' + "b\r\n\r\n", 400},
        {"control byte in a value",
         "GET / HTTP/1.1\r\nX: a\x01"
         "b\r\n\r\n",
         400},
        {"DEL in a value",
         "GET / HTTP/1.1\r\nX: a\x7f"
         "b\r\n\r\n",
         400},
        {"bare CR", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", 400},
        {"bare LF", "GET / HTTP/1.1\r\nX: a\nY: b\r\n\r\n", 400},
        {"folded value", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", 400},
        {"blank in a name", "GET / HTTP/1.1\r\nX Y: a\r\n\r\n", 400},
        {"blank before the colon", "GET / HTTP/1.1\r\nX : a\r\n\r\n", 400},
        {"no name", "GET / HTTP/1.1\r\n: a\r\n\r\n", 400},
        {"two blanks in the line", "GET  / HTTP/1.1\r\n\r\n", 400},
        {"no version", "GET /\r\n\r\n", 400},
        {"version in lower case", "GET / http/1.1\r\n\r\n", 400},
        {"method with a slash", "GE/T / HTTP/1.1\r\n\r\n", 400},
        {"absolute form", "GET http://x/ HTTP/1.1\r\n\r\n", 400},
        {"asterisk form", "OPTIONS * HTTP/1.1\r\n\r\n", 400},
        {"a blank byte in the target", "GET /a\tb HTTP/1.1\r\n\r\n", 400},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", 505},
        {"HTTP/1.2", "GET / HTTP/1.2\r\n\r\n", 505},
        {"target past its limit", "GET /" + std::string(64, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"too many headers", many, 431},
        {"head past its limit", "GET / HTTP/1.1\r\nX: " + std::string(520, 'b') + "\r\n\r\n", 431},
        // A line as long as its limit allows, whose end comes last: its bare CR
        // refuses it, however its bytes arrive.
        {"bare CR in a line at its limit", "T / HTTP/1.0\r" + std::string(96 - 13, 'x') + "\r\n\r\n", 400},
    };
    for (const TCase& c : cases) {
        THttpHead head;
        EXPECT_EQ(StatusOf(c.Head, head), c.Status) << c.Name;
        // A byte at a time, a refusal can come from FindEnd on a prefix, before Parse ever sees
        // the head. The status must not depend on which of the two speaks first.
        EXPECT_EQ(StatusOf(c.Head, head, true), c.Status) << c.Name << ", a byte at a time";
    }
}

TEST(HttpHead, EndIsFoundOnlyOnceItArrivesAndOverlongStartsAreRefusedEarly)
{
    const std::string head = "\r\nPOST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\n";
    // Covers each proper prefix, from the empty one to the head short of its last LF; none may be
    // taken for a whole head or refused.
    for (std::size_t n = 0; n < head.size(); ++n) {
        std::size_t start = 0;
        std::optional<TRefusal> refusal;
        EXPECT_EQ(HttpHead::FindEnd(std::string_view(head).substr(0, n), Limits(), start, refusal), 0u) << n;
        EXPECT_FALSE(refusal) << n;
    }
    std::size_t start = 0;
    std::optional<TRefusal> refusal;
    // The head is 41 bytes, 2 of them the blank line. The three body bytes behind it are not
    // counted: the end stays 41 and the head to parse is the 39 bytes from offset 2.
    EXPECT_EQ(HttpHead::FindEnd(head + "abc", Limits(), start, refusal), head.size());
    EXPECT_EQ(start, 2u);

    // Past a limit the refusal comes before the head ends, however slowly it comes.
    struct TCase {
        const char* Name;
        std::string Start;
        int Status;
    };
    // The first two starts are about 200 bytes, far below the head limit of 512, so it is the
    // unfinished request line itself that is refused: 414 once a target has begun, 400 when not
    // even the method has ended.
    const std::vector<TCase> cases{
        {"a long target", "GET /" + std::string(200, 'a'), 414},
        {"a long first word", std::string(200, 'G'), 400},
        {"a long head", "GET / HTTP/1.1\r\nX: " + std::string(600, 'b'), 431},
    };
    for (const TCase& c : cases) {
        // The optional is shared by the rows; without the reset, a row that was not refused would
        // pass on the refusal of the row before.
        refusal.reset();
        EXPECT_EQ(HttpHead::FindEnd(c.Start, Limits(), start, refusal), 0u) << c.Name;
        ASSERT_TRUE(refusal) << c.Name;
        EXPECT_EQ(refusal->Status(), c.Status) << c.Name;
    }
}

namespace {

struct TFramed {
    TChunkFramer::TStep Step = TChunkFramer::NeedMore;
    // Offset in the input where the framer stopped; after Done it is the first byte behind the
    // body.
    std::size_t End = 0;
    std::string Body;
    int Status = 0;
};

// Feeds input whole, or as it grows a byte at a time.
TFramed Frame(const std::string& input, bool byteByByte, std::size_t maxBody = 100)
{
    // One framer serves the whole loop, since it carries its place in the framing from one Feed to
    // the next. pos goes back in with it, as an offset into a buffer that grows but is never cut
    // at the front.
    TChunkFramer framer(maxBody);
    TFramed out;
    std::optional<TRefusal> refusal;
    std::size_t pos = 0;
    for (std::size_t n = byteByByte ? 0 : input.size(); n <= input.size(); ++n) {
        // Feed adds to Body only the data it has newly passed; repeating or dropping a byte
        // between calls would show in the joined text.
        out.Step = framer.Feed(std::string_view(input).substr(0, n), pos, refusal, &out.Body);
        if (out.Step != TChunkFramer::NeedMore)
            break;
    }
    out.End = pos;
    out.Status = refusal ? refusal->Status() : 0;
    return out;
}

} // namespace

TEST(ChunkFramer, BodiesEndWhereTheirFramingSaysAndTheirDataIsJoined)
{
    struct TCase {
        const char* Name;
        std::string Body;
        std::string Data;
    };
    const std::vector<TCase> cases{
        {"one chunk", "5\r\nhello\r\n0\r\n\r\n", "hello"},
        {"several, hex in both cases", "3\r\nabc\r\nA\r\n0123456789\r\na\r\nABCDEFGHIJ\r\n0\r\n\r\n",
         "abc0123456789ABCDEFGHIJ"},
        {"extensions", "2;name=value\r\nok\r\n0;last\r\n\r\n", "ok"},
        {"trailers", "2\r\nok\r\n0\r\nX-Soma: 1\r\nX-Outra: 2\r\n\r\n", "ok"},
        {"leading zeros", "00002\r\nok\r\n000\r\n\r\n", "ok"},
        {"data with CRLF inside", "4\r\n\r\n\r\n\r\n0\r\n\r\n", "\r\n\r\n"},
        {"empty", "0\r\n\r\n", ""},
    };
    // With these bytes already in the buffer, a framer that read past the end of its body would
    // give an End beyond c.Body.size() and eat into the next request.
    const std::string next = "GET /health HTTP/1.1\r\n\r\n"; // a pipelined request behind it
    for (const TCase& c : cases) {
        for (const bool byteByByte : {false, true}) {
            const TFramed f = Frame(c.Body + next, byteByByte);
            ASSERT_EQ(f.Step, TChunkFramer::Done) << c.Name << " status " << f.Status;
            EXPECT_EQ(f.End, c.Body.size()) << c.Name;
            EXPECT_EQ(f.Body, c.Data) << c.Name;
        }
    }
}

TEST(ChunkFramer, AnythingButTheFramingIsRefused)
{
    struct TCase {
        const char* Name;
        std::string Body;
        int Status;
    };
    // The size is limited by its digits as well as its value: 000000002 is only 2 but has nine
    // digits, so 400, while ffffffff has eight and fails on its value with 413. Hex 40 is 64, so
    // the second such size line brings the total to 128, over the limit of 100, and is refused
    // before any of its data arrives.
    const std::vector<TCase> cases{
        {"no size", "\r\nab\r\n0\r\n\r\n", 400},
        {"a size that is not hex", "g\r\n", 400},
        {"a sign", "+2\r\nab\r\n0\r\n\r\n", 400},
        {"a blank before the size", " 2\r\nab\r\n0\r\n\r\n", 400},
        {"nine digits", "000000002\r\nab\r\n0\r\n\r\n", 400},
        {"data longer than said", "2\r\nabc\r\n0\r\n\r\n", 400},
        {"no CRLF after the data", "2\r\nab0\r\n\r\n", 400},
        {"a control byte in an extension", "2;\x01\r\nab\r\n0\r\n\r\n", 400},
        {"a size line that never ends", std::string(1100, 'a'), 400},
        {"trailers past their limit",
         "0\r\n" +
             [] {
                 // Ten trailer lines of 1007 bytes each, 10070 in all, every one well formed, so
                 // that only their amount can be at fault.
                 std::string t;
                 for (int i = 0; i < 10; ++i)
                     t += "X-" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
                 return t;
             }() +
             "\r\n",
         400},
        {"more than the limit in all", "40\r\n" + std::string(64, 'a') + "\r\n40\r\n", 413},
        {"one size past the limit", "ffffffff\r\n", 413},
    };
    for (const TCase& c : cases) {
        for (const bool byteByByte : {false, true}) {
            const TFramed f = Frame(c.Body, byteByByte);
            EXPECT_EQ(f.Step, TChunkFramer::Failed) << c.Name;
            EXPECT_EQ(f.Status, c.Status) << c.Name;
        }
    }
    // Not yet whole is not a refusal.
    EXPECT_EQ(Frame("5\r\nhel", false).Step, TChunkFramer::NeedMore);
    // The last chunk and a complete trailer line do not end the body; the empty line that closes
    // the trailers is still to come.
    EXPECT_EQ(Frame("5\r\nhello\r\n0\r\nX: 1\r\n", true).Step, TChunkFramer::NeedMore);
}
