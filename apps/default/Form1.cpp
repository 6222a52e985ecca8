#include "Form1.h"

#include <ctime>

#include "Form2.h"
#include "Place.h"
#include "json/JsonValue.h"

namespace {

std::string TimeOfDay() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// One text member of the property bag that the server keeps in the form's Hint; empty when
// the bag or the member is missing.
std::string BagText(const TControl& control, const char* name) {
    const auto bag = kvjson::Value::parse(control.Hint());
    if (!bag || !(*bag)[name].isString())
        return {};
    return (*bag)[name].str();
}

// A label takes a single "&" as an accelerator mark and hides it; doubled, it shows as typed.
std::string AsLabelText(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        shown += c;
        if (c == '&')
            shown += '&';
    }
    return shown;
}

}  // namespace

TForm1::TForm1(TComponent* owner) : TForm(owner) {
    Name = "Form1";
    Caption = "Korvo Server";
    Width = 600;
    Height = 480;
    Color = clWhite;
    Font.Size = 10;
    CreateControls();
    AssignHandlers();
}

void TForm1::CreateControls() {
    LabelIntro = Place<TLabel>(this, this, "LabelIntro", 16, 12, 568, 44);
    LabelIntro->WordWrap = true;
    LabelIntro->Caption =
        "This form lives on the server. Each click or change goes to the server, which runs "
        "the form's own handler and answers with only what changed on the page.";

    ButtonCount = Place<TButton>(this, this, "ButtonCount", 16, 68, 140, 32);
    ButtonCount->Caption = "Count";
    LabelCount = Place<TLabel>(this, this, "LabelCount", 172, 74, 300, 22);

    EditEcho = Place<TEdit>(this, this, "EditEcho", 16, 116, 220, 32);
    LabelEcho = Place<TLabel>(this, this, "LabelEcho", 252, 122, 330, 22);
    LabelEcho->Caption = "Type something and press Enter";

    CheckBoxClock = Place<TCheckBox>(this, this, "CheckBoxClock", 16, 164, 160, 28);
    CheckBoxClock->Caption = "Clock running";
    CheckBoxClock->Checked = true;
    LabelClock = Place<TLabel>(this, this, "LabelClock", 192, 168, 200, 22);
    LabelClock->Caption = TimeOfDay();
    // The page runs the interval and posts each tick; the handler runs here.
    TimerClock = new TTimer(this);
    TimerClock->Name = "TimerClock";
    TimerClock->SetInterval(1000);

    LabelScreen = Place<TLabel>(this, this, "LabelScreen", 16, 208, 568, 22);
    LabelScreen->Caption = "Screen: not reported yet";
    LabelParams = Place<TLabel>(this, this, "LabelParams", 16, 236, 568, 22);

    PanelChild = Place<TPanel>(this, this, "PanelChild", 16, 272, 568, 112);
    Form2 = new TForm2(this, PanelChild);
    ShowCount();
}

void TForm1::AssignHandlers() {
    ButtonCount->OnClick = [this](TObject* s) { ButtonCountClick(s); };
    Form2->ButtonReset->OnClick = [this](TObject* s) { ButtonResetClick(s); };
    EditEcho->OnChange = [this](TObject* s) { EditEchoChange(s); };
    CheckBoxClock->OnClick = [this](TObject* s) { CheckBoxClockClick(s); };
    TimerClock->SetOnTimer([this](TObject* s) { TimerClockTimer(s); });
    OnShow = [this](TObject* s) { FormShow(s); };
    // The resize hook: the page reports its screen once mounted and after every resize.
    OnMouseUp = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
        FormMouseUp(s, b, sh, x, y);
    };
}

void TForm1::ShowCount() {
    LabelCount->Caption =
        "Clicked " + std::to_string(FClicks) + (FClicks == 1 ? " time" : " times");
}

void TForm1::ButtonCountClick(TObject*) {
    ++FClicks;
    ShowCount();
}

void TForm1::ButtonResetClick(TObject*) {
    FClicks = 0;
    ShowCount();
}

void TForm1::EditEchoChange(TObject*) {
    LabelEcho->Caption = "You typed: " + AsLabelText(EditEcho->Text);
}

void TForm1::CheckBoxClockClick(TObject*) {
    LabelClock->Caption = CheckBoxClock->Checked ? TimeOfDay() : "Clock paused";
}

void TForm1::TimerClockTimer(TObject*) {
    if (CheckBoxClock->Checked)
        LabelClock->Caption = TimeOfDay();
}

// By the time the form is shown the server has filled its property bag.
void TForm1::FormShow(TObject*) {
    const std::string params = BagText(*this, "params");
    LabelParams->Caption =
        "Query string: " + (params.empty() ? std::string("(none)") : AsLabelText(params));
}

void TForm1::FormMouseUp(TObject*, TMouseButton, TShiftState, int X, int Y) {
    LabelScreen->Caption = "Screen: " + std::to_string(X) + " x " + std::to_string(Y);
}
