#include "kvHostHooks.h"

std::function<void*(int k)> gfPooledConnection;
uintptr_t gpGetHtmlHeight = 0;
int giFormsParentWindow = 0;
std::function<void(std::function<void()> run)> gfAfterAnswer;
