/*
 * Produces the script pieces of a page and appends them to the lists of a page under construction.
 * Fixed pieces are joined once into finished text held in function-local statics; pieces that
 * depend on the form (its Name, its hooks, its timers) are built on each call. The mounted pieces
 * need an order: kvAddMountedOpening declares me, which the onmouseup piece, the listeners, the
 * heartbeat and the timer intervals all refer to, so it must come before kvAddMountedClosing and
 * the timer functions. The form's OnMouseUp, OnMouseDown, OnHelp and AlphaBlend are only tested as
 * switches for which pieces appear. kvTimerRunsInPage and kvMarkTimer keep a timer emitted on
 * later renderings once the page has taken it over.
 */
#include "kvPageScript.h"

#include <initializer_list>
#include <string_view>

#include "json/JsonValue.h"
#include "kvHelpers.h"
#include "kvVars.h"

namespace {

using Items = std::initializer_list<std::string_view>;

// Used when the settings document has no "disconnect" member or holds null there; see
// kvDisconnectText.
const std::string kDefaultDisconnect = "Network is disconnected!";

// Fixed pieces are joined into page form once and appended as one block on every page.
std::string Finished(Items items) {
    // Each item goes through TKVTextList::Add, so it is trimmed at its ends and closed with CR LF,
    // while CRs inside an item, as in the multi-line method bodies, stay with their indentation.
    TKVTextList list;
    for (std::string_view item : items)
        list.Add(item);
    return list.Text();
}

// --- prototype functions ---------------------------------------------------------------------

const std::string& PrototypeFunctions() {
    // Built on the first call and reused for every later page; kvAddPrototypeFunctions appends it
    // with AddFinished because it is already in page form.
    static const std::string block = Finished({
        // kvsetcookie: expiredays counts hours, shifted by eight for the server's time zone.
        "Vue.prototype.kvsetcookie = function (c_name, value, expiredays) {",
        "if ( expiredays > 0 ) {",
        "var exdate = new Date();",
        "exdate.setTime(exdate.getTime() + (expiredays+8)*60*60*1000);",
        "document.cookie = c_name + \"=\" + escape(value) + ((expiredays == null) ? \"\" : "
        "\";expires=\" + exdate.toGMTString());",
        "}else{",
        "document.cookie = c_name + \"=\" + escape(value)+\";\" ;",
        "}",
        "},",
        // kvsetcookiepro
        "Vue.prototype.kvsetcookiepro = function (c_name, value, expiredays,path,domain) {",
        "if ( expiredays > 0 ) {",
        "var exdate = new Date();",
        "exdate.setTime(exdate.getTime() + (expiredays+8)*60*60*1000);",
        "document.cookie = c_name + \"=\" + escape(value) + ((expiredays == null) ? \"\" : "
        "\";expires=\" + exdate.toGMTString())+\";path=\"+path+\";domain=\"+domain",
        "}else{",
        "document.cookie = c_name + \"=\" + escape(value) +\";path=\"+path+\";domain=\"+domain",
        "}",
        "},",
        // kvgetcookie
        "Vue.prototype.kvgetcookie = function (name) {",
        "var arr,reg=new RegExp(\"(^| )\"+name+\"=([^;]*)(;|$)\");",
        "if(arr=document.cookie.match(reg))",
        "return unescape(arr[2]);",
        "else",
        "return '';",
        "},",
        // procResp: applies one answer of the server by its kind; anything else does nothing.
        "Vue.prototype.procResp = function (data){",
        "if (data === null || data === undefined) {",
        "return;",
        "}",
        "if (data.m === \"update\") {",
        "eval(String(data.o));",
        "} else if (data.m === \"html\") {",
        "document.body.innerHTML = \"\";",
        "document.write(String(data.o));",
        "document.close();",
        "} else if (data.m === \"recreate\") {",
        "let end = setInterval(function () { }, 10000);",
        "for (let i = 1; i <= end; i++) {",
        "clearInterval(i);",
        "}",
        "document.body.innerHTML = \"\";",
        "document.write(String(data.o));",
        "document.close();",
        "} else if (data.m === \"showform\") {",
        "document.open();",
        "document.write(String(data.o));",
        "} else if (data.m === \"wx_getuserprofile\") {",
        "wx.getUserProfile({desc: \"获取你的昵称、头像、地区及性别\", "
        "success: function (res) {console.log(\"kv_success\");}, "
        "fail: function (res) {console.log(\"kv_false\");}});",
        "}",
        "}",
    });
    return block;
}

// --- methods, first part ---------------------------------------------------------------------

const std::string& FixedFirstMethods() {
    // Only the kvInputChange item carries inner CRs, so it is a single item whose inner lines keep
    // their indentation.
    static const std::string block = Finished({
        "ToWebsite (e,n) {",
        "if (n==\"\"){",
        "window.location.href = e",
        "}else{",
        "var aTag = document.createElement('a');",
        "aTag.setAttribute('href', e);",
        "aTag.setAttribute('target', n);",
        "aTag.click();",
        "};",
        "},",
        "kvInputClick (e) {",
        "document.getElementById(e).click();",
        "},",
        "kvInputChange (fid,e) {\r"
        "    var files = document.getElementById(e + \"__inp\").files;\r"
        "    for (var i = 0; i < files.length; i++) {\r"
        "        console.log(files[i].name);\r"
        "        axios.post('/korvo/post','{\"m\":\"event\",\"i\":\"' + fid + '\",\"c\":\"' + e + "
        "'\",\"e\":\"getfilename\",\"v\":\"' + escape(files[i].name) + '\"}');\r"
        "    }\r"
        "},",
        "filterHandler(value, row, column) {",
        "const property = column['property'];",
        "return row[property] === value;",
        "},",
    });
    return block;
}

// The upload's start and end events name the form as written at render time.
std::string InputSubmit(const std::string& formName) {
    // The fragment stops just before the event name, which is appended next; with formName "Form1"
    // the posted body reads
    // {"m":"event","i":"<fid>","c":"Form1","e":"onstartdock","v":"__start__"}.
    const std::string event =
        "axios.post('/korvo/post','{\"m\":\"event\",\"i\":\"' + fid + '\",\"c\":\"" + formName +
        "\",\"e\":";
    std::string item;
    // Only a capacity hint for the roughly one-kilobyte item; the text is the same without it.
    item.reserve(1200);
    // A positive kv_upload__formhandle replaces the passed fid for this call and is reset to 0, so
    // a later call uses its own fid again. The clientid and shuntflag headers stay as
    // placeholders.
    item +=
        "kvInputSubmit (fid,destdir) {\r"
        "    let me=this;\r"
        "    if (me.kv_upload__formhandle > 0) {\r"
        "        fid = me.kv_upload__formhandle;\r"
        "        me.kv_upload__formhandle = 0;\r"
        "    }\r"
        "    let inp = document.getElementById(\"korvo__inp\");\r"
        "    for (let i = 0; i < inp.files.length; i++) {\r"
        "        let formData = new FormData();\r"
        "        formData.append(\"file\", inp.files[i]);\r"
        "        let config = {headers:{\"Content-Type\":\"multipart/form-data\","
        "\"clientid\":\"[!handle!]\",\"destdir\":destdir,\"shuntflag\":[!shuntflag!]}};\r"
        "        ";
    // For each selected file the start event is posted and the upload is sent without waiting for
    // its answer; the end event follows only the upload's answer, after which the file input is
    // cleared.
    item += event;
    item +=
        "\"onstartdock\",\"v\":\"__start__\"}',config)\r"
        "            .then(resp =>{me.procResp(resp.data);});\r"
        "        axios.post('/upload',formData,config)\r"
        "            .then(resp =>{\r"
        "                ";
    item += event;
    item +=
        "\"onenddock\",\"v\":\"__success__\"}',config)\r"
        "                    .then(resp =>{me.procResp(resp.data);});\r"
        "                inp.value = null;\r"
        "            });\r"
        "    }\r"
        "},";
    // The item is not in page form; kvAddFirstMethods appends it through Add, which trims only its
    // ends.
    return item;
}

const std::string& BeforeUnloadHandler() {
    // Posts the page's handle as an "onbeforeunload" message when the window is about to unload.
    static const std::string block = Finished({
        "beforeunloadHandler (e) {",
        "e = e || window.event",
        "if (e) {",
        "axios.post('/korvo/post','{\"m\":\"onbeforeunload\",\"i\":[!handle!]}',"
        "{headers:{shuntflag:[!shuntflag!]}})",
        "}",
        "},",
    });
    return block;
}

// --- mounted pieces --------------------------------------------------------------------------

constexpr std::string_view kMountedPost =
    "axios.post('/korvo/post','{\"m\":\"mounted\",\"i\":[!handle!]}',"
    "{headers:{shuntflag:[!shuntflag!]}}).then(resp =>{me.procResp(resp.data)});";

// The page's first message. Its answer is applied here, outside the Vue instance, so the
// statements' "this." is turned into "me." by a plain text replacement.
std::string OnMouseUpPiece(bool postMounted) {
    std::string item;
    item.reserve(1800);
    // The body carries the client's OS code, canvas id, URL, user agent and the document, body,
    // window and screen sizes, built by string concatenation in the browser.
    item +=
        "axios.post('/korvo/post','{\"m\":\"onmouseup\",\"i\":[!handle!],\"os\":' + getOs() + "
        "',\"canvasid\":\"' + getCanvasId() + '\",\"fullurl\":\"' + window.location.href + "
        "'\",\"ua\":\"' + navigator.userAgent + "
        "'\",\"clientwidth\":' + document.documentElement.clientWidth + "
        "',\"clientheight\":' + document.documentElement.clientHeight + "
        "',\"bodywidth\":' + document.body.clientWidth + "
        "',\"bodyheight\":' + document.body.clientHeight + "
        "',\"innerwidth\":' + window.innerWidth + ',\"innerheight\":' + window.innerHeight + "
        "',\"screenwidth\":' + window.screen.width + ',\"screenheight\":' + window.screen.height + "
        "',\"availwidth\":' + window.screen.availWidth + "
        "',\"availheight\":' + window.screen.availHeight + "
        "',\"devicepixelratio\":' + window.devicePixelRatio + "
        "',\"orientation\":\"' + window.orientation + '\"}',{headers:{shuntflag:[!shuntflag!]}})\r"
        "    .then(resp =>{\r"
        "        if (resp.data.m === \"update\") {\r"
        "            eval(String(resp.data.o).split(\"this.\").join(\"me.\"));\r"
        "            setTimeout(function() {\r"
        "                document.getElementById(\"_loading\").style.display = \"none\";\r";
    // With OnMouseDown also set, the "mounted" post is sent inside this timeout, after the
    // "update" answer is applied and the loading cover hidden. Example: both hooks set gives one
    // post here and none at the end of mounted; only OnMouseDown set gives the post from
    // kvAddMountedClosing instead.
    if (postMounted) {
        item += "                ";
        item += kMountedPost;
        // The CR ends this inner line; the next text closes the timeout.
        item += '\r';
    }
    // A "recreate" answer replaces the document and any other kind only logs; a failed request
    // still hides the "_loading" element so the page is not left covered.
    item +=
        "            }, 0);\r"
        "        } else if (resp.data.m === \"recreate\") {\r"
        "            document.write(resp.data.o);\r"
        "        } else {\r"
        "            console.log(\"resp.data error!\");\r"
        "        }\r"
        "    })\r"
        "    .catch((error) =>{\r"
        "        console.log(\"!!! onmouseup error\"); \r"
        "        document.getElementById(\"_loading\").style.display = \"none\";\r"
        "    });";
    return item;
}

// Vue binds each method to the instance once, so this.beforeunloadHandler is the same
// function object here and in beforeDestroy, which removes it.
constexpr std::string_view kBeforeUnloadListener =
    "window.addEventListener('beforeunload', this.beforeunloadHandler);";

const std::string& ScrollListener() {
    // Added only when the form has OnHelp. The offset is the first of documentElement.scrollTop
    // and body.scrollTop that is not zero, else pageYOffset, and is posted as "_scroll".
    static const std::string block = Finished({
        "window.addEventListener('scroll', function() {",
        "let top = document.documentElement.scrollTop || document.body.scrollTop || "
        "window.pageYOffset;",
        "axios.post('/korvo/post','{\"m\":\"event\",\"i\":[!handle!],\"c\":\"_scroll\",\"v\":\"' + "
        "top + '\"}')",
        ".then(resp =>{me.procResp(resp.data)});",
        "});",
    });
    return block;
}

// A burst of resize events posts once, 100 ms after the last of them.
const std::string& ResizeListener() {
    // Added only when the form has OnMouseUp. In a window listener this is the window, so
    // resizeFlag, the pending timeout's id, survives between events on window. The "_screen" post
    // sends the onmouseup measurements, with the screen size under width and height.
    static const std::string block = Finished({
        "window.addEventListener(",
        "\"resize\" ,",
        "function() {",
        "var target = this;",
        "if (target.resizeFlag){",
        "clearTimeout(target.resizeFlag);",
        "}",
        "target.resizeFlag = setTimeout(function() {",
        "var os = function (){\r"
        "    var ua = navigator.userAgent,\r"
        "    isWindowsPhone = /(?:Windows Phone)/.test(ua),\r"
        "    isSymbian = /(?:SymbianOS)/.test(ua) || isWindowsPhone,\r"
        "    isAndroid = /(?:Android)/.test(ua),\r"
        "    isFireFox = /(?:Firefox)/.test(ua),\r"
        "    isChrome = /(?:Chrome|CriOS)/.test(ua),\r"
        "    isTablet = /(?:iPad|PlayBook)/.test(ua) || (isAndroid && !/(?:Mobile)/.test(ua)) || "
        "(isFireFox && /(?:Tablet)/.test(ua)),\r"
        "    isPhone = /(?:iPhone)/.test(ua) && !isTablet,\r"
        "    isPc = !isPhone && !isAndroid && !isSymbian;\r"
        "    if (isPc) return 1;\r"
        "    if (isAndroid) return 2;\r"
        "    if (isPhone) return 3;\r"
        "    if (isTablet) return 4;\r"
        "    return 0;\r"
        "};",
        "axios.post('/korvo/post','{\"m\":\"event\",\"i\":[!handle!],\"c\":\"_screen\",\"os\":' + "
        "getOs() + ',\"canvasid\":\"' + getCanvasId() + '\",\"fullurl\":\"' + "
        "window.location.href + '\",\"ua\":\"' + navigator.userAgent + "
        "'\",\"orientation\":\"' + window.orientation + "
        "'\",\"clientwidth\":' + document.documentElement.clientWidth + "
        "',\"clientheight\":' + document.documentElement.clientHeight + "
        "',\"innerwidth\":' + window.innerWidth + ',\"innerheight\":' + window.innerHeight + "
        "',\"availwidth\":' + window.screen.availWidth + "
        "',\"availheight\":' + window.screen.availHeight + "
        "',\"bodywidth\":' + document.body.clientWidth + "
        "',\"bodyheight\":' + document.body.clientHeight + "
        "',\"devicepixelratio\":' + window.devicePixelRatio + "
        "',\"width\":' + window.screen.width + ',\"height\":' + window.screen.height + "
        "'}',{headers:{shuntflag:[!shuntflag!]}})",
        ".then(resp =>{me.procResp(resp.data)});",
        "target.resizeFlag = null;",
        "}, 100);",
        "},",
        "false",
        ");",
    });
    return block;
}

// The first failed heartbeat shows the configured text once and stops the heartbeat.
void AddHeartbeat(TKVTextList& mounted, const std::string& formName) {
    // The interval variable is named from the form, e.g. "Form1hearttimer" for Form1, so the catch
    // handler clears exactly this interval.
    const std::string timer = formName + "hearttimer";
    mounted.Add("let " + timer + " = window.setInterval(function() {");
    // Each beat posts the page's handle; the period set below is 300000 ms, five minutes.
    mounted.Add(
        "axios.post('/korvo/post','{\"m\":\"heart\",\"i\":[!handle!]}',"
        "{headers:{shuntflag:[!shuntflag!]}})");
    mounted.Add(".then(resp =>{me.procResp(resp.data)})");
    // kvnotify, from LastMethods, shows a warning with duration 0 and no close button, so the
    // notice stays. The text goes through kvjson::quoteForScript before it is placed in the call.
    mounted.Add(".catch((error) =>{me.kvnotify(\"Info\"," +
                kvjson::quoteForScript(kvDisconnectText()) + ");clearInterval(" + timer + ");});");
    mounted.Add("}, 300000);");
}

// The variable does not exist before the page's first mount; as a window property it can be
// tested without a reference error, and the interval statement (a plain assignment in the
// page's non-strict script) sets that same property.
std::string TimerGuard(const std::string& var) {
    // For "timer1__tmr" this gives: if (typeof window.timer1__tmr !== 'undefined' &&
    // window.timer1__tmr !== null) {clearInterval(window.timer1__tmr); window.timer1__tmr =
    // null;}. Placed before the assignment, it stops an interval left by an earlier mount so a
    // re-rendered page does not run two.
    const std::string w = "window." + var;
    return "if (typeof " + w + " !== 'undefined' && " + w + " !== null) {clearInterval(" + w +
           "); " + w + " = null;}";
}

// --- methods, second part and teardown -------------------------------------------------------

const std::string& LastMethods() {
    // These methods use this.procResp rather than me, since Vue binds methods to the instance.
    // kvevent evaluates compvalue as a script expression, escapes the result, then escapes the
    // whole JSON text again; it stops propagation only when val is an object with stopPropagation,
    // so a plain value also works.
    static const std::string block = Finished({
        "kvnotify(caption,text) {this.$notify.warning({ title: caption, message: text, "
        "duration: 0,showClose: false });},",
        "kvexecute(code) {",
        "eval(code);",
        "},",
        "kvalert(code) {",
        "alert(code);",
        "},",
        // The message names the page by its clientid: the method gets no handle of its own.
        "kvwechat(wxtype,wxvalue) {",
        "var jo={};",
        "jo.m=\"wechat\";",
        "jo.i=this.clientid;",
        "jo.v=escape(wxvalue);",
        "jo.e=wxtype;",
        "axios.post('/korvo/post',escape(JSON.stringify(jo)),{headers:{shuntflag:[!shuntflag!]}})",
        ".then(resp =>{this.procResp(resp.data)});",
        "},",
        "kvevent(val,compname,compvalue,compevent,handle) {",
        "var jo={};",
        "jo.m=\"event\";",
        "jo.i=handle;",
        "jo.c=compname;",
        "jo.v=escape(eval(compvalue))",
        "jo.e=compevent;",
        "axios.post('/korvo/post',escape(JSON.stringify(jo)),{headers:{shuntflag:[!shuntflag!]}})",
        ".then(resp =>{this.procResp(resp.data)});",
        "if (val !== null && val !== undefined && val !== '' && typeof val === 'object' && "
        "val.stopPropagation !== undefined){val.stopPropagation();};",
        "},",
        "processinputquery(val) {",
        "this.input_query_visible = false;",
        "axios.post('/korvo/post','{\"m\":\"interaction\",\"i\":' + this.input_query_handle + "
        "',\"s\":\"inputquery\",\"t\":\"' + this.input_query_method + '\",\"v\":\"' + "
        "escape(this.input_query_inputdefault) + '\"}',{headers:{shuntflag:[!shuntflag!]}})",
        ".then(resp =>{this.procResp(resp.data)});",
        "},",
    });
    return block;
}

// Stops every interval of the page: a dummy interval gives the highest id in use.
const std::string& BeforeDestroy() {
    // Example: if the dummy interval gets id 7, ids 1 through 7 are cleared, the dummy included.
    static const std::string block = Finished({
        "beforeDestroy() {",
        "let end = setInterval(function () { }, 10000);",
        "for (let i = 1; i <= end; i++) {",
        "clearInterval(i);",
        "}",
        "window.removeEventListener('beforeunload', this.beforeunloadHandler);",
        "}",
    });
    return block;
}

}  // namespace

