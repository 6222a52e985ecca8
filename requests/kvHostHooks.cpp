/*
 * Holds the hooks the host sets at start-up, all empty or zero until then, and sends operator
 * reports to the hook or else to standard error.
 */
#include "kvHostHooks.h"

#include <cstdio>

std::function<void*(int k)> gfPooledConnection;
uintptr_t gpGetHtmlHeight = 0;
int giFormsParentWindow = 0;
std::function<void(std::function<void()> run)> gfAfterAnswer;
std::function<void(const std::string& text)> gfReportToOperator;

void kvReportToOperator(const std::string& text) {
    if (gfReportToOperator)
        gfReportToOperator(text);
    else
        std::fprintf(stderr, "korvo-server: %s\n", text.c_str());
}
