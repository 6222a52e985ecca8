// kvtform.dll: forms. The page's own form adds nothing (the page document makes the app
// element and its size members); a form embedded in another control is a positioned div.
// Its top and size follow the members <Name>__top, __wid and __hei (Name as written), which
// the server's update list keeps current; the rest follows <full name>__<prop>.
// Events: the form's upload start and end, and clicks.
#include "VclLibrary.h"

namespace {

using namespace kvvcl;

TCustomForm* EmbeddedForm(TComponent* c) {
    TCustomForm& form = As<TCustomForm>(c);
    return form.Parent() != nullptr ? &form : nullptr;
}

class TFormRenderer : public TControlRenderer {
public:
    TLines Head(TComponent* c) const override {
        const TCustomForm* form = EmbeddedForm(c);
        if (form == nullptr)
            return {};
        const std::string n = FullName(c);
        return {"<div " + ShowAttr(n) +
                " style=\"position:absolute;overflow:hidden\" :style=\"{left:" + Member(n, "lef") +
                ",top:" + Member(form->Name, "top") + ",width:" + Member(form->Name, "wid") +
                ",height:" + Member(form->Name, "hei") + ",backgroundColor:" + Member(n, "col") +
                ",fontSize:" + Member(n, "fsz") + ",pointerEvents:" + Member(n, "ena") +
                "?'':'none'}\">"};
    }
    TLines Tail(TComponent* c) const override {
        if (EmbeddedForm(c) == nullptr)
            return {};
        return {"</div>"};
    }

    TLines Data(TComponent* c) const override {
        const TCustomForm* form = EmbeddedForm(c);
        if (form == nullptr)
            return {};
        TLines lines = DataLines(FullName(c), PropList(c));
        const TLines size = DataLines(form->Name, {{"top", PxLiteral(form->Top)},
                                                   {"wid", PxLiteral(form->ClientWidth())},
                                                   {"hei", PxLiteral(form->ClientHeight())}});
        lines.insert(lines.end(), size.begin(), size.end());
        return lines;
    }
    void Action(std::string& answer, TComponent* c) const override {
        if (EmbeddedForm(c) == nullptr)
            WriteJsonArray(answer, {});
        else
            TControlRenderer::Action(answer, c);
    }

    void Event(TComponent* c, const TEventMessage& message) const override {
        TCustomForm& form = As<TCustomForm>(c);
        if (message.Value == "__start__") {
            TDragDockObject* dragObject = nullptr;
            if (form.OnStartDock)
                form.OnStartDock(&form, dragObject);
        } else if (message.Value == "__success__") {
            if (form.OnEndDock)
                form.OnEndDock(&form, nullptr, 0, 0);
        } else if (message.Event == "onclick") {
            Notify(form.OnClick, &form);
        }
    }

protected:
    // No top, width or height here: the server's own statements for the form carry them.
    void Props(TComponent* c, TPropSink& out) const override {
        const TCustomForm& form = As<TCustomForm>(c);
        out.Prop("lef", PxLiteral(form.Left));
        StateProps(form, out);
    }
};

}  // namespace

KV_CONTROL_LIBRARY(TFormRenderer)
