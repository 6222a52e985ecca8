// The one header an application library includes.
//
// An application library (apps/<name>.dll) builds the form of one live page in kvLoad and may
// answer direct calls in kvDirectInteraction. Forms are created with the given application
// object as owner; creating a form lists it on the screen, where the server finds it.
#pragma once

#include <string>

#include "VCL.h"

#define KV_EXPORT extern "C" __attribute__((visibility("default")))

// Builds a new page's form. `params` is the JSON text of the load parameters; `connection` is
// the native handle of a pooled database connection (an sqlite3*), lent for the page's life.
// Returns the form, or nullptr.
using PkvLoad = TForm* (*)(const std::string& params, void* connection, TApplication* app,
                           TScreen* screen);
// Answers a direct call. The result stays the library's; the server copies it at once.
// nullptr counts as an empty answer.
using PkvDirectInteraction = const char* (*)(const char* data);
// The server's HTML height routine, whose address each live page's property bag holds in
// decimal as "gethtmlheight": the height in pixels that `html` takes at `width` pixels.
using PkvGetHtmlHeight = int (*)(const char* font, int size, const char* html, int width);

KV_EXPORT TForm* kvLoad(const std::string& params, void* connection, TApplication* app,
                        TScreen* screen);
KV_EXPORT const char* kvDirectInteraction(const char* data);
