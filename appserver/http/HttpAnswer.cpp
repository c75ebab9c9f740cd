/*
 * Makes answers from a JSON body or a refusal, then turns one into the bytes to send. Refused
 * builds on Json and adds the refusal's headers and the closing mark; Wire writes the status line
 * and headers, and joins them to the body unless there is none to send.
 */
#include "appserver/http/HttpAnswer.h"

#include <cstdio>

THttpAnswer THttpAnswer::Json(int status, const QByteArray& body)
{
    THttpAnswer answer;
    answer.Status = status;
    answer.Body = TAnswerText::Copy(body);
    return answer;
}

THttpAnswer THttpAnswer::Refused(const TRefusal& refusal)
{
    THttpAnswer answer = Json(refusal.Status(), refusal.Body());
    answer.Headers = refusal.Headers();
    answer.Close = true;
    return answer;
}

namespace HttpAnswer {

const char* Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
    }
}

std::string Wire(THttpAnswer& answer, const THttpHead& request, bool close, std::size_t& start)
{
    std::string head;
    head.reserve(160 + answer.Headers.size());
    // The longest reason here, that of 431, makes a line of 46 characters, so 64 holds it; a
    // longer one would be cut and lose its CRLF.
    char line[64];
    std::snprintf(line, sizeof line, "HTTP/1.1 %d %s\r\n", answer.Status, Reason(answer.Status));
    head += line;
    // A 204 has no body, and says nothing of one.
    if (answer.Status != 204) {
        head += "Content-Type: ";
        head += answer.ContentType;
        head += "\r\nContent-Length: ";
        // The size is read before Prepend puts the head in front of the body, so it counts the
        // body alone.
        head += std::to_string(answer.Body.Size());
        head += "\r\n";
    }
    head += answer.Headers;
    if (close)
        head += "Connection: close\r\n";
    else if (request.Minor == 0)
        head += "Connection: keep-alive\r\n"; // an HTTP/1.0 client closes unless told
    head += "\r\n";
    // A HEAD answer still carries the Content-Length of the body it leaves out.
    if (request.Method == "HEAD" || answer.Body.Empty()) {
        start = 0;
        return head;
    }
    answer.Body.Prepend(head);
    return answer.Body.Release(start);
}

} // namespace HttpAnswer
