// The shared class library: ownership, containment, handles, the screen's form list and the
// run-time class information that the server reads.
#include <gtest/gtest.h>

#include <set>

#include "forms/VCL.h"

namespace {

// A form type registered through KV_CLASS that reuses TForm's constructors.
class TForm1 : public TForm {
    KV_CLASS(TForm1, TForm)
    using TForm::TForm;
};

// Increments the caller's counter when destroyed, so a test can count how many buttons were freed.
struct Counted : TButton {
    KV_CLASS(Counted, TButton)
    Counted(TComponent* owner, int* freed) : TButton(owner), FFreed(freed) {}
    ~Counted() override { ++*FFreed; }
    int* FFreed;
};

TEST(Forms, FreeingAnOwnerFreesWhatItOwnsAndWhatItHolds) {
    int freed = 0;
    auto* form = new TForm1(Application);
    auto* panel = new TPanel(form);
    panel->SetParent(form);
    auto* inPanel = new Counted(form, &freed);  // owned by the form, held by the panel
    inPanel->SetParent(panel);
    auto* unparented = new Counted(form, &freed);
    (void)unparented;
    // The three components are the panel and both Counted buttons; only the panel is a direct
    // control of the form.
    ASSERT_EQ(form->ComponentCount(), 3);
    ASSERT_EQ(panel->ControlCount(), 1);

    delete form;
    // Both buttons are freed whether or not a parent holds them, because the form owns them.
    EXPECT_EQ(freed, 2);
}

// Deleting a child removes it from its owner's component list and its parent's control list, so
// neither keeps a pointer to it.
TEST(Forms, FreeingAComponentRemovesItFromOwnerAndParent) {
    TForm1 form(Application);
    auto* button = new TButton(&form);
    button->SetParent(&form);
    delete button;
    EXPECT_EQ(form.ComponentCount(), 0);
    EXPECT_EQ(form.ControlCount(), 0);
}

// SetParent removes the label from its old parent's controls before adding it to the new one.
TEST(Forms, ReparentingMovesTheControl) {
    TForm1 form(Application);
    auto* a = new TPanel(&form);
    auto* b = new TPanel(&form);
    auto* label = new TLabel(&form);
    a->SetParent(&form);
    b->SetParent(&form);
    label->SetParent(a);
    label->SetParent(b);
    EXPECT_EQ(a->ControlCount(), 0);
    ASSERT_EQ(b->ControlCount(), 1);
    EXPECT_EQ(b->Controls(0), label);
    EXPECT_EQ(label->Parent(), b);
}

// A handle is made on first use and then stays the same. Across 100000 fresh handles, each is
// positive and none repeats, and the share of upward steps between 40000 and 60000 shows they are
// not handed out in sequence.
TEST(Forms, HandlesArePositiveUniqueAndCreatedOnDemand) {
    TForm1 form(Application);
    EXPECT_FALSE(form.HandleAllocated());
    const int h = form.Handle();
    EXPECT_GT(h, 0);
    EXPECT_EQ(form.Handle(), h);

    std::set<int> seen;
    int previous = 0, ascending = 0;
    for (int i = 0; i < 100000; ++i) {
        const int next = kvNewWindowHandle();
        ASSERT_GT(next, 0);
        ASSERT_TRUE(seen.insert(next).second) << "handle given twice";
        ascending += next > previous;
        previous = next;
    }
    // Drawn at random: about half of the steps go up, not all of them.
    EXPECT_GT(ascending, 40000);
    EXPECT_LT(ascending, 60000);
}

// A form joins the Screen's list when constructed and leaves it when deleted, after which its
// handle no longer finds it.
TEST(Forms, ScreenListsFormsAndFindsThemByHandle) {
    const int before = Screen->FormCount();
    auto* form = new TForm1(Application);
    EXPECT_EQ(Screen->FormCount(), before + 1);
    EXPECT_EQ(Screen->Forms(Screen->FormCount() - 1), form);
    EXPECT_EQ(Screen->FindFormByHandle(12345), nullptr);
    const int h = form->Handle();
    EXPECT_EQ(Screen->FindFormByHandle(h), form);
    delete form;
    EXPECT_EQ(Screen->FormCount(), before);
    EXPECT_EQ(Screen->FindFormByHandle(h), nullptr);
}

TEST(Forms, ClassInformation) {
    TForm1 form(Application);
    TLabel label(nullptr);
    TTimer timer(nullptr);
    EXPECT_EQ(form.ClassName(), "TForm1");
    EXPECT_STREQ(form.ClassParent()->Name, "TForm");
    // Property names match without regard to case: "formstyle" finds FormStyle.
    EXPECT_TRUE(form.ClassInfo().PublishesProperty("formstyle"));
    EXPECT_TRUE(form.ClassInfo().PublishesProperty("HelpKeyword"));
    EXPECT_FALSE(form.ClassInfo().PublishesProperty("Handle"));  // public, not published
    EXPECT_TRUE(label.ClassInfo().PublishesProperty("ParentCustomHint"));
    EXPECT_FALSE(label.ClassInfo().PublishesProperty("FormStyle"));
    EXPECT_FALSE(timer.ClassInfo().PublishesProperty("HelpKeyword"));
}

TEST(Forms, ShowRunsOnShowOnlyWhenHidden) {
    TForm1 form(Application);
    int shown = 0;
    form.OnShow = [&](TObject*) { ++shown; };
    EXPECT_FALSE(form.Visible);
    form.Show();
    // The second Show finds the form already visible and runs nothing.
    form.Show();
    EXPECT_EQ(shown, 1);
}

TEST(Forms, HintHasADirectSetter) {
    struct Watched : TLabel {
        using TLabel::TLabel;
        int changes = 0;
        void HintChanged() override { ++changes; }
    } label(nullptr);
    label.SetHint("a");
    label.SetHintDirect("{\"b\":1}");
    EXPECT_EQ(label.Hint(), "{\"b\":1}");
    // Only SetHint calls HintChanged, so the count stays 1 after SetHintDirect.
    EXPECT_EQ(label.changes, 1);
}

struct RecordingScheduler : TTimerScheduler {
    std::vector<std::string> calls;
    void TimerChanged(TTimer* t) override { calls.push_back(t->Enabled() ? "on" : "off"); }
    void TimerDestroyed(TTimer*) override { calls.push_back("gone"); }
};

// The first "on" is recorded before either SetEnabled call; the second SetEnabled(false) adds
// nothing, and destruction adds "gone". Fire runs OnTimer even while the timer is disabled. The
// scheduler is reset to null before this local one goes away.
TEST(Forms, TimersTellTheSchedulerAndFire) {
    RecordingScheduler scheduler;
    SetTimerScheduler(&scheduler);
    {
        TTimer timer(nullptr);
        int ticks = 0;
        timer.SetOnTimer([&](TObject*) { ++ticks; });
        timer.SetEnabled(false);
        timer.SetEnabled(false);
        timer.Fire();
        EXPECT_EQ(ticks, 1);
    }
    SetTimerScheduler(nullptr);
    EXPECT_EQ(scheduler.calls, (std::vector<std::string>{"on", "off", "gone"}));
}

TEST(Forms, MenusFreeTheirItems) {
    TForm1 form(Application);
    auto* menu = new TMainMenu(&form);
    auto* file = new TMenuItem(&form);
    auto* open = new TMenuItem(&form);
    menu->Items()->Add(file);
    file->Add(open);
    EXPECT_EQ(form.ComponentCount(), 3);
    // The form's count drops from 3 to 0, so the menu and both items are removed from their owner.
    delete menu;  // the root item goes, and with it the items under it
    EXPECT_EQ(form.ComponentCount(), 0);
}

TEST(Forms, SystemColoursResolve) {
    EXPECT_EQ(ColorToRGB(clRed), 0x0000FF);
    EXPECT_EQ(ColorToRGB(clWindow), 0xFFFFFF);
    EXPECT_EQ(ColorToRGB(clBtnFace), 0xF0F0F0);
}

}  // namespace
