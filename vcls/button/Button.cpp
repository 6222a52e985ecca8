// kvtbutton.dll: a TButton as an el-button that posts its clicks. Built a second time with
// KV_BUTTON_FLAT as kvtbutton__flat.dll, a button drawn without a border.
#include "VclLibrary.h"

namespace {

using namespace kvvcl;

#ifdef KV_BUTTON_FLAT
// The flat build only adds border-style:none; the absolute position and zero margin and padding
// are shared with the plain build.
constexpr std::string_view kStaticStyle = "position:absolute;margin:0;padding:0;border-style:none";
#else
constexpr std::string_view kStaticStyle = "position:absolute;margin:0;padding:0";
#endif

class TButtonRenderer : public TControlRenderer {
public:
    // The caption reaches the page only through its data member: it is shown as a {{...}}
    // interpolation and its member expression is passed to EventCall for the click, so no caption
    // text enters the HTML.
    TLines Head(TComponent* c) const override {
        const std::string n = FullName(c);
        const std::string caption = Member(n, "cap");
        return {"<el-button " + ShowAttr(n) + " " + DisabledAttr(n) + " style=\"" +
                std::string(kStaticStyle) + "\" " + BoxStyleAttr(n) + " " +
                HandlerAttr("@click", EventCall(c, "this." + caption, "onclick")) + ">{{" +
                caption + "}}"};
    }
    TLines Tail(TComponent*) const override { return {"</el-button>"}; }

    // The message itself is not read: a click counts only for an enabled, visible button.
    void Event(TComponent* c, const TEventMessage&) const override {
        TButton& button = As<TButton>(c);
        if (Reachable(button))
            Notify(button.OnClick, &button);
    }

protected:
    // The "cap" key names the member that Head binds, so the two must change together.
    void Props(TComponent* c, TPropSink& out) const override {
        const TButton& button = As<TButton>(c);
        BoxProps(button, out);
        out.Caption("cap", button.Caption);
        StateProps(button, out);
    }
};

}  // namespace

KV_CONTROL_LIBRARY(TButtonRenderer)
