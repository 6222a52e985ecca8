// Run-time class information and the component tree: TObject, TComponent.
//
// Class names and published property names are part of the protocol: the server finds a
// control's library from its class name and tests properties by name, never by class identity.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "FormsApi.h"

// One class's run-time information: its name, its parent class and the property names that
// this class itself publishes (ancestors publish the rest).
struct KV_FORMS_API TClassInfo {
    const char* Name;
    const TClassInfo* Parent;
    std::vector<std::string> Published;

    TClassInfo(const char* name, const TClassInfo* parent,
               std::initializer_list<const char*> published = {});
    // True when this class or an ancestor publishes `name` (ASCII case ignored).
    bool PublishesProperty(std::string_view name) const;

private:
    // Answers already given, by the name as asked: the renderer asks the same few names for
    // every component of every page.
    mutable std::unordered_map<std::string, bool> FAnswers;
};

// Declares the run-time class information of a class; put it first in the class body:
//   class TForm1 : public TForm { KV_CLASS(TForm1, TForm) ... };
#define KV_CLASS(Name, ParentName)                                           \
public:                                                                      \
    static const TClassInfo& StaticClassInfo() {                             \
        static const TClassInfo info(#Name, &ParentName::StaticClassInfo()); \
        return info;                                                         \
    }                                                                        \
    const TClassInfo& ClassInfo() const override {                           \
        return StaticClassInfo();                                            \
    }                                                                        \
                                                                             \
public:

class KV_FORMS_API TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    // Application code may throw from its destruction code; the server catches that where it
    // frees live pages, so destructors are allowed to throw.
    virtual ~TObject() noexcept(false) = default;

    static const TClassInfo& StaticClassInfo();
    virtual const TClassInfo& ClassInfo() const { return StaticClassInfo(); }
    std::string ClassName() const { return ClassInfo().Name; }
    // The parent class's information, or nullptr for TObject.
    const TClassInfo* ClassParent() const { return ClassInfo().Parent; }
};

// Ownership: a component frees what it owns and leaves its owner's list when freed.
class KV_FORMS_API TComponent : public TObject {
public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    explicit TComponent(TComponent* owner);
    ~TComponent() override;

    std::string Name;
    intptr_t Tag = 0;
    // Free integer slot; the page engine uses it on timers as the "runs in the browser" mark.
    int DesignInfo = 0;

    TComponent* Owner() const { return FOwner; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int index) const { return FComponents.at(index); }
    // The owned component of that name (ASCII case ignored), or nullptr.
    TComponent* FindComponent(std::string_view name) const;
    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);

protected:
    // Frees every owned component, last first.
    void DestroyComponents();

private:
    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
};

// ASCII-only case-insensitive comparison, as the class library compares names.
KV_FORMS_API bool SameText(std::string_view a, std::string_view b);
KV_FORMS_API std::string LowerCase(std::string_view s);
