// Renders the sample page of the browser tests: a TForm1 with one control of every kind the
// sample control libraries draw, turned into a finished page as the server sends it.
//
//   render_page <vcls folder> <page file> [--onmouseup]
//
// Loads every control library of the folder into the control-library table, builds the form
// (with an OnMouseUp hook when asked), renders it with kvFormToHtml, fills the placeholders and
// writes the page. Prints a JSON description of the form to standard output: its handle and,
// for each visible control, its full name, class, caption or text, position and size, and the
// full name of the control it sits in. Exits 1 with a message when a library does not load or
// the rendering fails.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/kvUtils.h"
#include "engine/kvVars.h"
#include "forms/VCL.h"
#include "json/JsonValue.h"
#include "requests/kvSession.h"
#include "system/DynLib.h"
#include "tests/unit/ShownCaption.h"

namespace {

class TForm1 : public TForm {
    KV_CLASS(TForm1, TForm)
    using TForm::TForm;
};

class TForm2 : public TForm {
    KV_CLASS(TForm2, TForm)
    using TForm::TForm;
};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return text;
}

// The *.dll files of the folder, ordered by name without regard to case, as the host lists them.
std::vector<std::string> ListDlls(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file() && Lower(entry.path().extension().string()) == ".dll")
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
    return names;
}

// Fills gaVclDlls and goVclDllIndex as the host's init timer does; a library that does not
// load is an error here, since the page would silently lack its controls.
void LoadControlLibraries(const std::string& folder) {
    const std::vector<std::string> files = ListDlls(folder);
    if (files.empty())
        throw std::runtime_error("no control library in " + folder);
    gaVclDlls.clear();
    gaVclDlls.resize(files.size());
    goVclDllIndex = std::make_unique<std::unordered_map<std::string, int>>();
    for (size_t i = 0; i < files.size(); ++i) {
        TKVVclDLL& dll = gaVclDlls[i];
        dll = kvLoadVclDll(folder + "/", files[i]);
        if (dll.Inst == 0)
            throw std::runtime_error(kvsys::LastLoadError());
        (*goVclDllIndex)[dll.DllName] = static_cast<int>(i);
    }
}

template <class T>
T* Place(TComponent* owner, TWinControl* parent, const char* name, int left, int top, int width,
         int height) {
    auto* c = new T(owner);
    c->Name = name;
    c->Left = left;
    c->Top = top;
    c->Width = width;
    c->Height = height;
    c->SetParent(parent);
    return c;
}

TMenuItem* AddItem(TComponent* owner, TMenuItem* parent, const char* caption) {
    auto* item = new TMenuItem(owner);
    item->Caption = caption;
    item->OnClick = [](TObject*) {};
    parent->Add(item);
    return item;
}

TTimer* AddTimer(TComponent* owner, const char* name, int interval) {
    auto* timer = new TTimer(owner);
    timer->Name = name;
    timer->SetInterval(interval);
    timer->SetOnTimer([](TObject*) {});
    return timer;
}

// The embedded form: a second form class placed inside the page form, with its own controls
// and a timer, shown as an application shows it.
void BuildEmbeddedForm(TForm1* page) {
    auto* form = Place<TForm2>(page, page, "Form2", 16, 300, 528, 140);
    form->Color = clWhite;
    form->Font.Size = 10;
    auto* label = Place<TLabel>(form, form, "Label1", 12, 12, 240, 22);
    label->Caption = "Embedded form";
    auto* button = Place<TButton>(form, form, "Button1", 12, 48, 140, 32);
    button->Caption = "Inside the form";
    button->OnClick = [](TObject*) {};
    AddTimer(form, "Timer1", 1000);
    form->Show();
}

