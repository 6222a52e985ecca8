// kvtlabel.dll: a TLabel as a positioned div showing <name>__cap; it posts clicks only when
// the label has an OnClick handler, so that plain text costs the page nothing.
#include "VclLibrary.h"

namespace {

using namespace kvvcl;

class TLabelRenderer : public TControlRenderer {
public:
    TLines Head(TComponent* c) const override {
        const TLabel& label = As<TLabel>(c);
        const std::string n = FullName(c);
        const std::string caption = Member(n, "cap");
        std::string tag = "<div " + ShowAttr(n) + " style=\"position:absolute;overflow:hidden;" +
                          (label.WordWrap ? "white-space:normal" : "white-space:nowrap") +
                          (label.OnClick ? ";cursor:pointer\" " : "\" ") +
                          BoxStyleAttr(n, "color:" + Member(n, "ena") + "?'':'#C0C4CC'");
        if (label.OnClick)
            tag += " " + HandlerAttr("@click", EventCall(c, "this." + caption, "onclick"));
        return {tag + ">{{" + caption + "}}"};
    }
    TLines Tail(TComponent*) const override { return {"</div>"}; }

    void Event(TComponent* c, const TEventMessage&) const override {
        TLabel& label = As<TLabel>(c);
        if (Reachable(label))
            Notify(label.OnClick, &label);
    }

protected:
    void Props(TComponent* c, TPropSink& out) const override {
        const TLabel& label = As<TLabel>(c);
        BoxProps(label, out);
        out.Caption("cap", label.Caption);
        StateProps(label, label.Transparent ? "\"transparent\"" : ColorLiteral(label.Color), out);
    }
};

}  // namespace

KV_CONTROL_LIBRARY(TLabelRenderer)
