// Messages about live pages, sent through the dispatcher: onmouseup, mounted, heart, the
// event kinds and interaction, for pages that exist and pages that are gone.
#include <gtest/gtest.h>

#include "unit/FakeConnection.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/kvLog.h"
#include "engine/kvPropBag.h"
#include "http/HttpConnection.h"
#include "live_fakes.h"
#include "requests/kvLiveEvents.h"
#include "requests/kvProcessData.h"
#include "system/DateTime.h"

namespace {

using namespace livefakes;
using kvjson::Value;
using Lines = std::vector<std::string>;

// One recorded call of a mouse hook; the defaulted equality lets a whole vector of calls be
// checked with one EXPECT_EQ, field by field.
struct TMouseCall {
    TObject* Sender;
    TMouseButton Button;
    TShiftState Shift;
    int X, Y;
    bool operator==(const TMouseCall&) const = default;
};

// The plain acknowledgement the tests expect when a message is handled but no update is sent back.
const std::string cOk = R"({"m":"ok"})";
// The last log line expected whenever processing a message fails; such a message gets an empty
// answer.
const std::string cExcept = " -> Except when kvProcessData";

// Builds the expected update answer with "m" first and "o" second; the order matters because the
// tests compare dumped text.
std::string Update(const std::string& o) {
    Value answer = Value::Object();
    answer.add("m", "update");
    answer.add("o", o);
    return answer.dump();
}

// The browser's escape().
std::string Escape(const std::string& text) {
    // Keeps letters, digits and @*_+-./ as they are and turns every other byte into %XX in
    // upper-case hex; for example `a"b c` becomes a%22b%20c.
    std::string out;
    for (unsigned char ch : text) {
        if (std::isalnum(ch) || std::string_view("@*_+-./").find(ch) != std::string_view::npos) {
            out += static_cast<char>(ch);
        } else {
            // Four bytes hold '%', two hex digits and the terminator; ch is unsigned, so a byte of
            // 0x80 or above still prints as two digits.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", ch);
            out += hex;
        }
    }
    return out;
}

// Names of the property bag's members, in order.
Lines BagNames(const TControl* control) {
    // The bag is kept as JSON in the form's Hint; an empty hint, or one that does not parse, gives
    // no names.
    Lines names;
    if (auto bag = Value::parse(control->Hint()))
        for (const auto& member : bag->members())
            names.push_back(member.first);
    return names;
}

// A page of class TForm1 with a label and a button whose click changes the label.
class LiveEvents : public ::testing::Test {
protected:
    // Every test starts from empty globals and a page of class TForm1 named Form1, with the same
    // five control libraries registered.
    void SetUp() override {
        ResetFakes();
        for (const char* name :
             {"kvtform.dll", "kvtlabel.dll", "kvtbutton.dll", "kvtform__embed.dll"})
            RegisterLibrary(name);
        // This library has no GetEvent, so an event for an edit reaches it and stops with " -> No
        // GetEvent".
        RegisterLibrary("kvtedit.dll", /*withEvent=*/false);
        // Every log line goes into FLog, so tests can compare the log line by line.
        gfLogSink = [this](const std::string& line) { FLog.push_back(line); };
        Form = std::make_unique<TForm1>(nullptr);
        Form->Name = "Form1";
        Form->Caption = "Page";
        Form->Width = 800;
        Form->Height = 600;
        Label1 = AddControl<TLabel>(Form.get(), Form.get(), "Label1", "before");
        Button1 = AddControl<TButton>(Form.get(), Form.get(), "Button1", "Go");
        // FakeGetEvent runs OnClick, so an event on Button1 changes the label, and the answer then
        // holds kLabelAfter.
        Button1->OnClick = [this](TObject*) { Label1->Caption = "after"; };
        // The page is named by its handle in every message; Send puts this text in place of "$H".
        H = std::to_string(Form->Handle());
    }
    // The form goes while the sink still writes into this fixture; then the globals are cleared
    // for the next test.
    void TearDown() override {
        Form.reset();
        gfLogSink = nullptr;
        ResetFakes();
    }

    // "$H" in the text stands for the page's handle.
    std::string Send(std::string text, const std::string& handle = {}) {
        // Replaces every "$H"; a non-empty handle argument wins, which is how tests address a gone
        // page or a sub-form.
        for (size_t at; (at = text.find("$H")) != std::string::npos;)
            text.replace(at, 2, handle.empty() ? H : handle);
        // Only this message's lines stay in the log.
        FLog.clear();
        // The answer starts as "stale", so an expected "" proves that GetResponse wrote the empty
        // answer itself.
        std::string resp = "stale";
        GetResponse(FClient, text, resp);
        return resp;
    }
    // The log after the message was parsed.
    Lines Log() const { return FLog.size() < 4 ? Lines{} : Lines(FLog.begin() + 4, FLog.end()); }
    // Reads one member of the page form's bag.
    std::string Bag(const std::string& name) { return kvGetProp(Form.get(), name); }
    // The hook records its arguments and sets the label's caption, so the answer shows whether the
    // hook ran. It holds calls by reference, so the vector must outlive every call of the hook.
    TMouseEvent RecordMouse(std::vector<TMouseCall>& calls, const std::string& caption) {
        return [&calls, this, caption](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
            calls.push_back({s, b, sh, x, y});
            Label1->Caption = caption;
        };
    }

