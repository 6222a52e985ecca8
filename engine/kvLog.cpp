#include "kvLog.h"

std::function<void(const std::string&)> gfLogSink;
std::function<bool()> gfDebugOn;

void AddMsg(const std::string& msg) {
    if (gfLogSink)
        gfLogSink(msg);
}

bool kvDebugOn() {
    return gfDebugOn && gfDebugOn();
}