void kvAddPrototypeFunctions(TKVTextList& data) {
    // Appended as it is, since the block is already in page form.
    data.AddFinished(PrototypeFunctions());
}

void kvAddFirstMethods(TKVTextList& methods, const TCustomForm& form) {
    // The order is fixed: the shared block, then kvInputSubmit naming this form, then
    // beforeunloadHandler; only the middle item needs Add, the others are already finished text.
    methods.AddFinished(FixedFirstMethods());
    methods.Add(InputSubmit(form.Name));
    methods.AddFinished(BeforeUnloadHandler());
}

void kvAddMountedOpening(TKVTextList& mounted, const TCustomForm& form) {
    // Comes first because the pieces added after it (onmouseup answer, scroll and resize
    // listeners, heartbeat, timer intervals) all refer to me.
    mounted.Add("let me=this;");
    // OnMouseUp only selects whether the piece is emitted; OnMouseDown decides whether it also
    // carries the mounted post.
    if (form.OnMouseUp)
        mounted.Add(OnMouseUpPiece(static_cast<bool>(form.OnMouseDown)));
    mounted.Add(kBeforeUnloadListener);
    // The HelpFile text, when not empty, becomes one mounted item as it stands, trimmed at its
    // ends.
    if (!form.HelpFile.empty())
        mounted.Add(form.HelpFile);
}

