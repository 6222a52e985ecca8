// Qt's messages as the server prints them: everything as Qt would, except what Qt says at every
// start without a display, where it is expected and needs no action.
#pragma once

// Installs the filter; call before the QApplication is made, whose start says these things.
// Qt's own message handler still prints every other message.
void kvQuietHeadlessQtMessages();
