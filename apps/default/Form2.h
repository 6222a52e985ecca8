// The tour's child form: a second form class shown inside a panel of the page form.
#pragma once

#include "forms/KorvoApplication.h"

class TForm2 : public TForm {
    KV_CLASS(TForm2, TForm)

    // Owned by the page form, so that it is freed with the page; shown inside `parent`.
    TForm2(TComponent* owner, TWinControl* parent);

    TLabel* LabelChild;
    TButton* ButtonReset;  // the page form assigns its OnClick
};
