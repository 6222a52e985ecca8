// Export macro of the shared class library. Every class of the library is visible to the
// server and to every plug-in, so that type information and vtables are one across them.
#pragma once

#if defined(KORVO_FORMS_BUILD)
#define KV_FORMS_API __attribute__((visibility("default")))
#else
#define KV_FORMS_API __attribute__((visibility("default")))
#endif
