/*
 * Checks that the answer head comes in a fixed line order and ends with a blank line, and that
 * Unix seconds become a GMT date.
 */
#include "http/HttpAnswerHead.h"

#include <gtest/gtest.h>

TEST(HttpAnswerHead, WritesTheStandardLinesAndTheCallersOwn) {
    std::string head;
    // The caller's lines come without a final CRLF, and the head adds one before the blank line.
    kvhttp::AppendAnswerHead(head, "404 Not Found", "text/html", 12,
                             kvhttp::TConnectionHeader::Close, "X-A: 1\r\nX-B: 2",
                             "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(head,
              "HTTP/1.1 404 Not Found\r\nServer: KorvoServer\r\n"
              "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Type: text/html\r\n"
              "Content-Length: 12\r\nConnection: close\r\nX-A: 1\r\nX-B: 2\r\n\r\n");
}

TEST(HttpAnswerHead, FormatsDatesInGmtWithEnglishNames) {
    EXPECT_EQ(kvhttp::FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    // The second date checks a leap day.
    EXPECT_EQ(kvhttp::FormatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
}