void kvAddMountedClosing(TKVTextList& mounted, const TCustomForm& form) {
    if (form.OnHelp)
        mounted.AddFinished(ScrollListener());
    if (form.OnMouseUp)
        mounted.AddFinished(ResizeListener());
    // The heartbeat is emitted only when AlphaBlend is false.
    if (!form.AlphaBlend)
        AddHeartbeat(mounted, form.Name);
    // With the resize hook the "mounted" post waits for the first "onmouseup" answer.
    if (form.OnMouseDown && !form.OnMouseUp)
        mounted.Add(kMountedPost);
}

void kvAddLastMethods(TKVTextList& methods) {
    methods.AddFinished(LastMethods());
}

void kvAddBeforeDestroy(TKVTextList& methods) {
    methods.AddFinished(BeforeDestroy());
}

// Example: an enabled timer runs in the page on the first rendering; kvMarkTimer then disables it
// and sets DesignInfo to 1, so on the next rendering it still counts as running here though
// disabled.
bool kvTimerRunsInPage(const TTimer& timer) {
    return timer.Enabled() || timer.DesignInfo == 1;
}

void kvMarkTimer(TTimer& timer, bool runsInPage) {
    if (runsInPage) {
        timer.SetEnabled(false);
        timer.DesignInfo = 1;
    } else {
        // A timer not running in the page loses any earlier mark, so later renderings skip it
        // unless it is enabled again.
        timer.DesignInfo = 0;
    }
}

