/*
 * Builds a form's whole HTML page in one call to kvFormToHtml. The page is written into text
 * lists: the body (head, loading overlay, includes, style markers, app element), extras that land
 * inside the style section, and the data, mounted and methods parts of the Vue instance's script.
 * Each list is opened first. The form's controls, then its main menus and timers, append their
 * lines between those openings and the closings, which run after the last of them. Assemble then
 * joins the lists in page order.
 */
#include "kvPage.h"

#include "json/JsonValue.h"
#include "kvControlTree.h"
#include "kvHelpers.h"
#include "kvPageLists.h"
#include "kvPageScript.h"
#include "kvPropBag.h"
#include "kvVars.h"

namespace {

// Room for the fixed text of each list and the lines of a few dozen controls, so that a
// page is built without the lists growing.
constexpr size_t kBodyReserve = 8 * 1024;
constexpr size_t kDataReserve = 8 * 1024;
constexpr size_t kMountedReserve = 8 * 1024;
constexpr size_t kMethodsReserve = 8 * 1024;

// Named strings for kvIfThen, which returns one of its two arguments by reference.
const std::string kEmpty;
const std::string kOverlayHidden = "display:none;";
const std::string kScrollsVertically = "overflow-x:hidden;overflow-y:auto;";
const std::string kNoScrolling = "overflow:hidden;";

void AddBodyLine(const TCustomForm& form, TKVTextList& body) {
    // A form with a transparent colour uses that colour as the page background instead of its own
    // Color.
    const TColor pageColor = form.TransparentColor ? form.TransparentColorValue : form.Color;
    body.Add("<body style=\"top:0px;background-color:" + kvColorToHtml(pageColor) + "\">");
}

// The full-window loading overlay; the page hides it after the first "onmouseup" answer.
void AddOverlay(const TCustomForm& form, TKVTextList& body) {
    const std::string color =
        form.TransparentColor ? kvColorToHtml(form.TransparentColorValue) : "#fff";
    // The overlay starts hidden when the form is a dock site or has no OnMouseUp handler.
    const bool hidden = form.DockSite || !form.OnMouseUp;
    body.Add("<style type=\"text/css\">");
    body.Add(
        ".loading-container{width:50px;height:50px;animation:loading-animation 1s infinite "
        "linear;display:inline-block;border:3px solid #f3f3f3;border-top:3px solid "
        "#87CEEB;border-radius:50%}@keyframes "
        "loading-animation{0%{transform:rotate(0deg)}100%{transform:rotate(360deg)}}");
    body.Add("</style>");
    body.Add("<div id=\"_loading\" style=\"background-color:" + color +
             ";z-index:990;display: flex;justify-content: "
             "center;left:0;top:0;height:100%;width:100%;position:absolute;" +
             kvIfThen(hidden, kOverlayHidden, kEmpty) + "\">");
    body.Add("<div class=\"loading-container\" style=\"position:absolute;top:100px;\">");
    body.Add("</div>");
    body.Add("</div>");
}

// The property bag's "head" texts, in order. Anything but an array of texts fails the page.
void AddHeadItems(const kvjson::Value& bag, TKVTextList& body) {
    // A missing or null "head" adds nothing. For {"head":["<meta>",5]}, the first text is added
    // and then the 5 throws, failing the whole page.
    const kvjson::Value* head = bag.find("head");
    if (head == nullptr || head->isNull())
        return;
    if (!head->isArray())
        throw kvjson::JsonError("head property is not an array of texts");
    for (const kvjson::Value& item : head->items()) {
        if (!item.isString())
            throw kvjson::JsonError("head property is not an array of texts");
        body.Add(item.str());
    }
}

// Opens the app element. Its width and height, and with a transparent colour also its top, are
// bound to the form's data members by name: for a form named Form1 the binding is
// "{width:Form1__wid,height:Form1__hei}", with the name in its own case.
void AddAppElement(const TCustomForm& form, TKVTextList& body) {
    const std::string& name = form.Name;
    std::string line = "<div id=\"app\" style=\"position:absolute;";
    line += kvIfThen(form.VertScrollBar.Visible, kScrollsVertically, kNoScrolling);
    line += form.TransparentColor ? "left:0;" : "left:0;top:0;";
    line += "right:0;bottom:0;margin: 0 auto;background-color:" + kvColorToHtml(form.Color);
    line += "\" :style=\"{";
    if (form.TransparentColor)
        line += "top:" + name + "__top,";
    line += "width:" + name + "__wid,height:" + name + "__hei}\" >";
    body.Add(line);
    body.Add(
        "<div id=\"__kvloading\" "
        "style=\"border-radius:10px;overflow:hidden;position:absolute;width:100px;height:100px;"
        "top:50%;left:50%;transform: translate(-50%,-50%);z-index:9;pointer-events:none;\" "
        "v-loading=\"kvloading\" :element-loading-text=\"kvloading__cap\"></div>");
    body.Add("<iframe id=\"id_iframe\" name=\"upload_iframe\" style=\"display:none;\"></iframe>");
    body.Add(
        "<input id=\"korvo__inp\" type=\"FILE\" name=\"file\" :accept=\"kv_upload__acc\" "
        "style=\"display:none;cursor:pointer;\" @change=kvInputSubmit(clientid,kv_upload__dir) "
        "></input>");
}

void AddInputDialog(TKVTextList& data) {
    data.Add("<el-dialog :title=\"input_query_caption\" :visible.sync=\"input_query_visible\" >");
    data.Add("<el-form style=\"width:90%;padding-left:5%;\">");
    data.Add("<el-form-item :label=\"input_query_inputname\" >");
    data.Add(
        "<el-input v-model=\"input_query_inputdefault\" style=\"border:solid 1px "
        "#DCDFE6;border-radius: 2px;\" autocomplete=\"off\"></el-input>");
    data.Add("</el-form-item>");
    data.Add("</el-form>");
    data.Add("<div slot=\"footer\" class=\"dialog-footer\">");
    data.Add(
        "<el-button style=\"width:70px;\" "
        "@click=\"input_query_visible=false\">{{input_query_cancelcaption}}</el-button>");
    data.Add(
        "<el-button style=\"width:70px;\" type=\"primary\" "
        "@click=\"processinputquery\">{{input_query_okcaption}}</el-button>");
    data.Add("</div>");
    data.Add("</el-dialog>");
}

// The input dialog closes the app element; then the script and the data function's opening
// with the form's size members.
void AddDataOpening(TCustomForm& form, TKVTextList& data) {
    AddInputDialog(data);
    // Closes the app div that AddAppElement opened, so the dialog is the element's last child.
    data.Add("</div><!--[app_end]-->");
    data.Add("<script>");
    kvAddPrototypeFunctions(data);
    data.Add("new Vue(");
    data.Add("{");
    data.Add("el: '#app',");
    data.Add("/*[data_start]*/data: function () {");
    data.Add("return {");
    data.Add("image_preview_list:[],");
    // A non-empty "height" property replaces the form's Height: "100" gives "100px"; without the
    // property, a Height of 300 gives "300px".
    std::string height = kvGetProp(&form, "height");
    if (height.empty())
        height = std::to_string(form.Height);
    // Top and width become quoted pixel texts, for example a Top of 20 gives "20px".
    data.Add(form.Name + "__top:\"" + std::to_string(form.Top) + "px\",");
    data.Add(form.Name + "__wid:\"" + std::to_string(form.Width) + "px\",");
    // The application's "height" is text: a literal, so that it cannot break the script.
    data.Add(form.Name + "__hei:" + kvjson::quoteForScript(height + "px") + ",");
}

void AddDataClosing(const TCustomForm& form, TKVTextList& data) {
    // Named form1__top whatever the form's name: page code written for Form1 reads it.
    data.Add("form1__top:\"" + std::to_string(form.Top) + "\",");
    // Built once, on the first call, and reused afterwards. The last member has no trailing comma;
    // the two closing lines end the returned object and the data function.
    static const std::string fixedMembers = [] {
        TKVTextList list;
        for (const char* item : {
                 "input_query_visible:false,",
                 "input_query_caption:\"Input Query\",",
                 "input_query_inputname:\"new\",",
                 "input_query_cancelcaption:\"Cancel\",",
                 "input_query_okcaption:\"OK\",",
                 "input_query_inputdefault:\"\",",
                 "input_query_method:\"processinputquery\",",
                 "input_query_handle:0,",
                 "kv_upload__acc:'',",
                 "kv_upload__dir:'',",
                 "clientid:[!handle!],",
                 "kv_upload__formhandle:0,",
                 "kvloading:false,",
                 "kvloading__cap:\"loading ...\",",
                 "shuntflag:[!shuntflag!]",
                 "}",
                 "},/*[data_end]*/",
             }) {
            list.Add(item);
        }
        return list.Text();
    }();
    data.AddFinished(fixedMembers);
}

// The form's own main menus and timers; other owned components add nothing.
void RenderFormComponents(TCustomForm& form, TKVPageLists& lists) {
    const int count = form.ComponentCount();
    for (int i = 0; i < count; ++i) {
        TComponent* component = form.Components(i);
        const std::string className = component->ClassName();
        // Classes are matched by exact name, so a component whose ClassName differs, even if
        // derived from these classes, adds nothing.
        if (className == "TMainMenu") {
            kvComponentToHtml(component, lists);
        } else if (className == "TTimer") {
            auto* timer = dynamic_cast<TTimer*>(component);
            if (timer == nullptr)
                continue;
            // Only a timer that runs in the page adds mounted code, but every timer is marked with
            // the result.
            const bool runs = kvTimerRunsInPage(*timer);
            if (runs)
                kvAddFormTimer(lists.Mounted, *timer);
            kvMarkTimer(*timer, runs);
        }
    }
}

// Ends the methods object, adds the beforeDestroy part, then closes the Vue call, the script, the
// body and the document. As the last list, it ends the page.
void CloseMethods(TKVTextList& methods) {
    kvAddLastMethods(methods);
    methods.Add("},/*[methods_end]*/");
    kvAddBeforeDestroy(methods);
    methods.Add("});");
    methods.Add("</script>");
    methods.Add("</body>");
    methods.Add("</html>");
}

// The body up to the style section, the extras, the rest of the body, then data, mounted
// code and methods.
std::string Assemble(const TKVPageLists& lists, size_t extrasAt) {
    // Body.Text() is split at extrasAt, so the extras land between the style_start and style_end
    // lines. The reserve sums every part, so the page string is allocated once.
    const std::string& body = lists.Body.Text();
    const std::string extras = lists.Extras.Text();
    std::string page;
    page.reserve(body.size() + extras.size() + lists.Data.Size() + lists.Mounted.Size() +
                 lists.Methods.Size());
    page.append(body, 0, extrasAt);
    page.append(extras);
    page.append(body, extrasAt);
    page.append(lists.Data.Text());
    page.append(lists.Mounted.Text());
    page.append(lists.Methods.Text());
    return page;
}

}  // namespace

