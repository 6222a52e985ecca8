// Small helpers on forms, names and files.
#pragma once

#include <string>

#include "forms/Forms.h"
#include "system/DateTime.h"

// "#RRGGBB" of a colour, system colours resolved first.
std::string kvColorToHtml(TColor color);
inline const std::string& kvIfThen(bool flag, const std::string& a, const std::string& b) {
    return flag ? a : b;
}
// The owner's name and "__", or empty (no owner, or an owner of class TForm1).
std::string kvGetNamePrefix(TComponent* c);
// The page-wide name: prefix and own name, all in lower case (form2__button1, button1).
std::string kvGetFullName(TComponent* c);
// A file's time (kind 0 creation, 1 last write, other last access) as a local date-time in
// two-second steps; 0 when the file does not exist.
kvsys::TDateTime kvGetFileTime(const std::string& fileName, int kind);
// The shift state the resize hook gets for a browser's operating-system code.
TShiftState kvOsToShift(int code);
// The live page whose window handle is h, or nullptr (a negative h finds nothing).
TCustomForm* kvGetFormByHandle(int h);
