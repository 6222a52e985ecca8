/*
 * Handles the messages of a live page: "onmouseup", "mounted", "heart", "event" and "interaction".
 * Each finds the page by its handle "i". When there is no page, each message gets its own answer:
 * a re-creation, "no form", a reload script, an empty update, or no answer at all. Otherwise the
 * page's statements are snapshotted, a copy of one of the form's hooks runs, and ProcessAfter
 * builds the answer from the snapshot. "event" branches on "c" to the screen, cookie and scroll
 * roads, and otherwise hands the message to the control library's GetEvent. Screen metrics and
 * interaction values are stored as form properties before the hook runs, so the hook can read
 * them.
 */
#include "kvLiveEvents.h"

#include "kvPageStart.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "engine/kvHelpers.h"
#include "engine/kvLog.h"
#include "engine/kvPropBag.h"
#include "engine/kvUpdate.h"
#include "engine/kvVars.h"
#include "engine/kvVclTable.h"
#include "kvAfter.h"
#include "kvPageLoad.h"
#include "kvSession.h"
#include "text/Utf.h"

namespace {

using kvjson::Value;

// The plain acknowledgement, answered when a road has no hook to run or only stores data.
const std::string cOk = R"({"m":"ok"})";
// A "v" of either marker sends the event to the form itself through kvtform.dll, and the answer is
// made for the form's owner.
const std::string cUploadStart = "__start__";
const std::string cUploadEnd = "__success__";

// A whole number that fits the hooks' integer parameters; anything larger would wrap into
// another value.
int ToInt32(const Value& v) {
    // For example, 2147483648 throws out_of_range rather than reaching a hook as a negative
    // number.
    const int64_t n = v.toInt();
    if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
        throw std::out_of_range("number out of the integer range");
    return static_cast<int>(n);
}

// A null result is answered differently by each caller: re-creation, "no form", reload, empty
// update, or nothing.
TCustomForm* kvFindLivePage(const Value& joMsg) {
    const int64_t handle = joMsg["i"].toInt();
    // Wrapping a larger number into the handle range could name another user's page.
    if (handle < std::numeric_limits<int32_t>::min() ||
        handle > std::numeric_limits<int32_t>::max())
        throw std::out_of_range("\"i\" is out of the handle range");
    return kvGetFormByHandle(static_cast<int>(handle));
}

// Absent "os" means a desktop browser (1); a present one must be a number.
int ReadOs(const Value& joMsg) {
    return joMsg.has("os") ? ToInt32(joMsg["os"]) : 1;
}

// Only a JSON string matches: a "c" that is a number falls to the component road even if its text
// is "_screen".
bool IsText(const Value& v, std::string_view text) {
    return v.isString() && v.str() == text;
}

bool IsUploadValue(const Value& v) {
    return IsText(v, cUploadStart) || IsText(v, cUploadEnd);
}

// Strips bytes up to 0x20 at both ends, so tabs, CR, LF and other control bytes go along with
// spaces.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return s;
}

// The scroll position: a decimal number rounded half to even; 0 when the text is none.
intptr_t ScrollPosition(std::string_view s) {
    // Examples: " 12.5 " gives 12, "13.5" gives 14, and "abc", "", "inf" and "1e400" give 0.
    s = TrimBlanks(s);
    // std::from_chars accepts no leading '+', so it is removed before parsing.
    if (s.starts_with('+'))
        s.remove_prefix(1);
    double d = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(d))
        return 0;
    const double rounded = std::nearbyint(d);
    // The maximum of intptr_t rounds up to a power of two as a double, so a value equal to it is
    // already out of range, hence ">=".
    if (rounded < static_cast<double>(std::numeric_limits<intptr_t>::min()) ||
        rounded >= static_cast<double>(std::numeric_limits<intptr_t>::max()))
        throw std::out_of_range("scroll position out of range");
    return static_cast<intptr_t>(rounded);
}

