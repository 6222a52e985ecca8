// Names that tie a control's page code to the server: the full name the server gives a
// component, the Vue data members derived from it, and the call that posts an event.
#pragma once

#include <string>
#include <string_view>

#include "forms/KorvoControlLibrary.h"

namespace kvvcl {

// As the server names a component: lower-case owner name and "__" (no owner part when the
// owner's class is TForm1, or when there is no owner), then the component's own name.
std::string FullName(const TComponent* c);
// True when FullName(c) starts with the owner's name: c has an owner whose class is not TForm1.
bool NamedWithOwner(const TComponent* c);
// Appends FullName(c) to `out`.
void AppendFullName(std::string& out, const TComponent* c);
// The Vue data member of one property: full name, "__", property (button1__cap).
std::string Member(const TComponent* c, std::string_view prop);
std::string Member(std::string_view fullName, std::string_view prop);

// The nearest owner that is a form, or nullptr.
TWinControl* OwnerForm(const TComponent* c);
// The "i" of the component's events: the page's own handle placeholder "[!handle!]" when
// the owner form is the page, the owner form's handle in decimal when that form is embedded
// in another control.
std::string EventHandle(const TComponent* c);

// Page code that posts an event of `c` through the page's kvevent method:
// kvevent($event,'<full name>','<value expression>','<event>',<handle>).
// The value expression must hold no single quote.
std::string EventCall(const TComponent* c, std::string_view valueExpression,
                      std::string_view event);

}  // namespace kvvcl
