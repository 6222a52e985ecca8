// The guestbook page: two edits and a button add an entry to a table on the connection that
// the server lent the page; a memo lists the newest entries and a label says how it went.
#pragma once

#include <string>

#include "forms/KorvoApplication.h"

struct sqlite3;

class TForm1 : public TForm {
    KV_CLASS(TForm1, TForm)

    // `db` is the lent connection, or nullptr when the server has none; it is borrowed for the
    // form's life and never closed here.
    TForm1(TComponent* owner, sqlite3* db);

    TLabel* LabelName;
    TEdit* EditName;
    TLabel* LabelMessage;
    TEdit* EditMessage;
    TButton* ButtonSign;
    TLabel* LabelStatus;
    TMemo* MemoEntries;

private:
    void CreateControls();
    void OpenGuestbook();
    void ShowNoDatabase();
    void ListEntries();
    // The reason the fields cannot be signed with, or empty when they can.
    std::string CheckFields(const std::string& name, const std::string& message) const;

    void ButtonSignClick(TObject* Sender);

    sqlite3* FDb;
};