// A product of the message's numbers, as text (at most 15 significant digits).
std::string ProductText(int number, const Value& factor) {
    // For example, a width of 390 and a devicepixelratio of 3 give the number 1170 as text.
    return Value(static_cast<double>(number) * factor.toDouble()).toText();
}

// --- screen metrics ---------------------------------------------------------------------------

enum class TKVMetricsRoad { OnMouseUp, ScreenEvent };

// Read once from the message: the same values are stored as properties and passed to the OnMouseUp
// hook.
struct TKVScreenReading {
    int Os;
    int Width;
    int Height;
    TMouseButton Button;
};

// Each member is stored under its own name, as the text of its JSON value.
void CopyMembers(TCustomForm* form, const Value& joMsg, std::initializer_list<const char*> names) {
    for (const char* name : names)
        kvSetProp(form, name, joMsg[name].toText());
}

// Each member is written on its own, so that a missing one ends the request with the members
// before it already written.
void kvSaveScreenMetrics(TCustomForm* form, const Value& joMsg, const TKVScreenReading& r,
                         TKVMetricsRoad road, const std::string& peerAddr) {
    // The roads differ in their members: onmouseup also stores identity data, the peer address and
    // the shunt flag, while a screen event stores its "width"/"height" as screenwidth/screenheight
    // and "os" as read by ReadOs.
    if (road == TKVMetricsRoad::OnMouseUp) {
        CopyMembers(form, joMsg, {"os", "canvasid", "fullurl"});
        kvSetProp(form, "ip", peerAddr);
        CopyMembers(form, joMsg,
                    {"screenwidth", "screenheight", "innerwidth", "innerheight", "clientwidth",
                     "clientheight", "availwidth", "availheight", "bodywidth", "bodyheight",
                     "orientation", "devicepixelratio"});
        kvSetProp(form, "shuntflag", std::to_string(giShuntFlag));
    } else {
        kvSetProp(form, "os", std::to_string(r.Os));
        kvSetProp(form, "screenwidth", joMsg["width"].toText());
        kvSetProp(form, "screenheight", joMsg["height"].toText());
        CopyMembers(form, joMsg,
                    {"innerwidth", "innerheight", "clientwidth", "clientheight", "orientation",
                     "bodywidth", "bodyheight", "devicepixelratio"});
    }
    // Width and height times devicepixelratio: the physical pixel size reported by the page.
    kvSetProp(form, "truewidth", ProductText(r.Width, joMsg["devicepixelratio"]));
    kvSetProp(form, "trueheight", ProductText(r.Height, joMsg["devicepixelratio"]));
}

// All four numbers are read before any property is written, so an out-of-range number throws with
// the form unchanged.
TKVScreenReading ReadScreen(const Value& joMsg, const char* widthName, const char* heightName) {
    TKVScreenReading r{};
    r.Os = ReadOs(joMsg);
    r.Width = ToInt32(joMsg[widthName]);
    r.Height = ToInt32(joMsg[heightName]);
    r.Button = kvOrientationButton(joMsg["orientation"].toText());
    return r;
}

// Hooks are called through a copy: a hook that reassigns itself must not destroy the code
// that is running.
void FireMouseUp(TCustomForm* form, const TKVScreenReading& r) {
    const TMouseEvent hook = form->OnMouseUp;
    // The button comes from the orientation, the shift state from the os, and X and Y carry the
    // width and height.
    hook(form, r.Button, kvOsToShift(r.Os), r.Width, r.Height);
}

// AAfterMount stays false here, so a form whose ParentFont is True is re-mounted by these answers.
void Answer(TCustomForm* form, const TKVStatementList& jaBefore, std::string& AResp) {
    ProcessAfter(form, jaBefore, giShuntFlag, AResp);
}

// --- "event" roads ----------------------------------------------------------------------------

