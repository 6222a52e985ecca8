// default.dll: the tour page that "/" serves when the program folder has no index.html.
#include "Form1.h"

KV_EXPORT TForm* kvLoad(const std::string&, void*, TApplication* app, TScreen*) {
    // Owned by the application object; creating the form lists it on the screen.
    return new TForm1(app);
}
