// kvtmemo.dll: a TMemo as a textarea el-input bound to <name>__txt; a change posts the new
// text, lines separated by "\n" as in TMemo::Text.
#include "VclLibrary.h"
#include "VclTextInput.h"

namespace {

using namespace kvvcl;

class TMemoRenderer : public TControlRenderer {
public:
    // The rule applies only to memo textareas, through the kvmemo class that Head sets: they fill
    // the box's height, keep a small padding, lose the resize grip and take the box's background,
    // font size and colour.
    TLines Extra(TComponent*) const override {
        return {
            "<style>.kvmemo .el-textarea__inner{height:100%;padding:2px 4px;resize:none;"
            "background-color:inherit;font-size:inherit;color:inherit}</style>"};
    }

    // Only ReadOnly and WordWrap change the markup; a read-only memo with WordWrap off gets both
    // readonly and wrap="off" after the fixed textarea attributes.
    TLines Head(TComponent* c) const override {
        const TMemo& memo = As<TMemo>(c);
        std::string attributes = "type=\"textarea\" resize=\"none\" class=\"kvmemo\"";
        if (memo.ReadOnly)
            attributes += " readonly";
        if (!memo.WordWrap)
            attributes += " wrap=\"off\"";
        return {TextInputTag(c, attributes)};
    }
    TLines Tail(TComponent*) const override { return {"</el-input>"}; }

    void Event(TComponent* c, const TEventMessage& message) const override {
        TMemo& memo = As<TMemo>(c);
        ApplyTextChange(memo, memo.Text, memo.OnChange, message);
    }

protected:
    // The text is sent as the "txt" member, the one the textarea is bound to, between the box
    // members and the state members.
    void Props(TComponent* c, TPropSink& out) const override {
        const TMemo& memo = As<TMemo>(c);
        BoxProps(memo, out);
        out.Text("txt", memo.Text);
        StateProps(memo, out);
    }
};

}  // namespace

KV_CONTROL_LIBRARY(TMemoRenderer)