void ProcessScreenEvent(TCustomForm* form, const Value& joMsg, std::string& AResp) {
    // Without a hook, nothing is read or stored.
    if (!form->OnMouseUp) {
        AResp = cOk;
        return;
    }
    const TKVScreenReading r = ReadScreen(joMsg, "width", "height");
    kvSaveScreenMetrics(form, joMsg, r, TKVMetricsRoad::ScreenEvent, {});
    // Taken after the metrics are written, so only changes made after this point are compared.
    const TKVStatementList jaBefore = kvTakeSnapshot(kvSnapshotRoot(form));
    // Checked again after the writes above; when it is unassigned by then, no hook runs, but the
    // answer is still made.
    if (form->OnMouseUp)
        FireMouseUp(form, r);
    Answer(form, jaBefore, AResp);
}

// A repeated cookie name replaces the earlier value: a reader takes the first member, so an
// appended second one would never be seen.
void ProcessCookieEvent(TCustomForm* form, const Value& joMsg, std::string& AResp) {
    Value bag;
    kvGetHintJson(form, bag);
    Value* cookies = bag.find("_cookies");
    if (cookies == nullptr)
        cookies = &bag.add("_cookies", Value::Object());
    const std::string name = joMsg["name"].toText();
    // An empty name throws before SetHintDirect, so the form's hint keeps its previous text even
    // if "_cookies" was added to the local bag.
    if (name.empty())
        throw kvjson::JsonError("a cookie needs a name");
    // The value is kept as a JSON value, so numbers and objects keep their type in the hint.
    cookies->set(name, joMsg["v"]);
    form->SetHintDirect(bag.dump());
    AResp = cOk;
}

void ProcessScrollEvent(TCustomForm* form, const Value& joMsg, std::string& AResp) {
    if (!form->OnHelp) {
        AResp = cOk;
        return;
    }
    const TKVStatementList jaBefore = kvTakeSnapshot(kvSnapshotRoot(form));
    // Text that is not a number scrolls to 0 instead of failing; only a finite value beyond the
    // intptr_t range throws.
    const intptr_t position = ScrollPosition(joMsg["v"].toText());
    const THelpEvent hook = form->OnHelp;
    bool callHelp = false;
    // The hook gets command 0 and the position as its data; callHelp is not read afterwards.
    hook(0, position, callHelp);
    Answer(form, jaBefore, AResp);
}

// The upload events are answered for the page that holds the upload's form.
TCustomForm* AnswerForm(TCustomForm* form, const Value& joMsg) {
    if (!IsUploadValue(joMsg["v"]))
        return form;
    // An owner that is no form leaves the answer on the form itself.
    auto* owner = dynamic_cast<TCustomForm*>(form->Owner());
    return owner != nullptr ? owner : form;
}

void ProcessComponentEvent(TCustomForm* form, const Value& joMsg, std::string& AResp) {
    const auto [component, libraryName] = kvResolveEventComponent(form, joMsg);
    const TKVStatementList jaBefore = kvTakeSnapshot(kvSnapshotRoot(form));
    // An unknown control, an unknown library or a missing GetEvent returns with AResp as the
    // caller passed it, after the snapshot is taken.
    if (component == nullptr)
        return;
    AddMsg(" -> Get Component");
    const TKVVclDLL* library = kvFindVclDll(libraryName);
    if (library == nullptr) {
        AddMsg(" -> TryGetValues false : " + libraryName);
        return;
    }
    AddMsg(" -> Enter Process : " + library->DllName);
    if (library->GetEvent == nullptr) {
        AddMsg(" -> No GetEvent : " + library->DllName);
        return;
    }
    // Set before GetEvent, so the library can read it; only when the form itself receives the
    // start marker.
    if (component == form && IsText(joMsg["v"], cUploadStart))
        kvSetProp(form, "interactionmethod", "__upload_start");
    std::string ignored;
    // The whole message goes in as its JSON text, and the library's own text result is discarded:
    // the answer comes only from comparing snapshots.
    library->GetEvent(ignored, component, joMsg.dump());
    AddMsg(" -> After GetEvent : " + library->DllName);
    Answer(AnswerForm(form, joMsg), jaBefore, AResp);
    AddMsg(" -> Get ProcessAfter : " + library->DllName);
}