// The hint JSON is read before the body, because AddHeadItems needs it. extrasAt is taken after
// the style_start line and before style_end. The openings of data, methods and mounted come before
// the controls, because kvControlToHtml appends to those lists. If any step throws, `page` is left
// as it was, since it is assigned only at the end.
void kvFormToHtml(TCustomForm* form, std::string& page) {
    TKVPageLists lists;
    lists.Body.Reserve(kBodyReserve);
    lists.Data.Reserve(kDataReserve);
    lists.Mounted.Reserve(kMountedReserve);
    lists.Methods.Reserve(kMethodsReserve);

    TKVTextList& body = lists.Body;
    body.Add(gsHtmlHead);
    kvjson::Value bag;
    kvGetHintJson(form, bag);
    AddBodyLine(*form, body);
    AddOverlay(*form, body);
    body.Add(gsHtmlIncludes);
    AddHeadItems(bag, body);
    body.Add("<!--[style_start]-->");
    // Size() serves as a byte offset into Body.Text() in Assemble.
    const size_t extrasAt = body.Size();
    body.Add("<!--[style_end]-->");
    body.Add("<!--[app_start]-->");
    AddAppElement(*form, body);

    AddDataOpening(*form, lists.Data);
    lists.Methods.Add("/*[methods_start]*/methods: {");
    kvAddFirstMethods(lists.Methods, *form);
    lists.Mounted.Add("/*[mounted_start]*/mounted() {");
    kvAddMountedOpening(lists.Mounted, *form);

    const int controlCount = form->ControlCount();
    for (int i = 0; i < controlCount; ++i)
        kvControlToHtml(form->Controls(i), lists);
    RenderFormComponents(*form, lists);

    AddDataClosing(*form, lists.Data);
    kvAddMountedClosing(lists.Mounted, *form);
    lists.Mounted.Add("},/*[mounted_end]*/");
    CloseMethods(lists.Methods);

    page = Assemble(lists, extrasAt);
}
