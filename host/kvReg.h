// The registry-advice dialog: one of the program's own windows, created at start-up.
#pragma once

#include <QDialog>

class TForm_Reg : public QDialog {
    Q_OBJECT
public:
    explicit TForm_Reg(QWidget* parent);
    void Button1Click();
};
