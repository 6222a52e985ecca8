// kvtpanel.dll: a TPanel as a positioned div that holds its child controls, with its caption
// centred behind them; it posts clicks only when the panel has an OnClick handler.
#include "VclLibrary.h"

namespace {

using namespace kvvcl;

class TPanelRenderer : public TControlRenderer {
public:
    TLines Head(TComponent* c) const override {
        const TPanel& panel = As<TPanel>(c);
        const std::string n = FullName(c);
        const std::string caption = Member(n, "cap");
        // The border is drawn when either bevel is not bvNone; for example, BevelOuter bvNone with
        // BevelInner bvLowered still gives the 1px border.
        const bool bevelled = panel.BevelOuter != bvNone || panel.BevelInner != bvNone;
        // The expression given to BoxStyleAttr turns pointer events off while the "ena" member is
        // false, so a disabled panel takes no clicks.
        std::string tag = "<div " + ShowAttr(n) +
                          " style=\"position:absolute;overflow:hidden;box-sizing:border-box" +
                          (bevelled ? ";border:1px solid #DCDFE6" : "") +
                          (panel.OnClick ? ";cursor:pointer\" " : "\" ") +
                          BoxStyleAttr(n, "pointerEvents:" + Member(n, "ena") + "?'':'none'");
        if (panel.OnClick)
            tag += " " + HandlerAttr("@click", EventCall(c, "this." + caption, "onclick"));
        // The caption layer covers the whole panel but ignores pointer events, so clicks pass
        // through it to the panel.
        return {tag + ">",
                "<div style=\"position:absolute;left:0;top:0;right:0;bottom:0;display:flex;"
                "align-items:center;justify-content:center;pointer-events:none\">{{" +
                    caption + "}}</div>"};
    }
    // Only the outer div is closed here, because the caption layer is closed in Head; child
    // controls rendered in between sit inside the panel.
    TLines Tail(TComponent*) const override { return {"</div>"}; }

    // The message is not read; OnClick runs only while Reachable holds for the panel.
    void Event(TComponent* c, const TEventMessage&) const override {
        TPanel& panel = As<TPanel>(c);
        if (Reachable(panel))
            Notify(panel.OnClick, &panel);
    }

protected:
    void Props(TComponent* c, TPropSink& out) const override {
        const TPanel& panel = As<TPanel>(c);
        BoxProps(panel, out);
        out.Caption("cap", panel.Caption);
        StateProps(panel, out);
    }
};

}  // namespace

KV_CONTROL_LIBRARY(TPanelRenderer)
