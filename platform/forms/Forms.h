// Forms, the screen's form list and the application object.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "Controls.h"

class TMenuItem;
class TScreen;

enum TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };

struct KV_FORMS_API TControlScrollBar {
    bool Visible = true;
};

// A form registers itself with the global Screen when created and leaves it when freed.
class KV_FORMS_API TCustomForm : public TWinControl {
public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

    explicit TCustomForm(TComponent* owner);
    ~TCustomForm() override;

    // Live-page members that the server sets and reads.
    bool ScreenSnap = false;  // the form is a live page
    int SnapBuffer = 0;       // expiry, in seconds since the server started
    std::string HelpFile;     // JavaScript waiting for the next answer
    bool AlphaBlend = false;  // False turns the page heartbeat on
    bool TransparentColor = false;
    TColor TransparentColorValue = clBlack;
    TControlScrollBar VertScrollBar;
    TControlScrollBar HorzScrollBar;
    int ParentWindow = 0;  // handle of the hidden window that holds the page
    TFormStyle FormStyle = fsNormal;
    TMenuItem* WindowMenu = nullptr;

    THelpEvent OnHelp;
    TNotifyEvent OnShow;

    // Makes the form visible; OnShow runs when it was hidden.
    void Show();
    void Hide() { Visible = false; }

protected:
    void HandleCreated() override;
};

class KV_FORMS_API TForm : public TCustomForm {
public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
    explicit TForm(TComponent* owner) : TCustomForm(owner) {}
};

// The list of every class-library form, in creation order, with an index by window handle.
class KV_FORMS_API TScreen : public TComponent {
public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
    explicit TScreen(TComponent* owner) : TComponent(owner) {}

    int FormCount() const { return static_cast<int>(FForms.size()); }
    TCustomForm* Forms(int index) const { return FForms.at(index); }
    // The form whose window handle is `handle`, or nullptr; never creates a handle.
    TCustomForm* FindFormByHandle(int handle) const;

private:
    friend class TCustomForm;
    void AddForm(TCustomForm* form);
    void RemoveForm(TCustomForm* form);
    void IndexHandle(TCustomForm* form, int handle);

    std::vector<TCustomForm*> FForms;
    std::unordered_map<int, TCustomForm*> FByHandle;
};

class KV_FORMS_API TApplication : public TComponent {
public:
    static const TClassInfo& StaticClassInfo();
    const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
    explicit TApplication(TComponent* owner) : TComponent(owner) {}

    std::string Title;
};

// The process's one screen and application object. They live until the process ends.
extern KV_FORMS_API TScreen* Screen;
extern KV_FORMS_API TApplication* Application;