    // The peer address reaches the bag as "ip", as the onmouseup test checks.
    TFakeConnection FClient = [] {
        TFakeConnection client;
        client.FPeerAddr = "127.0.0.9";
        return client;
    }();
    Lines FLog;
    std::unique_ptr<TForm1> Form;
    TLabel* Label1 = nullptr;
    TButton* Button1 = nullptr;
    std::string H;
};

// The statement FakeGetAction emits for Label1 captioned "after". Updates in these tests hold only
// changed statements: the unchanged visibility and left statements never appear.
const std::string kLabelAfter = R"(this.label1__cap="after";)";

// A handle whose form is gone is answered differently for each message kind: "no form" for
// mounted, a reload for heart, an empty update for event, and no answer and no log for
// interaction.
TEST_F(LiveEvents, AGoneFormIsAnsweredByKind) {
    // The form lives only inside the block, so its handle names no page by the time the messages
    // are sent.
    std::string gone;
    {
        TForm1 freed(nullptr);
        gone = std::to_string(freed.Handle());
    }
    struct Case {
        std::string text, answer;
        Lines log;
    };
    const Case cases[] = {
        {R"({"m":"mounted","i":$H})",
         R"({"m":"no form"})",
         {" -> Enter mounted", " -> No event's Form "}},
        {R"({"m":"heart","i":$H})",
         Update("location.reload();"),
         {" -> No Form", " -> Response kvreload"}},
        {R"({"m":"event","i":$H,"c":"Button1"})",
         Update(""),
         {" -> Enter event", " -> No event's Form ", " -> Response kvreload"}},
        {R"({"m":"interaction","i":$H,"t":"x","v":"y"})", "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Send(c.text, gone), c.answer) << c.text;
        EXPECT_EQ(Log(), c.log) << c.text;
    }
    // No library was called for a gone page.
    EXPECT_TRUE(gEvents.empty());
}

// A full set of browser metrics. The URL holds %20, which the bag stores decoded, and os 3 with
// orientation "undefined" picks mbLeft and ssLeft for the hook.
const std::string kMouseUp =
    R"({"m":"onmouseup","i":$H,"os":3,"canvasid":"cv","fullurl":"http://h/my%20app.kv",)"
    R"("ua":"UA","clientwidth":1000,"clientheight":700,"bodywidth":990,"bodyheight":690,)"
    R"("innerwidth":1001,"innerheight":701,"screenwidth":1920,"screenheight":1080,)"
    R"("availwidth":1900,"availheight":1040,"devicepixelratio":1.25,"orientation":"undefined"})";

// giShuntFlag reaches the bag as "shuntflag". The hook gets the screen size 1920x1080 as X and Y.
// The bag is written in a fixed order, not in message order, with "ip" after "fullurl". truewidth
// is 1920 x 1.25 = 2400 and trueheight is 1080 x 1.25 = 1350.
TEST_F(LiveEvents, OnMouseUpSavesTheMetricsRunsTheHookAndAnswers) {
    giShuntFlag = 7;
    std::vector<TMouseCall> calls;
    Form->OnMouseUp = RecordMouse(calls, "resized");

    EXPECT_EQ(Send(kMouseUp), Update(R"(this.label1__cap="resized";)"));
    EXPECT_EQ(Log(), (Lines{" -> Enter onmouseup", " -> Form geted", " -> params processed",
                            " -> Params saved", " -> jaBefore geted", " -> run onmouseup",
                            " -> ProcessAfter success"}));
    EXPECT_EQ(calls, (std::vector<TMouseCall>{{Form.get(), mbLeft, ssLeft, 1920, 1080}}));
    EXPECT_EQ(BagNames(Form.get()),
              (Lines{"os", "canvasid", "fullurl", "ip", "screenwidth", "screenheight", "innerwidth",
                     "innerheight", "clientwidth", "clientheight", "availwidth", "availheight",
                     "bodywidth", "bodyheight", "orientation", "devicepixelratio", "shuntflag",
                     "truewidth", "trueheight"}));
    const Lines values = {"3",         "cv",   "http://h/my app.kv",
                          "127.0.0.9", "1920", "1080",
                          "1001",      "701",  "1000",
                          "700",       "1900", "1040",
                          "990",       "690",  "undefined",
                          "1.25",      "7",    "2400",
                          "1350"};
    // Bounded by both sizes, so a short bag fails the names check above instead of reading past
    // either list.
    Lines names = BagNames(Form.get());
    for (size_t k = 0; k < names.size() && k < values.size(); ++k)
        EXPECT_EQ(Bag(names[k]), values[k]) << names[k];
}

// The caption change comes before the message, so the update is empty; with no hook the log lacks
// " -> run onmouseup" and has six lines.
TEST_F(LiveEvents, OnMouseUpWithoutTheHookStillAnswers) {
    Form->Caption = "Changed before";
    EXPECT_EQ(Send(kMouseUp), Update(""));
    EXPECT_EQ(Log().size(), 6u);
    EXPECT_EQ(Log().back(), " -> ProcessAfter success");
}

// The orientation picks the button: "0", "180", "undefined" or a value with no whole number give
// mbLeft, while "90", "-90" or a bare 90 give mbRight. os picks the shift: 1 Alt, 2 Ctrl, 3 Left,
// 4 Right, and 5 or 0 Shift.
TEST_F(LiveEvents, OrientationAndOsChooseTheHookArguments) {
    std::vector<TMouseCall> calls;
    Form->OnMouseUp = RecordMouse(calls, "x");
    struct Case {
        std::string orientation, os;
        TMouseButton button;
        TShiftState shift;
    };
    const Case cases[] = {
        {R"("0")", "1", mbLeft, ssAlt},          {R"("180")", "2", mbLeft, ssCtrl},
        {R"("undefined")", "3", mbLeft, ssLeft}, {R"("90")", "4", mbRight, ssRight},
        {R"("-90")", "5", mbRight, ssShift},     {"90", "0", mbRight, ssShift},
        {R"("45.0")", "1", mbLeft, ssAlt},  // no whole number: 0
    };
    for (const Case& c : cases) {
        std::string text = kMouseUp;
        // 11 is the length of "undefined" with its quotes.
        text.replace(text.find(R"("undefined")"), 11, c.orientation);
        // 6 is the length of "os":3.
        text.replace(text.find(R"("os":3)"), 6, R"("os":)" + c.os);
        calls.clear();
        Send(text);
        ASSERT_EQ(calls.size(), 1u) << c.orientation;
        EXPECT_EQ(calls[0].Button, c.button) << c.orientation;
        EXPECT_EQ(calls[0].Shift, c.shift) << c.os;
    }
}

// With "availwidth" gone, the members ahead of it in bag order are already written when the
// request fails, and the hook never runs.
TEST_F(LiveEvents, OnMouseUpWithAMissingMemberFailsAfterTheMembersBeforeIt) {
    std::vector<TMouseCall> calls;
    Form->OnMouseUp = RecordMouse(calls, "x");
    std::string text = kMouseUp;
    // 18 is the length of "availwidth":1900, with its comma.
    text.replace(text.find(R"("availwidth":1900,)"), 18, "");
    EXPECT_EQ(Send(text), "");
    EXPECT_EQ(Log().back(), cExcept);
    EXPECT_EQ(BagNames(Form.get()),
              (Lines{"os", "canvasid", "fullurl", "ip", "screenwidth", "screenheight", "innerwidth",
                     "innerheight", "clientwidth", "clientheight"}));
    EXPECT_TRUE(calls.empty());

    // "os" goes into the bag as text, so "onmouseup" needs it; a "os" that is no number fails
    // before anything is written.
    for (const std::string& os : {std::string(R"("os":3,)"), std::string()}) {
        // The bag is emptied so the check below shows that nothing was written.
        Form->SetHintDirect("");
        text = kMouseUp;
        // 7 is the length of "os":3, with its comma; the member is either removed or replaced by a
        // non-numeric text.
        text.replace(text.find(R"("os":3,)"), 7, os.empty() ? "" : R"("os":"three",)");
        EXPECT_EQ(Send(text), "");
        EXPECT_EQ(Log().back(), cExcept);
        EXPECT_EQ(Form->Hint(), "");
    }
}

// A page that re-mounts on every answer posts "onmouseup" again once mounted; answering that
// with another re-mount would never end.
TEST_F(LiveEvents, AMountedPageIsNotRemountedAgainForParentFont) {
    // With ParentFont set, answers re-mount the page (the text holds "Vue.extend({"); onmouseup
    // must still get a plain update.
    Form->ParentFont = true;
    std::vector<TMouseCall> calls;
    Form->OnMouseUp = RecordMouse(calls, "after");
    EXPECT_EQ(Send(kMouseUp), Update(kLabelAfter));
    const std::string answer = Send(R"({"m":"event","i":$H,"c":"Button1"})");
    // The next event, however, does carry the re-mount.
    EXPECT_NE(answer.find("Vue.extend({"), std::string::npos) << answer;
}

// The OnMouseDown hook runs once with mbLeft, ssShift and 0,0, and is then cleared. The pending
// __javascript is emptied and is not part of the answer.
TEST_F(LiveEvents, MountedRunsItsHookOnce) {
    std::vector<TMouseCall> calls;
    Form->OnMouseDown = RecordMouse(calls, "after");
    kvSetProp(Form.get(), "__javascript", "pending();");

    EXPECT_EQ(Send(R"({"m":"mounted","i":$H})"), Update(kLabelAfter));
    EXPECT_EQ(Log(), (Lines{" -> Enter mounted", " -> Get Form"}));
    EXPECT_EQ(calls, (std::vector<TMouseCall>{{Form.get(), mbLeft, ssShift, 0, 0}}));
    EXPECT_FALSE(Form->OnMouseDown);
    EXPECT_EQ(Bag("__javascript"), "");

    kvSetProp(Form.get(), "__javascript", "pending();");
    // A second mounted finds no hook and answers with the plain acknowledgement, yet still empties
    // the pending script.
    EXPECT_EQ(Send(R"({"m":"mounted","i":$H})"), cOk);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(Bag("__javascript"), "");
}

// A re-mounted page posts "mounted" for each sub-form whose hook is still assigned; the hook
// changes the page, and the answer holds that change alone.
TEST_F(LiveEvents, ASubFormsMountedHookIsAnsweredWithThePagesChange) {
    // Sent with the sub-form's handle; the statement carries the full name form2__label2.
    auto* sub = AddControl<TForm2>(Form.get(), Form.get(), "Form2");
    auto* subLabel = AddControl<TLabel>(sub, sub, "Label2", "before");
    sub->OnMouseDown = [subLabel](TObject*, TMouseButton, TShiftState, int, int) {
        subLabel->Caption = "after";
    };
    EXPECT_EQ(Send(R"({"m":"mounted","i":$H})", std::to_string(sub->Handle())),
              Update(R"(this.form2__label2__cap="after";)"));
}

// The expiry counts seconds since the start; the longest lifetime that config.json takes
// ends with that count rather than wrapping round into the past.
TEST_F(LiveEvents, HeartRenewsTheExpiry) {
    // Each pair is a lifetime and the expected expiry: seven elapsed seconds plus the lifetime,
    // held at INT_MAX. So INT_MAX-7 lands exactly on INT_MAX, and INT_MAX stays there.
    const std::pair<int, int> cases[] = {{600, 607}, {INT_MAX - 7, INT_MAX}, {INT_MAX, INT_MAX}};
    for (const auto& [expire, expiry] : cases) {
        // The clock counts days, so 7/86400 of a day below it is seven seconds.
        kvsys::SetClock([] { return 45000.5; });
        gdStartTime = 45000.5 - 7.0 / 86400;  // started seven seconds ago
        giExpire = expire;
        EXPECT_EQ(Send(R"({"m":"heart","i":$H})"), cOk);
        kvsys::SetClock(nullptr);
        EXPECT_TRUE(Log().empty());
        EXPECT_EQ(Form->SnapBuffer, expiry) << expire;
    }
}

TEST_F(LiveEvents, AComponentEventGoesToItsLibraryAndAnswersTheChange) {
    // HelpFile holds script added after the statements. The value set before the event is not
    // sent, the one the handler sets is sent, and HelpFile is emptied afterwards.
    Form->HelpFile = "dropped();";
    Button1->OnClick = [this](TObject*) {
        Label1->Caption = "after";
        Form->HelpFile = "alert(1);";
    };
    const std::string text = R"({"m":"event","i":$H,"c":"Button1","v":"x","e":"onclick"})";
    EXPECT_EQ(Send(text), Update(kLabelAfter + "alert(1);"));
    EXPECT_EQ(
        Log(),
        (Lines{" -> Enter event", " -> Get Form", " -> Component is not Form",
               " -> Component is not nil", " -> Get Component", " -> Enter Process : kvtbutton.dll",
               " -> After GetEvent : kvtbutton.dll", " -> Get ProcessAfter : kvtbutton.dll"}));
    ASSERT_EQ(gEvents.size(), 1u);
    EXPECT_EQ(gEvents[0].Component, "Button1");
    // The library receives the message text just as it was sent.
    EXPECT_EQ(gEvents[0].Data,
              R"({"m":"event","i":)" + H + R"(,"c":"Button1","v":"x","e":"onclick"})");
    // The name of the component that had the event is kept in the bag, in lower case.
    EXPECT_EQ(Bag("__eventcomponent"), "button1");
    EXPECT_EQ(Form->HelpFile, "");
}

// Each answer compares the page just before and just after its own event: a change made
// between two events (by the application, a timer or another page's handler) is no part of
// the next answer, and the event's own change is sent whatever earlier answers held.
TEST_F(LiveEvents, EachAnswerComparesThePageJustBeforeAndAfterItsEvent) {
    const std::string click = R"({"m":"event","i":$H,"c":"Button1","v":"x","e":"onclick"})";
    // A second page with the same form name but its own handle; its button changes this page's
    // label.
    TForm1 other(nullptr);
    other.Name = "Form1";
    // That click is answered with an empty update, because its own page did not change; the label
    // change it made is not part of any later answer here.
    AddControl<TButton>(&other, &other, "Button1", "Other")->OnClick = [this](TObject*) {
        Label1->Caption = "from the other page";
    };
    auto* timer = new TTimer(Form.get());
    timer->SetOnTimer([this](TObject*) { Label1->Caption = "tick"; });
    // Changes made between two clicks: none, by the application, by another page's event, and by a
    // timer.
    const std::function<void()> between[] = {
        [] {},
        [this] { Label1->Caption = "by the application"; },
        [&] { EXPECT_EQ(Send(click, std::to_string(other.Handle())), Update("")); },
        [&] { timer->Fire(); },
    };
    EXPECT_EQ(Send(click), Update(kLabelAfter));
    for (const auto& change : between) {
        change();
        // The click sets the caption back to "after", so its change is sent only when something
        // moved it away; a second click sends nothing.
        const bool changed = Label1->Caption != "after";
        EXPECT_EQ(Send(click), Update(changed ? kLabelAfter : "")) << Label1->Caption;
        EXPECT_EQ(Send(click), Update(""));
    }
}

TEST_F(LiveEvents, AWholeEscapedEventReachesTheLibraryWithItsValueEscapedOnce) {
    // The value is escaped inside the message, and the whole message is escaped again before
    // sending.
    const std::string message = R"({"m":"event","i":)" + H + R"(,"c":"Button1","v":")" +
                                Escape(R"(a"b c)") + R"(","e":"click"})";
    EXPECT_EQ(Send(Escape(message)), Update(kLabelAfter));
    ASSERT_EQ(gEvents.size(), 1u);
    // One unescape of the whole message leaves the value still escaped once.
    EXPECT_EQ(Value::parse(gEvents[0].Data)->operator[]("v").str(), "a%22b%20c");
}

// The expected logs show the library named by the lower-cased class name plus ".dll", or
// "kvtform__" plus the HelpKeyword for a form that has one. Component names are matched without
// regard to case: FORM1 and bUTTON1 are found.
TEST_F(LiveEvents, TheComponentAndItsLibraryAreFoundByName) {
    AddControl<TEdit>(Form.get(), Form.get(), "Edit1");  // library without kvGetEvent
    AddControl<TMemo>(Form.get(), Form.get(), "Memo1");  // no library at all
    struct Case {
        std::string helpKeyword, c;
        Lines logTail;        // after " -> Get Form"
        std::string eventOn;  // the component the library was called with, or none
        bool answered;
    };
    // Both TEdit and TMemo are created here, but only kvtedit.dll is registered.
    const std::string process = " -> Enter Process : ";
    const Case cases[] = {
        {"",
         "FORM1",
         {" -> Component is Form", " -> Get Component", process + "kvtform.dll",
          " -> After GetEvent : kvtform.dll", " -> Get ProcessAfter : kvtform.dll"},
         "Form1",
         true},
        {"embed",
         "form1",
         {" -> Component is Form", " -> Get Component", process + "kvtform__embed.dll",
          " -> After GetEvent : kvtform__embed.dll", " -> Get ProcessAfter : kvtform__embed.dll"},
         "Form1",
         true},
        // index keys are lower case, so a keyword with capitals names no library
        {"Embed",
         "Form1",
         {" -> Component is Form", " -> Get Component",
          " -> TryGetValues false : kvtform__Embed.dll"},
         "",
         false},
        {"",
         "bUTTON1",
         {" -> Component is not Form", " -> Component is not nil", " -> Get Component",
          process + "kvtbutton.dll", " -> After GetEvent : kvtbutton.dll",
          " -> Get ProcessAfter : kvtbutton.dll"},
         "Button1",
         true},
        {"", "Nothing", {" -> Component is not Form"}, "", false},
        {"",
         "Memo1",
         {" -> Component is not Form", " -> Component is not nil", " -> Get Component",
          " -> TryGetValues false : kvtmemo.dll"},
         "",
         false},
        {"",
         "Edit1",
         {" -> Component is not Form", " -> Component is not nil", " -> Get Component",
          process + "kvtedit.dll", " -> No GetEvent : kvtedit.dll"},
         "",
         false},
    };
    for (const Case& c : cases) {
        Form->HelpKeyword = c.helpKeyword;
        // Cleared for each case, so eventOn reflects this case alone.
        gEvents.clear();
        const std::string answer = Send(R"({"m":"event","i":$H,"c":")" + c.c + R"("})");
        Lines expected = {" -> Enter event", " -> Get Form"};
        expected.insert(expected.end(), c.logTail.begin(), c.logTail.end());
        EXPECT_EQ(Log(), expected) << c.c;
        EXPECT_EQ(answer.empty(), !c.answered) << c.c;
        EXPECT_EQ(gEvents.empty() ? "" : gEvents[0].Component, c.eventOn) << c.c;
    }
}

TEST_F(LiveEvents, AnUnknownComponentStillTakesTheSnapshot) {
    // The test uses ParentCustomHint as the trace of a snapshot: an unknown component still sets
    // it back, even though no answer is sent.
    Label1->ParentCustomHint = false;
    EXPECT_EQ(Send(R"({"m":"event","i":$H,"c":"Nothing"})"), "");
    EXPECT_TRUE(Label1->ParentCustomHint);
}

TEST_F(LiveEvents, MissingMembersEndTheRequestWithoutAnAnswer) {
    // Hooks are assigned so that each failure below comes from the missing member, not from a
    // missing hook.
    Form->OnHelp = [](uint16_t, intptr_t, bool&) { return true; };
    Form->OnMouseUp = [](TObject*, TMouseButton, TShiftState, int, int) {};
    for (const std::string text : {
             R"({"m":"event","i":$H})",                                             // no "c"
             R"({"m":"event","i":$H,"c":"_scroll"})",                               // no "v"
             R"({"m":"event","i":$H,"c":"_screen","height":5,"orientation":"0"})",  // no width
             R"({"m":"event","i":$H,"c":"_cookie","v":"x"})",                       // no "name"
             R"({"m":"event","i":$H,"c":"_cookie","name":"","v":"x"})",  // an unnamed cookie
             R"({"m":"interaction","i":$H,"v":"x"})",                    // no "t"
             R"({"m":"interaction","i":$H,"t":"x"})",                    // no "v"
         }) {
        EXPECT_EQ(Send(text), "") << text;
        EXPECT_EQ(Log().back(), cExcept) << text;
    }
    EXPECT_TRUE(gEvents.empty());
}

TEST_F(LiveEvents, SubFormControlsAreReachedByTheirFullName) {
    // The sub-form's button changes Label1 on the page form, not on the sub-form.
    auto* sub = AddControl<TForm2>(Form.get(), Form.get(), "Form2");
    auto* subButton = AddControl<TButton>(sub, sub, "Button1");
    subButton->OnClick = [this](TObject*) { Label1->Caption = "after"; };  // on the page form
    const std::string subHandle = std::to_string(sub->Handle());
    const std::string text = R"({"m":"event","i":$H,"c":"form2__button1"})";

    // The answer comes from the page form's lists, so the change on Form1 is sent.
    EXPECT_EQ(Send(text, subHandle), Update(kLabelAfter));
    EXPECT_EQ(Log(),
              (Lines{" -> Enter event", " -> Get Form", " -> Component is not Form",
                     " -> Component in sub Form", " -> Component is not nil", " -> Get Component",
                     " -> Enter Process : kvtbutton.dll", " -> After GetEvent : kvtbutton.dll",
                     " -> Get ProcessAfter : kvtbutton.dll"}));
    // The event component is recorded on the sub-form, under its full name.
    EXPECT_EQ(kvGetProp(sub, "__eventcomponent"), "form2__button1");

    gEvents.clear();
    // The full name is only found through the sub-form's handle, and a full name with a capital is
    // not found either.
    EXPECT_EQ(Send(text), "");  // the page form has no control of that name
    EXPECT_EQ(Send(R"({"m":"event","i":$H,"c":"Form2__button1"})", subHandle), "");
    EXPECT_TRUE(gEvents.empty());
}

TEST_F(LiveEvents, UploadEventsGoToTheFormAndAreAnsweredForItsOwner) {
    // HelpKeyword "embed" sends the start of an upload to kvtform__embed.dll.
    auto* sub = AddControl<TForm2>(Form.get(), Form.get(), "Form2");
    AddControl<TButton>(sub, sub, "Button1");
    sub->HelpKeyword = "embed";
    const std::string subHandle = std::to_string(sub->Handle());
    // A re-mount shows that the answer was built for the owner, which asks for one.
    Form->ParentFont = true;
    const auto remounts = [](const std::string& answer) {
        return answer.find("Vue.extend({") != std::string::npos;
    };

    std::string answer =
        Send(R"({"m":"event","i":$H,"c":"Form2","e":"onstartdock","v":"__start__"})", subHandle);
    EXPECT_TRUE(remounts(answer)) << answer;
    EXPECT_EQ(Log().at(2), " -> Component is Form");
    EXPECT_EQ(Log().at(4), " -> Enter Process : kvtform__embed.dll");
    EXPECT_EQ(kvGetProp(sub, "interactionmethod"), "__upload_start");
    ASSERT_EQ(gEvents.size(), 1u);
    EXPECT_EQ(gEvents[0].Component, "Form2");

    // The end of an upload names a control in "c" and still goes to the form's own library.
    kvSetProp(sub, "interactionmethod", "other");
    // The end of an upload names a control, yet goes to kvtform.dll for Form2. It leaves
    // "interactionmethod" as it was and records no event component.
    answer =
        Send(R"({"m":"event","i":$H,"c":"Button1","e":"onenddock","v":"__success__"})", subHandle);
    EXPECT_TRUE(remounts(answer)) << answer;
    EXPECT_EQ(Log().at(2), " -> Component is Upload Form");
    EXPECT_EQ(Log().at(4), " -> Enter Process : kvtform.dll");
    EXPECT_EQ(kvGetProp(sub, "interactionmethod"), "other");
    EXPECT_EQ(gEvents.back().Component, "Form2");
    EXPECT_EQ(kvGetProp(sub, "__eventcomponent"), "");
}

TEST_F(LiveEvents, AnUploadFormOwnedByNoFormIsAnsweredForItself) {
    // With no owner, or the application as owner, the upload form is its own page, so the answer
    // holds its own label change.
    for (TComponent* owner :
         {static_cast<TComponent*>(nullptr), static_cast<TComponent*>(Application)}) {
        TForm1 upload(owner);
        upload.Name = "Upload";
        TLabel* label = AddControl<TLabel>(&upload, &upload, "Label1", "a");
        upload.OnClick = [label](TObject*) { label->Caption = "b"; };
        gEvents.clear();
        // FakeGetEvent runs the form's OnClick too.
        const std::string answer = Send(R"({"m":"event","i":$H,"c":"Upload","v":"__start__"})",
                                        std::to_string(upload.Handle()));
        EXPECT_EQ(answer, Update(R"(this.label1__cap="b";)"));
    }
}

TEST_F(LiveEvents, ScreenEventsNeedTheResizeHook) {
    // Preset to show that a screen event does not overwrite it with the message's availwidth.
    kvSetProp(Form.get(), "availwidth", "1900");
    const std::string text =
        R"({"m":"event","i":$H,"c":"_screen","canvasid":"c","width":375,"height":800,)"
        R"("innerwidth":1,"innerheight":2,"clientwidth":3,"clientheight":4,"bodywidth":5,)"
        R"("bodyheight":6,"availwidth":7,"availheight":8,"devicepixelratio":2.625,)"
        R"("orientation":"90"})";
    // Without an OnMouseUp hook, a screen event is only acknowledged and writes nothing.
    EXPECT_EQ(Send(text), cOk);
    EXPECT_EQ(BagNames(Form.get()), Lines{"availwidth"});

    std::vector<TMouseCall> calls;
    Form->OnMouseUp = RecordMouse(calls, "after");
    EXPECT_EQ(Send(text), Update(kLabelAfter));
    // Orientation "90" gives mbRight and the width 375 and height 800 become X and Y. The bag
    // stores width as "screenwidth", and truewidth = 375 x 2.625 = 984.375 while trueheight = 800
    // x 2.625 = 2100.
    EXPECT_EQ(calls, (std::vector<TMouseCall>{{Form.get(), mbRight, ssAlt, 375, 800}}));
    EXPECT_EQ(BagNames(Form.get()),
              (Lines{"availwidth", "os", "screenwidth", "screenheight", "innerwidth", "innerheight",
                     "clientwidth", "clientheight", "orientation", "bodywidth", "bodyheight",
                     "devicepixelratio", "truewidth", "trueheight"}));
    EXPECT_EQ(Bag("availwidth"), "1900");
    EXPECT_EQ(Bag("os"), "1");
    EXPECT_EQ(Bag("screenwidth"), "375");
    EXPECT_EQ(Bag("truewidth"), "984.375");
    EXPECT_EQ(Bag("trueheight"), "2100");

    // Products that binary fractions cannot hold exactly read as people write them.
    std::string inexact = text;
    // 1366 x 1.1 must read 1502.6, and 768 x 1.1 must read 844.8.
    inexact.replace(inexact.find("375"), 3, "1366");
    inexact.replace(inexact.find("800"), 3, "768");
    inexact.replace(inexact.find("2.625"), 5, "1.1");
    Send(inexact);
    EXPECT_EQ(Bag("truewidth"), "1502.6");
    EXPECT_EQ(Bag("trueheight"), "844.8");
}

TEST_F(LiveEvents, CookiesAreStoredByNameWithoutAnUpdate) {
    // A member already in the bag stays in front of "_cookies".
    kvSetProp(Form.get(), "ip", "1.2.3.4");
    Label1->ParentCustomHint = false;
    EXPECT_EQ(Send(R"({"m":"event","i":$H,"c":"_cookie","name":"sid","v":"abc"})"), cOk);
    EXPECT_EQ(Send(R"({"m":"event","i":$H,"c":"_cookie","name":"n","v":[5]})"), cOk);
    // Cookies are kept under "_cookies" by name. Sending the same name again replaces the value in
    // place, so "sid" keeps its first position, and a non-text value is kept as JSON.
    EXPECT_EQ(Send(R"({"m":"event","i":$H,"c":"_cookie","name":"sid","v":"def"})"), cOk);
    EXPECT_EQ(Form->Hint(), R"({"ip":"1.2.3.4","_cookies":{"sid":"def","n":[5]}})");
    EXPECT_FALSE(Label1->ParentCustomHint);  // no statement list was taken
}

TEST_F(LiveEvents, ScrollEventsPassTheRoundedPositionToTheHelpHook) {
    // Without an OnHelp hook, a scroll is only acknowledged.
    EXPECT_EQ(Send(R"({"m":"event","i":$H,"c":"_scroll","v":"12"})"), cOk);

    std::vector<std::pair<uint16_t, intptr_t>> calls;
    // The hook gets command 0, the position as data, and callHelp set to false.
    Form->OnHelp = [&](uint16_t command, intptr_t data, bool& callHelp) {
        EXPECT_FALSE(callHelp);
        calls.emplace_back(command, data);
        Label1->Caption = "after";
        callHelp = true;
        return true;
    };
    EXPECT_EQ(Send(R"({"m":"event","i":$H,"c":"_scroll","v":"12"})"), Update(kLabelAfter));
    // Halves round to even (12.5 to 12, 13.5 to 14, -2.5 to -2). Surrounding spaces are ignored,
    // text that is not a number gives 0, and exponent form is read.
    const std::pair<std::string, intptr_t> cases[] = {
        {R"("12.5")", 12}, {R"("13.5")", 14}, {R"("-2.5")", -2}, {R"(" 7.6 ")", 8},
        {"99", 99},        {R"("abc")", 0},   {R"("")", 0},      {R"("1e3")", 1000},
    };
    for (const auto& [v, position] : cases) {
        calls.clear();
        Send(R"({"m":"event","i":$H,"c":"_scroll","v":)" + v + "}");
        ASSERT_EQ(calls.size(), 1u) << v;
        EXPECT_EQ(calls[0], std::make_pair(uint16_t{0}, position)) << v;
    }
}

TEST_F(LiveEvents, InteractionRecordsTheAnswerAndRunsTheDockHook) {
    int calls = 0;
    // The dock hook is called with a null sender and a null drag object; "t" goes to
    // interactionmethod and "v" to interactionvalue.
    Form->OnStartDock = [&](TObject* sender, TDragDockObject*& dragObject) {
        EXPECT_EQ(sender, nullptr);
        EXPECT_EQ(dragObject, nullptr);
        dragObject = reinterpret_cast<TDragDockObject*>(&calls);  // not read afterwards
        ++calls;
        Label1->Caption = "after";
    };
    EXPECT_EQ(Send(R"({"m":"interaction","i":$H,"s":"inputquery","t":"ask","v":"typed"})"),
              Update(kLabelAfter));
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Bag("interactionmethod"), "ask");
    EXPECT_EQ(Bag("interactionvalue"), "typed");

    Form->OnStartDock = nullptr;
    Label1->Caption = "later";
    // With no hook the value is still stored; the caption change came before the message, so the
    // update is empty.
    EXPECT_EQ(Send(R"({"m":"interaction","i":$H,"t":"ask","v":"again"})"), Update(""));
    EXPECT_EQ(Bag("interactionvalue"), "again");
}

TEST_F(LiveEvents, TheSnapshotRootIsTheFormWhosePageShowsTheForm) {
    // The panel belongs to the page form; loosePanel belongs to the application.
    auto* panel = AddControl<TPanel>(Form.get(), Form.get(), "Panel1");
    TPanel loosePanel(Application);
    auto* sub = AddControl<TForm2>(Form.get(), panel, "Form2");
    TDialog1 dialog(Application);
    dialog.SetParent(panel);
    TForm2 strayForm(Application);  // shown in the page, owned by no form
    strayForm.SetParent(panel);
    TDialog1 looseDialog(Form.get());
    looseDialog.SetParent(&loosePanel);

    // A sub-form and a dialog owned by the application, both placed in the page form's panel,
    // share the page form as root. A TForm2 owned by the application and a dialog whose panel is
    // not the page form's are each their own root.
    EXPECT_EQ(kvSnapshotRoot(Form.get()), Form.get());
    EXPECT_EQ(kvSnapshotRoot(sub), Form.get());
    EXPECT_EQ(kvSnapshotRoot(&dialog), Form.get());  // its parent's owner
    EXPECT_EQ(kvSnapshotRoot(&strayForm), &strayForm);
    EXPECT_EQ(kvSnapshotRoot(&looseDialog), &looseDialog);
    // Detaches the stack forms from the panel, which lives on with Form until TearDown.
    dialog.SetParent(nullptr);
    strayForm.SetParent(nullptr);
}

}  // namespace