std::string FormLibrary(const TCustomForm* form) {
    // For example, HelpKeyword "embed" gives "kvtform__embed.dll", and an empty one gives
    // "kvtform.dll".
    return form->HelpKeyword.empty() ? "kvtform.dll" : "kvtform__" + form->HelpKeyword + ".dll";
}

// The text without its first `count` characters (UTF-16 code units, as the page counts).
std::string DropCharacters(const std::string& text, size_t count) {
    // For example, "form2__button1" with a count of 7 gives "button1"; a count at or past the
    // length gives empty text.
    const std::u16string units = kvtext::Utf8ToUtf16(text);
    return count >= units.size() ? std::string()
                                 : kvtext::Utf16ToUtf8(std::u16string_view(units).substr(count));
}

// The form's own control, or a sub-form's control under its full name (form2__button1).
TComponent* FindNamedComponent(TCustomForm* form, const std::string& c) {
    TComponent* component = form->FindComponent(c);
    // The lowered form name plus "__" may occur anywhere in c; the name's UTF-16 length plus two
    // is then cut from the front.
    if (component == nullptr && c.find(LowerCase(form->Name) + "__") != std::string::npos) {
        AddMsg(" -> Component in sub Form");
        component = form->FindComponent(DropCharacters(c, kvtext::Utf16Length(form->Name) + 2));
    }
    return component;
}

}  // namespace

// Without a parent, the form is its own page. A class name starting with "tform" in any case, such
// as "TForm2", marks a sub-form whose owner is the page. For any other form, the page is the owner
// of its parent.
TCustomForm* kvSnapshotRoot(TCustomForm* form) {
    const TWinControl* parent = form->Parent();
    if (parent == nullptr)
        return form;
    const bool isSubForm = LowerCase(form->ClassName()).starts_with("tform");
    auto* root = dynamic_cast<TCustomForm*>(isSubForm ? form->Owner() : parent->Owner());
    // Shown inside something that belongs to no form: the form is its own page.
    return root != nullptr ? root : form;
}

// The form's statement list before a hook runs; ProcessAfter compares it with the list after.
TKVStatementList kvTakeSnapshot(TCustomForm* form) {
    return kvFormToActionList(form);
}

// Tried in order: the form's own name (any case) with its FormLibrary, an upload marker with
// kvtform.dll whatever HelpKeyword is, then a named control with its library. No match gives
// nullptr and an empty name.
std::pair<TComponent*, std::string> kvResolveEventComponent(TCustomForm* form, const Value& joMsg) {
    const std::string c = joMsg["c"].toText();
    if (LowerCase(form->Name) == LowerCase(c)) {
        AddMsg(" -> Component is Form");
        return {form, FormLibrary(form)};
    }
    if (IsUploadValue(joMsg["v"])) {
        AddMsg(" -> Component is Upload Form");
        return {form, "kvtform.dll"};
    }
    AddMsg(" -> Component is not Form");
    TComponent* component = FindNamedComponent(form, c);
    if (component == nullptr)
        return {nullptr, {}};
    AddMsg(" -> Component is not nil");
    std::string libraryName = kvGetDllName(component);
    // The control's full name is stored for the library to read while it handles the event.
    kvSetProp(form, "__eventcomponent", kvGetFullName(component));
    return {component, std::move(libraryName)};
}

void ProcessOnMouseUp(THttpConnection& AClient, const Value& joMsg, std::string& AResp) {
    AddMsg(" -> Enter onmouseup");
    TCustomForm* oForm = kvFindLivePage(joMsg);
    AddMsg(" -> Form geted");
    if (oForm == nullptr) {
        // A page that no longer exists is built again from this message instead of being answered.
        ProcessRecreate(AClient, joMsg, AResp);
        return;
    }
    const TKVScreenReading r = ReadScreen(joMsg, "screenwidth", "screenheight");
    AddMsg(" -> params processed");
    kvSaveScreenMetrics(oForm, joMsg, r, TKVMetricsRoad::OnMouseUp, AClient.GetPeerAddr());
    AddMsg(" -> Params saved");
    // The snapshot is of the page form itself, not of kvSnapshotRoot.
    const TKVStatementList jaBefore = kvTakeSnapshot(oForm);
    AddMsg(" -> jaBefore geted");
    if (oForm->OnMouseUp) {
        FireMouseUp(oForm, r);
        AddMsg(" -> run onmouseup");
    }
    ProcessAfter(oForm, jaBefore, giShuntFlag, AResp, /*AAfterMount=*/true);
    AddMsg(" -> ProcessAfter success");
}

