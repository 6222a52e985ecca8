/*
 * The guestbook page builds its controls and then takes one of two paths. Without a lent
 * connection it disables input. With one, it creates the table and lists the entries.
 * ButtonSignClick trims both fields, checks them with CheckFields, inserts through
 * guestbook::AddEntry, clears the message edit and relists. Every outcome, including database
 * exceptions caught here, ends up as text in LabelStatus. FDb is borrowed and is never closed in
 * this file.
 */
#include "Form1.h"

#include <exception>

#include "GuestbookDb.h"

namespace {

// Passed as the query's LIMIT, so the memo shows at most the 100 newest entries.
constexpr int kShownEntries = 100;
// Limits count UTF-8 characters through CharCount, not bytes; the text in CheckFields repeats 40
// and 200.
constexpr size_t kMaxName = 40;      // characters
constexpr size_t kMaxMessage = 200;  // characters

// The form is both owner, which frees the control, and parent, which shows it.
template <class T>
T* Place(TForm* form, const char* name, int left, int top, int width, int height) {
    auto* control = new T(form);
    control->Name = name;
    control->Left = left;
    control->Top = top;
    control->Width = width;
    control->Height = height;
    control->SetParent(form);
    return control;
}

// Characters of a UTF-8 text: every byte that does not continue a character.
size_t CharCount(const std::string& text) {
    size_t count = 0;
    // Bytes 0x80 to 0xBF continue a character; e.g. "Grüße" is 7 bytes, where ü and ß each start
    // with 0xC3, so it counts 5.
    for (unsigned char byte : text)
        count += (byte & 0xC0) != 0x80;
    return count;
}

// Only blank input returns empty, so a name of spaces fails CheckFields; "  Ann \n" gives first 2,
// last 4, length 3, "Ann".
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

TForm1::TForm1(TComponent* owner, sqlite3* db) : TForm(owner), FDb(db) {
    Name = "Form1";
    Caption = "Guestbook";
    Width = 600;
    Height = 480;
    Color = clWhite;
    Font.Size = 10;
    CreateControls();
    // Assigned even without a database, which is why ButtonSignClick checks FDb again.
    ButtonSign->OnClick = [this](TObject* s) { ButtonSignClick(s); };
    if (FDb == nullptr)
        ShowNoDatabase();
    else
        OpenGuestbook();
}

void TForm1::CreateControls() {
    LabelName = Place<TLabel>(this, "LabelName", 16, 18, 80, 22);
    LabelName->Caption = "Name";
    EditName = Place<TEdit>(this, "EditName", 100, 12, 220, 32);
    LabelMessage = Place<TLabel>(this, "LabelMessage", 16, 58, 80, 22);
    LabelMessage->Caption = "Message";
    EditMessage = Place<TEdit>(this, "EditMessage", 100, 52, 380, 32);
    ButtonSign = Place<TButton>(this, "ButtonSign", 492, 52, 92, 32);
    ButtonSign->Caption = "Sign";
    LabelStatus = Place<TLabel>(this, "LabelStatus", 16, 96, 568, 22);
    MemoEntries = Place<TMemo>(this, "MemoEntries", 16, 126, 568, 330);
    // Read-only, so only ListEntries changes what the memo shows.
    MemoEntries->ReadOnly = true;
}

void TForm1::OpenGuestbook() {
    try {
        // The table must exist before ListEntries, whose SELECT fails on a missing table; a throw
        // from either leaves the edits enabled and the error in the label.
        guestbook::CreateTable(FDb);
        ListEntries();
        LabelStatus->Caption = "Sign the guestbook with your name and a message.";
    } catch (const std::exception& e) {
        LabelStatus->Caption = std::string("Database error: ") + e.what();
    }
}

void TForm1::ShowNoDatabase() {
    LabelStatus->Caption =
        "No database: the server has no connection (see \"connectionstring\" in config.json).";
    EditName->Enabled = false;
    EditMessage->Enabled = false;
    ButtonSign->Enabled = false;
}

void TForm1::ListEntries() {
    std::string lines;
    for (const guestbook::TEntry& entry : guestbook::ListEntries(FDb, kShownEntries)) {
        // Newlines go only between entries, so the memo has no trailing blank line and stays empty
        // for an empty table.
        if (!lines.empty())
            lines += "\n";
        lines += entry.Signed + "  " + entry.Name + ": " + entry.Message;
    }
    MemoEntries->Text = lines;
}

std::string TForm1::CheckFields(const std::string& name, const std::string& message) const {
    // Runs on trimmed values; a 40-character name passes and 41 fails the next test.
    if (name.empty() || message.empty())
        return "Please enter your name and a message.";
    if (CharCount(name) > kMaxName || CharCount(message) > kMaxMessage)
        return "Please keep the name to 40 and the message to 200 characters.";
    return {};
}

void TForm1::ButtonSignClick(TObject*) {
    if (FDb == nullptr) {
        ShowNoDatabase();
        return;
    }
    // Trimmed before the check and the insert, so stored values carry no surrounding whitespace.
    const std::string name = Trim(EditName->Text);
    const std::string message = Trim(EditMessage->Text);
    if (const std::string problem = CheckFields(name, message); !problem.empty()) {
        LabelStatus->Caption = problem;
        return;
    }
    try {
        guestbook::AddEntry(FDb, name, message);
        // The name edit keeps its text; if ListEntries throws after this, the entry is stored but
        // the memo is stale.
        EditMessage->Text.clear();
        ListEntries();
        LabelStatus->Caption = "Thank you, " + name + "!";
    } catch (const std::exception& e) {
        LabelStatus->Caption = std::string("Database error: ") + e.what();
    }
}
