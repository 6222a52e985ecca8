// The database dialog: the operator edits, tests and saves the connection string of the
// connection pool (DM).
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <string>

class TForm_DBConfig : public QDialog {
    Q_OBJECT
public:
    // The format of the strings the dialog builds: driver, server, database, user, password,
    // each inserted as typed.
    static constexpr const char* cConnectionStringFormat =
        "DriverID=%s;Server=%s;Database=%s;User_Name=%s;Password=%s;";

    explicit TForm_DBConfig(QWidget* parent = nullptr);
    ~TForm_DBConfig() override;

    // Fills the five fields from FDConnection0's string; runs on every showing.
    void FormShow();
    // Opens FDConnection0 with the fields' string and shows "Success" or "False"; the
    // connection stays as the attempt left it.
    void Button_TestClick();
    // Tests; when FDConnection0 opened, writes the string into config.json, opens the rest of
    // the pool with it, tells the operator to restart and closes FDConnection0. An error of
    // the pool goes to the caller (the button shows it).
    void Button_OKClick();
    void Button_CancelClick();

    // The string that the five fields make.
    std::string FieldsConnectionString() const;

    QComboBox* ComboBox_DriverID;
    QLineEdit* Edit_DataBase;
    QLineEdit* Edit_User_Name;
    QLineEdit* Edit_Password;
    QLineEdit* Edit_Server;
    QPushButton* Button_Test;
    QPushButton* Button_OK;
    QPushButton* Button_Cancel;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
};

extern TForm_DBConfig* Form_DBConfig;
