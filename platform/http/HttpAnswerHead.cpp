/*
 * Builds the text that opens every answer: the status line with the Server, Date, Content-Type,
 * Content-Length and Connection lines in a fixed order, then any extra lines and the blank line
 * that ends the head, plus the fallback HTML status page and the HTTP date string.
 */
#include "http/HttpAnswerHead.h"

#include <charconv>
#include <cstdio>

namespace kvhttp {

namespace {

constexpr std::string_view kServerLine = "Server: KorvoServer\r\n";

}  // namespace

void AppendAnswerHead(std::string& out, std::string_view status, std::string_view contentType,
                      uint64_t contentLength, TConnectionHeader connection,
                      std::string_view extraHeader, std::string_view date) {
    out += "HTTP/1.1 ";
    out += status;
    out += "\r\n";
    out += kServerLine;
    out += "Date: ";
    out += date;
    out += "\r\nContent-Type: ";
    out += contentType;
    out += "\r\nContent-Length: ";
    // 24 bytes exceed the 20 digits of the largest uint64_t, so to_chars cannot run out of room
    // here.
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, contentLength);
    out.append(digits, end);
    out += "\r\n";
    if (connection == TConnectionHeader::Close) {
        out += "Connection: close\r\n";
    } else if (connection == TConnectionHeader::KeepAlive) {
        out += "Connection: keep-alive\r\n";
    }
    if (!extraHeader.empty()) {
        out += extraHeader;
        // "Retry-After: 5" gets a CR LF added; "Retry-After: 5\r\n" is left as it is.
        if (extraHeader.size() < 2 || extraHeader.substr(extraHeader.size() - 2) != "\r\n") {
            out += "\r\n";
        }
    }
    out += "\r\n";
}

std::string StatusPage(std::string_view status) {
    std::string page = "<HTML><HEAD><TITLE>";
    page += status;
    page += "</TITLE></HEAD><BODY><H1>";
    page += status;
    page += "</H1></BODY></HTML>";
    return page;
}

std::string FormatHttpDate(std::time_t t) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    // gmtime_r gives UTC, and the day and month names come from the fixed tables, so the locale
    // never changes the text.
    gmtime_r(&t, &tm);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                  tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return text;
}

}  // namespace kvhttp
