/*
 * Implements the run-time class chain and the owner tree. Class information objects are
 * function-local statics linked by Parent. Components join their owner's list on construction
 * through InsertComponent. On destruction they free what they own before leaving that list.
 */
#include "Classes.h"

#include <algorithm>

#include "text/Ascii.h"

TClassInfo::TClassInfo(const char* name, const TClassInfo* parent,
                       std::initializer_list<const char*> published)
    : Name(name), Parent(parent), Published(published.begin(), published.end()) {}

bool TClassInfo::PublishesProperty(std::string_view name) const {
    // Each class lists only what it publishes itself, so the search climbs the Parent links; the
    // first case-insensitive match ends it.
    for (const TClassInfo* c = this; c != nullptr; c = c->Parent) {
        for (const std::string& p : c->Published) {
            if (SameText(p, name))
                return true;
        }
    }
    return false;
}

const TClassInfo& TObject::StaticClassInfo() {
    static const TClassInfo info("TObject", nullptr);
    return info;
}

const TClassInfo& TComponent::StaticClassInfo() {
    static const TClassInfo info("TComponent", &TObject::StaticClassInfo(), {"Name", "Tag"});
    return info;
}

TComponent::TComponent(TComponent* owner) {
    if (owner != nullptr)
        owner->InsertComponent(this);
}

TComponent::~TComponent() {
    // Children are freed while this object is still in its owner's list and their FOwner still
    // points here.
    DestroyComponents();
    if (FOwner != nullptr)
        FOwner->RemoveComponent(this);
}

void TComponent::DestroyComponents() {
    // Each freed component leaves this list by itself.
    while (!FComponents.empty())
        delete FComponents.back();
}

TComponent* TComponent::FindComponent(std::string_view name) const {
    // An empty name matches nothing, not even an unnamed component.
    if (name.empty())
        return nullptr;
    for (TComponent* c : FComponents) {
        if (SameText(c->Name, name))
            return c;
    }
    return nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
    // A component moving between owners leaves its former list first, so it sits in one list at a
    // time.
    if (component->FOwner != nullptr)
        component->FOwner->RemoveComponent(component);
    component->FOwner = this;
    FComponents.push_back(component);
}

void TComponent::RemoveComponent(TComponent* component) {
    auto it = std::find(FComponents.begin(), FComponents.end(), component);
    // A component not in this list is ignored, and its FOwner is left unchanged.
    if (it == FComponents.end())
        return;
    FComponents.erase(it);
    component->FOwner = nullptr;
}

bool SameText(std::string_view a, std::string_view b) {
    return kvtext::EqualsIgnoringAsciiCase(a, b);
}

std::string LowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = kvtext::AsciiLower(c);
    return out;
}