void ProcessMounted(const Value& joMsg, std::string& AResp) {
    AddMsg(" -> Enter mounted");
    TCustomForm* oForm = kvFindLivePage(joMsg);
    if (oForm == nullptr) {
        AddMsg(" -> No event's Form ");
        AResp = R"({"m":"no form"})";
        return;
    }
    AddMsg(" -> Get Form");
    // Cleared whether or not a hook follows.
    kvSetProp(oForm, "__javascript", "");
    if (!oForm->OnMouseDown) {
        AResp = cOk;
        return;
    }
    // A sub-form's hook (posted by a re-mount) changes its owner's page, which is what the
    // answer compares.
    const TKVStatementList jaBefore = kvTakeSnapshot(kvSnapshotRoot(oForm));
    const TMouseEvent hook = oForm->OnMouseDown;
    // The arguments are fixed: left button, Shift, and zero coordinates.
    hook(oForm, mbLeft, ssShift, 0, 0);
    // A hook that throws returns before this line, so it stays assigned and runs again at the next
    // "mounted".
    oForm->OnMouseDown = nullptr;  // runs once per form
    Answer(oForm, jaBefore, AResp);
}

void ProcessHeart(const Value& joMsg, std::string& AResp) {
    TCustomForm* oForm = kvFindLivePage(joMsg);
    if (oForm == nullptr) {
        AddMsg(" -> No Form");
        // The page is gone, so the browser is told to reload.
        AResp = R"({"m":"update","o":"location.reload();"})";
        AddMsg(" -> Response kvreload");
        return;
    }
    kvRenewSession(oForm);
    AResp = cOk;
}

void ProcessEvent(const Value& joMsg, std::string& AResp) {
    AddMsg(" -> Enter event");
    TCustomForm* oForm = kvFindLivePage(joMsg);
    if (oForm == nullptr) {
        AddMsg(" -> No event's Form ");
        // An update with no script: the browser runs nothing.
        AResp = R"({"m":"update","o":""})";
        AddMsg(" -> Response kvreload");
        return;
    }
    AddMsg(" -> Get Form");
    oForm->HelpFile.clear();  // script left pending by an earlier answer is dropped
    // Only a string "c" selects one of the three special roads; anything else is treated as a
    // control name.
    const Value& c = joMsg["c"];
    if (IsText(c, "_screen"))
        ProcessScreenEvent(oForm, joMsg, AResp);
    else if (IsText(c, "_cookie"))
        ProcessCookieEvent(oForm, joMsg, AResp);
    else if (IsText(c, "_scroll"))
        ProcessScrollEvent(oForm, joMsg, AResp);
    else
        ProcessComponentEvent(oForm, joMsg, AResp);
}

void ProcessInteraction(const Value& joMsg, std::string& AResp) {
    TCustomForm* oForm = kvFindLivePage(joMsg);
    if (oForm == nullptr)
        return;  // a gone form is answered empty
    // Taken before the two properties are written, so their values are not part of what the answer
    // compares against.
    const TKVStatementList jaBefore = kvTakeSnapshot(kvSnapshotRoot(oForm));
    kvSetProp(oForm, "interactionmethod", joMsg["t"].toText());
    kvSetProp(oForm, "interactionvalue", joMsg["v"].toText());
    if (oForm->OnStartDock) {
        const TStartDockEvent hook = oForm->OnStartDock;
        TDragDockObject* dragObject = nullptr;
        // The hook gets no sender and a null drag object; it reads the interaction from the two
        // properties set above.
        hook(nullptr, dragObject);
    }
    Answer(oForm, jaBefore, AResp);
}
