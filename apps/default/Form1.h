// The tour page served for "/": a counter, an edit echoed into a label, a clock that a check
// box pauses, a child form in a panel, and what the page tells the server about itself.
#pragma once

#include <string>

#include "forms/KorvoApplication.h"

class TForm2;

class TForm1 : public TForm {
    KV_CLASS(TForm1, TForm)

    explicit TForm1(TComponent* owner);

    TLabel* LabelIntro;
    TButton* ButtonCount;
    TLabel* LabelCount;
    TEdit* EditEcho;
    TLabel* LabelEcho;
    TCheckBox* CheckBoxClock;
    TLabel* LabelClock;
    TTimer* TimerClock;
    TLabel* LabelScreen;
    TLabel* LabelParams;
    TPanel* PanelChild;
    TForm2* Form2;

private:
    void CreateControls();
    void AssignHandlers();
    void ShowCount();

    void ButtonCountClick(TObject* Sender);
    void ButtonResetClick(TObject* Sender);
    void EditEchoChange(TObject* Sender);
    void CheckBoxClockClick(TObject* Sender);
    void TimerClockTimer(TObject* Sender);
    void FormShow(TObject* Sender);
    void FormMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);

    int FClicks = 0;
};
