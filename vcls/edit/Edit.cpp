// kvtedit.dll: a TEdit as an el-input bound to <name>__txt; a change posts the new text.
#include "VclLibrary.h"
#include "VclTextInput.h"

namespace {

using namespace kvvcl;

class TEditRenderer : public TControlRenderer {
public:
    // One style rule for the kvedit class makes the inner input fill the box and take its colours
    // and font size from the outer element.
    TLines Extra(TComponent*) const override {
        return {
            "<style>.kvedit .el-input__inner{height:100%;padding:0 4px;"
            "background-color:inherit;font-size:inherit;color:inherit}</style>"};
    }

    TLines Head(TComponent* c) const override {
        const TEdit& edit = As<TEdit>(c);
        std::string attributes = "class=\"kvedit\"";
        if (edit.ReadOnly)
            attributes += " readonly";
        // Any nonzero PasswordChar masks the input; the character itself is not sent to the page.
        if (edit.PasswordChar != 0)
            attributes += " type=\"password\"";
        return {TextInputTag(c, attributes)};
    }
    TLines Tail(TComponent*) const override { return {"</el-input>"}; }

    void Event(TComponent* c, const TEventMessage& message) const override {
        TEdit& edit = As<TEdit>(c);
        ApplyTextChange(edit, edit.Text, edit.OnChange, message);
    }

protected:
    // The sink receives lef, top, wid, hei, then txt, then vis, ena, col, fsz; a writer emits its
    // statements in that order.
    void Props(TComponent* c, TPropSink& out) const override {
        const TEdit& edit = As<TEdit>(c);
        BoxProps(edit, out);
        out.Text("txt", edit.Text);
        StateProps(edit, out);
    }
};

}  // namespace

KV_CONTROL_LIBRARY(TEditRenderer)
