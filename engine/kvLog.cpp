/*
 * Forwards log lines and the debug test to callbacks the host sets, and cuts large texts down for
 * log lines.
 */
#include "kvLog.h"

#include "text/Utf.h"

std::function<void(const std::string&)> gfLogSink;
std::function<bool()> gfDebugOn;

void AddMsg(std::string_view msg) {
    if (gfLogSink)
        gfLogSink(std::string(msg));
}

bool kvLogOn() {
    return static_cast<bool>(gfLogSink);
}

bool kvDebugOn() {
    return gfDebugOn && gfDebugOn();
}

// Cuts the text at cLoggedTextBytes, then back to the last whole UTF-8 character, so a head never
// ends inside a character.
std::string_view kvLogHead(std::string_view text) {
    if (text.size() <= cLoggedTextBytes)
        return text;
    return text.substr(0, kvtext::CompleteUtf8Length(text.substr(0, cLoggedTextBytes)));
}

std::string kvLogOmission(uint64_t wholeBytes) {
    return " ... (" + std::to_string(wholeBytes) + " bytes)";
}

// Example: a 1500-byte body gives at most its first 1000 bytes followed by " ... (1500 bytes)".
std::string kvLogText(std::string_view text) {
    const std::string_view head = kvLogHead(text);
    std::string line(head);
    if (head.size() < text.size())
        line += kvLogOmission(text.size());
    return line;
}
