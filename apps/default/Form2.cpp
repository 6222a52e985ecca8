#include "Form2.h"

#include "Place.h"

TForm2::TForm2(TComponent* owner, TWinControl* parent) : TForm(owner) {
    Name = "Form2";
    Left = 8;
    Top = 8;
    Width = 528;
    Height = 92;
    Color = clWhite;
    Font.Size = 10;
    SetParent(parent);

    LabelChild = Place<TLabel>(this, this, "LabelChild", 12, 12, 500, 22);
    LabelChild->Caption = "A second form inside the panel. Its events reach the page form too.";
    ButtonReset = Place<TButton>(this, this, "ButtonReset", 12, 44, 160, 32);
    ButtonReset->Caption = "Reset the counter";
    // An embedded form is drawn only once shown, as on the desktop.
    Show();
}