TForm1* BuildSampleForm(bool withMouseUp) {
    auto* form = new TForm1(Application);
    form->Name = "Form1";
    form->Caption = "Korvo sample page";
    form->Width = 560;
    form->Height = 460;
    form->Font.Size = 10;
    form->AlphaBlend = true;  // no heartbeat: the test page lives for seconds
    if (withMouseUp)
        form->OnMouseUp = [](TObject*, TMouseButton, TShiftState, int, int) {};

    auto* menu = new TMainMenu(form);
    menu->Name = "MainMenu1";
    TMenuItem* file = AddItem(form, menu->Items(), "&File");
    AddItem(form, file, "&Open");
    AddItem(form, file, "E&xit");
    AddItem(form, menu->Items(), "&Help");

    auto* panel = Place<TPanel>(form, form, "Panel1", 16, 48, 240, 120);
    panel->Caption = "Panel";
    Place<TLabel>(form, panel, "Label2", 8, 8, 160, 22)->Caption = "Label in the panel";
    Place<TLabel>(form, form, "Label1", 280, 48, 200, 22)->Caption = "A &label";
    auto* button = Place<TButton>(form, form, "Button1", 280, 80, 120, 32);
    button->Caption = "&Button";
    button->OnClick = [](TObject*) {};
    auto* flat = Place<TButton>(form, form, "Button2", 412, 80, 132, 32);
    flat->Caption = "Flat button";
    flat->HelpKeyword = "flat";
    flat->OnClick = [](TObject*) {};
    Place<TEdit>(form, form, "Edit1", 16, 184, 240, 32)->Text = "Text in the edit box";
    Place<TMemo>(form, form, "Memo1", 280, 128, 264, 88)->Text = "First line\nSecond line";
    auto* check = Place<TCheckBox>(form, form, "CheckBox1", 16, 232, 240, 28);
    check->Caption = "Check box";
    check->Checked = true;
    AddTimer(form, "Timer1", 1000);
    BuildEmbeddedForm(form);
    form->Show();
    return form;
}

std::string FullName(const TControl* c) {
    const TComponent* owner = c->Owner();
    if (owner == nullptr || owner->ClassName() == "TForm1")
        return Lower(c->Name);
    return Lower(owner->Name + "__" + c->Name);
}

// What the page should show of a control, for the test to compare with the browser's layout.
kvjson::Value Describe(TControl* c, TControl* container) {
    kvjson::Value item = kvjson::Value::Object();
    item.add("name", FullName(c));
    item.add("class", c->ClassName());
    if (const auto* edit = dynamic_cast<const TEdit*>(c))
        item.add("text", edit->Text);
    else if (const auto* memo = dynamic_cast<const TMemo*>(c))
        item.add("text", memo->Text);
    else
        item.add("caption", ShownCaption(c->Caption));
    item.add("left", c->Left);
    item.add("top", c->Top);
    item.add("width", c->ClientWidth());
    item.add("height", c->ClientHeight());
    item.add("parent", container == nullptr ? std::string() : FullName(container));
    if (auto* win = dynamic_cast<TWinControl*>(c); win != nullptr && c->ClassName() == "TForm2")
        item.add("handle", win->Handle());
    return item;
}

void DescribeChildren(TWinControl* parent, bool isPage, kvjson::Value& list) {
    for (int i = 0; i < parent->ControlCount(); ++i) {
        TControl* child = parent->Controls(i);
        list.push(Describe(child, isPage ? nullptr : parent));
        if (auto* win = dynamic_cast<TWinControl*>(child))
            DescribeChildren(win, false, list);
    }
}

TMainMenu* FindMenu(TForm1* form) {
    for (int i = 0; i < form->ComponentCount(); ++i) {
        if (auto* menu = dynamic_cast<TMainMenu*>(form->Components(i)))
            return menu;
    }
    return nullptr;
}

kvjson::Value DescribeForm(TForm1* form) {
    kvjson::Value out = kvjson::Value::Object();
    out.add("handle", form->Handle());
    out.add("width", form->Width);
    out.add("height", form->Height);
    kvjson::Value controls = kvjson::Value::Array();
    DescribeChildren(form, true, controls);
    out.add("controls", std::move(controls));
    kvjson::Value menu = kvjson::Value::Array();
    if (TMainMenu* bar = FindMenu(form)) {
        for (int i = 0; i < bar->Items()->Count(); ++i)
            menu.push(ShownCaption(bar->Items()->Items(i)->Caption));
    }
    out.add("menu", std::move(menu));
    return out;
}

int Run(const std::string& vclFolder, const std::string& pageFile, bool withMouseUp) {
    LoadControlLibraries(vclFolder);
    TForm1* form = BuildSampleForm(withMouseUp);
    std::string page;
    kvFormToHtml(form, page);
    page = kvFillPlaceholders(form, page, giShuntFlag);
    std::ofstream out(pageFile, std::ios::binary);
    out << page;
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + pageFile);
    std::cout << DescribeForm(form).dump() << "\n";
    delete form;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool withMouseUp = args.size() == 3 && args[2] == "--onmouseup";
    if (args.size() != 2 && !withMouseUp) {
        std::cerr << "usage: render_page <vcls folder> <page file> [--onmouseup]\n";
        return 2;
    }
    try {
        return Run(args[0], args[1], withMouseUp);
    } catch (const std::exception& e) {
        std::cerr << "render_page: " << e.what() << "\n";
        return 1;
    }
}
