// kvtcheckbox.dll: a TCheckBox as an el-checkbox bound to <name>__chk; a change posts the
// new state ("true" or "false") as a click.
#include "VclLibrary.h"

namespace {

using namespace kvvcl;

class TCheckBoxRenderer : public TControlRenderer {
public:
    TLines Extra(TComponent*) const override {
        return {"<style>.kvcheckbox .el-checkbox__label{font-size:inherit}</style>"};
    }

    TLines Head(TComponent* c) const override {
        const std::string n = FullName(c);
        const std::string checked = Member(n, "chk");
        return {"<el-checkbox class=\"kvcheckbox\" " + ShowAttr(n) + " " + DisabledAttr(n) +
                " v-model=\"" + checked +
                "\" style=\"position:absolute;margin:0;display:flex;align-items:center\" " +
                BoxStyleAttr(n) + " " +
                HandlerAttr("@change", EventCall(c, "this." + checked, "onclick")) + ">{{" +
                Member(n, "cap") + "}}"};
    }
    TLines Tail(TComponent*) const override { return {"</el-checkbox>"}; }

    // Like a click on the desktop: the state changes, then OnClick runs.
    void Event(TComponent* c, const TEventMessage& message) const override {
        TCheckBox& box = As<TCheckBox>(c);
        if (!Reachable(box) || !message.Value)
            return;
        if (*message.Value != "true" && *message.Value != "false")
            return;
        const bool checked = *message.Value == "true";
        if (checked == box.Checked)
            return;
        box.Checked = checked;
        Notify(box.OnClick, &box);
    }

protected:
    void Props(TComponent* c, TPropSink& out) const override {
        const TCheckBox& box = As<TCheckBox>(c);
        BoxProps(box, out);
        out.Caption("cap", box.Caption);
        out.Prop("chk", BoolText(box.Checked));
        StateProps(box, out);
    }
};

}  // namespace

KV_CONTROL_LIBRARY(TCheckBoxRenderer)