void kvAddFormTimer(TKVTextList& mounted, const TTimer& timer) {
    // Only the variable name is lowercased: a timer named "Timer1" gets window variable
    // timer1__tmr while the post still carries "c":"Timer1". Interval() is used directly as the
    // setInterval period in milliseconds.
    const std::string var = LowerCase(timer.Name) + "__tmr";
    mounted.Add(TimerGuard(var));
    mounted.Add(var + " = window.setInterval(function() {\r" +
                "            axios.post('/korvo/post','{\"m\":\"event\",\"i\":[!handle!],\"c\":\"" +
                timer.Name + "\"}',{headers:{shuntflag:[!shuntflag!]}})\r" +
                "            .then(resp =>{me.procResp(resp.data);  })\r" + "        }, " +
                std::to_string(timer.Interval()) + ");");
}

void kvAddEmbeddedFormTimer(TKVTextList& mounted, TTimer& timer, int ownerHandle) {
    // Here the full name serves as it is for both the variable and "c", and the embedded form's
    // handle is written as a number in place of the [!handle!] placeholder.
    const std::string fullName = kvGetFullName(&timer);
    const std::string var = fullName + "__tmr";
    mounted.Add(TimerGuard(var));
    mounted.Add(var + " = window.setInterval(function() {\r" +
                "axios.post('/korvo/post','{\"m\":\"event\",\"i\":" + std::to_string(ownerHandle) +
                ",\"c\":\"" + fullName + "\"}',{headers:{shuntflag:[!shuntflag!]}})\r" +
                ".then(resp =>{me.procResp(resp.data);})\r" + "}, " +
                std::to_string(timer.Interval()) + ");");
}

std::string kvDisconnectText() {
    // Looked up on each call, so the current gjoConfig is read at every rendering. A missing
    // member and a null value both give the default; any other value goes through toText.
    const kvjson::Value* member = gjoConfig.find("disconnect");
    if (member == nullptr || member->isNull())
        return kDefaultDisconnect;
    return member->toText();
}
