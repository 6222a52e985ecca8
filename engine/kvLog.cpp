#include "kvLog.h"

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
