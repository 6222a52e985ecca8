// The head of an answer as the server writes it: status line, the standard header lines and
// whatever the answering code adds.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace kvhttp {

enum class TConnectionHeader { None, KeepAlive, Close };

// Appends "HTTP/1.1 <status>" and the Server, Date, Content-Type, Content-Length and Connection
// lines, then `extraHeader` (lines ending with CR LF; one missing at its end is added) and the
// empty line that ends the head.
void AppendAnswerHead(std::string& out, std::string_view status, std::string_view contentType,
                      uint64_t contentLength, TConnectionHeader connection,
                      std::string_view extraHeader, std::string_view date);

// The small HTML page that the server's own error answers carry.
std::string StatusPage(std::string_view status);

// `t` as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), independent of the locale.
std::string FormatHttpDate(std::time_t t);

}  // namespace kvhttp
