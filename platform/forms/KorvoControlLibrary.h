// The one header a control library includes.
//
// A control library (vcls/kv<class>.dll, or kv<class>__<variant>.dll for a style variant)
// renders one class of control. The server calls its entry points with the component and
// reads every answer but kvGetEvent's as a JSON array of text lines; text that is not such an
// array counts as no lines. The library never frees the component. Exceptions that an entry
// point throws travel back into the server, which catches them where rendering allows.
#pragma once

#include <string>

#include "VCL.h"

#define KV_EXPORT extern "C" __attribute__((visibility("default")))

// Entry-point types, as the server looks them up by name.
using PkvGetExtra = void (*)(std::string& result, TComponent* ctrl);    // page-head lines
using PkvGetHead = void (*)(std::string& result, TComponent* ctrl);     // opening HTML lines
using PkvGetTail = void (*)(std::string& result, TComponent* ctrl);     // closing HTML lines
using PkvGetData = void (*)(std::string& result, TComponent* ctrl);     // Vue data entries
using PkvGetMount = void (*)(std::string& result, TComponent* ctrl);    // mounted statements
using PkvGetAction = void (*)(std::string& result, TComponent* ctrl);   // update statements
using PkvGetMethods = void (*)(std::string& result, TComponent* ctrl);  // Vue methods
// Applies a browser event (the message as compact JSON text) and runs the handler.
using PkvGetEvent = void (*)(std::string& result, TComponent* ctrl, const std::string& data);

// Declarations of the eight exports; a library defines each with KV_EXPORT.
KV_EXPORT void kvGetExtra(std::string& result, TComponent* ctrl);
KV_EXPORT void kvGetHead(std::string& result, TComponent* ctrl);
KV_EXPORT void kvGetTail(std::string& result, TComponent* ctrl);
KV_EXPORT void kvGetData(std::string& result, TComponent* ctrl);
KV_EXPORT void kvGetMounted(std::string& result, TComponent* ctrl);
KV_EXPORT void kvGetAction(std::string& result, TComponent* ctrl);
KV_EXPORT void kvGetMethods(std::string& result, TComponent* ctrl);
KV_EXPORT void kvGetEvent(std::string& result, TComponent* ctrl, const std::string& data);
