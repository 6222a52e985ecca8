/*
 * Builds the names a page uses for a component and the event call that names it. FullName
 * lower-cases the owner's name and the component's own name and joins them with "__", leaving the
 * owner part out when NamedWithOwner is false. Member appends "__" and a property to a full name
 * without changing its case. EventCall puts the full name, a value expression, an event name and
 * EventHandle's result into one kvevent(...) call. EventHandle takes its value from the nearest
 * owner that publishes FormStyle.
 */
#include "VclNames.h"

namespace kvvcl {

namespace {

// Forms are recognised as the server recognises them: by the published FormStyle.
bool IsForm(const TComponent* c) {
    return c->ClassInfo().PublishesProperty("FormStyle");
}

// Lower-cases only the newly appended part and only ASCII A to Z; other bytes pass unchanged.
void AppendLower(std::string& out, std::string_view text) {
    const size_t at = out.size();
    out += text;
    for (size_t i = at; i < out.size(); ++i) {
        if (out[i] >= 'A' && out[i] <= 'Z')
            out[i] = static_cast<char>(out[i] + ('a' - 'A'));
    }
}

}  // namespace

bool NamedWithOwner(const TComponent* c) {
    const TComponent* owner = c->Owner();
    if (owner == nullptr)
        return false;
    // SameText(name, "tform1"), without a call: every update answer asks.
    const std::string_view name = owner->ClassInfo().Name;
    constexpr std::string_view kPageClass = "tform1";
    // A length other than six cannot equal "tform1", so an owner of class TFrame10 makes c
    // owner-named at once.
    if (name.size() != kPageClass.size())
        return true;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 32) : name[i];
        if (c != kPageClass[i])
            return true;
    }
    return false;
}

void AppendFullName(std::string& out, const TComponent* c) {
    if (NamedWithOwner(c)) {
        const TComponent* owner = c->Owner();
        AppendLower(out, owner->Name);
        out += "__";
    }
    AppendLower(out, c->Name);
}

std::string FullName(const TComponent* c) {
    std::string name;
    AppendFullName(name, c);
    return name;
}

std::string Member(std::string_view fullName, std::string_view prop) {
    std::string member(fullName);
    member += "__";
    member += prop;
    return member;
}

std::string Member(const TComponent* c, std::string_view prop) {
    return Member(FullName(c), prop);
}

TWinControl* OwnerForm(const TComponent* c) {
    // The search starts at c's owner, so c itself is never returned even when it is a form.
    for (TComponent* owner = c->Owner(); owner != nullptr; owner = owner->Owner()) {
        if (IsForm(owner))
            return dynamic_cast<TWinControl*>(owner);
    }
    return nullptr;
}

std::string EventHandle(const TComponent* c) {
    TWinControl* form = OwnerForm(c);
    if (form == nullptr || form->Parent() == nullptr)
        return "[!handle!]";
    return std::to_string(form->Handle());
}

std::string EventCall(const TComponent* c, std::string_view valueExpression,
                      std::string_view event) {
    // Example: Edit1 owned by Frame1, expression this.frame1__edit1__txt and event onchange give
    // kvevent($event,'frame1__edit1','this.frame1__edit1__txt','onchange',[!handle!]) when the
    // owner form is the page.
    std::string call = "kvevent($event,'" + FullName(c) + "','";
    call += valueExpression;
    call += "','";
    call += event;
    call += "'," + EventHandle(c) + ")";
    return call;
}

}  // namespace kvvcl
