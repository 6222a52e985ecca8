// The frame of a control library: a renderer class answers the entry points, and
// KV_CONTROL_LIBRARY(Renderer) defines the eight exports around one instance of it.
#pragma once

#include <stdexcept>
#include <string>

#include "VclEvent.h"
#include "VclHtml.h"
#include "VclLines.h"
#include "VclNames.h"
#include "VclProps.h"
#include "forms/KorvoControlLibrary.h"

namespace kvvcl {

// Every entry answers no lines unless a renderer says otherwise; Data and Action both come
// from Props, so a page's data and its update statements name the same members. Action is
// written straight into the answer: every event asks every control of the page for it twice.
class TControlRenderer {
public:
    virtual ~TControlRenderer() = default;

    virtual TLines Extra(TComponent*) const { return {}; }
    virtual TLines Head(TComponent*) const { return {}; }
    virtual TLines Tail(TComponent*) const { return {}; }
    virtual TLines Data(TComponent* c) const { return DataLines(FullName(c), PropList(c)); }
    virtual TLines Mounted(TComponent*) const { return {}; }
    // The props are taken first as a key: an answer made of the same key is not written again.
    virtual void Action(std::string& answer, TComponent* c) const {
        FActionKey.Start(c);
        Props(c, FActionKey);
        if (const std::string* known = FActionMemo.Find(c, FActionKey)) {
            answer.assign(*known);
            return;
        }
        TActionWriter writer(answer, c);
        Props(c, writer);
        writer.Finish();
        FActionMemo.Keep(c, FActionKey, answer);
    }
    virtual TLines Methods(TComponent*) const { return {}; }
    // Applies the browser's message to the component and runs the application's handler.
    virtual void Event(TComponent*, const TEventMessage&) const {}

protected:
    // Props hands over what it reads and changes nothing: Action may take them twice.
    virtual void Props(TComponent*, TPropSink&) const {}
    TProps PropList(TComponent* c) const {
        TPropList list;
        Props(c, list);
        return std::move(list.List);
    }

private:
    // The library serves the server's one thread.
    mutable TActionKey FActionKey;
    mutable TActionMemo FActionMemo;
};

// The component as the class the library renders; std::invalid_argument when it is not one.
template <class T>
T& As(TComponent* c) {
    // A component whose class information is T's is a T: the cast across libraries, which
    // compares type names, is left for the others.
    if (c != nullptr && &c->ClassInfo() == &T::StaticClassInfo())
        return static_cast<T&>(*c);
    T* typed = dynamic_cast<T*>(c);
    if (typed == nullptr)
        throw std::invalid_argument("control library for " +
                                    std::string(T::StaticClassInfo().Name) + " got " +
                                    (c == nullptr ? std::string("nothing") : c->ClassName()));
    return *typed;
}

// A browser event counts only for a control that the page lets the user reach: one that is
// enabled and visible. A message for any other is stale or forged and changes nothing.
inline bool Reachable(const TControl& c) {
    return c.Enabled && c.Visible;
}

// Takes the message's value into a text property; true when the text changed.
inline bool ApplyValue(std::string& text, const TEventMessage& message) {
    if (!message.Value || *message.Value == text)
        return false;
    text = *message.Value;
    return true;
}

// Runs a notify handler when one is assigned.
inline void Notify(const TNotifyEvent& handler, TObject* sender) {
    if (handler)
        handler(sender);
}

}  // namespace kvvcl

#define KV_CONTROL_LIBRARY(Renderer)                                                            \
    namespace {                                                                                 \
    const Renderer gkvRenderer{};                                                               \
    }                                                                                           \
    KV_EXPORT void kvGetExtra(std::string& result, TComponent* ctrl) {                          \
        kvvcl::WriteJsonArray(result, gkvRenderer.Extra(ctrl));                                 \
    }                                                                                           \
    KV_EXPORT void kvGetHead(std::string& result, TComponent* ctrl) {                           \
        kvvcl::WriteJsonArray(result, gkvRenderer.Head(ctrl));                                  \
    }                                                                                           \
    KV_EXPORT void kvGetTail(std::string& result, TComponent* ctrl) {                           \
        kvvcl::WriteJsonArray(result, gkvRenderer.Tail(ctrl));                                  \
    }                                                                                           \
    KV_EXPORT void kvGetData(std::string& result, TComponent* ctrl) {                           \
        kvvcl::WriteJsonArray(result, gkvRenderer.Data(ctrl));                                  \
    }                                                                                           \
    KV_EXPORT void kvGetMounted(std::string& result, TComponent* ctrl) {                        \
        kvvcl::WriteJsonArray(result, gkvRenderer.Mounted(ctrl));                               \
    }                                                                                           \
    KV_EXPORT void kvGetAction(std::string& result, TComponent* ctrl) {                         \
        gkvRenderer.Action(result, ctrl);                                                       \
    }                                                                                           \
    KV_EXPORT void kvGetMethods(std::string& result, TComponent* ctrl) {                        \
        kvvcl::WriteJsonArray(result, gkvRenderer.Methods(ctrl));                               \
    }                                                                                           \
    KV_EXPORT void kvGetEvent(std::string& result, TComponent* ctrl, const std::string& data) { \
        gkvRenderer.Event(ctrl, kvvcl::ParseEventMessage(data));                                \
        result = "[]";                                                                          \
    }
