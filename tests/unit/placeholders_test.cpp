// The page's placeholders filled with what a visitor typed: a text that holds "[!caption!]"
// stands in the page's script literals, and the caption that replaces it there must read as
// typed and stay text. Driven through the dispatcher with the real control libraries, as a page
// posts its events. Then the places of the caption placeholder in the markup, in Vue's template
// and in the code of its values, each with the text the page gets there.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HtmlReferences.h"
#include "NodeScript.h"
#include "ShownCaption.h"
#include "engine/kvEscape.h"
#include "engine/kvPage.h"
#include "engine/kvVars.h"
#include "engine/kvVclTable.h"
#include "json/JsonValue.h"
#include "requests/kvProcessData.h"
#include "requests/kvSession.h"
#include "system/DynLib.h"
#include "unit/FakeConnection.h"
#include "unit/live_fakes.h"

namespace {

using kvjson::Value;
using livefakes::AddControl;
using livefakes::TForm1;

// Texts a visitor may type: some broke the page or ran as code when the caption that replaces
// the placeholder reached a script literal unchanged, some showed as character references.
// The label takes a single "&" of its own text as its accelerator mark.
const std::vector<std::string> kTypedTexts = {
    "Don't [!caption!] cost $5 & more",
    "[!caption!]\"quoted\" <b>bold</b> &amp; this.caption",
    "[!caption!]\\",
    "[!caption!]\n",
    "[!caption!]\r\n",
    "[!caption!]\",pwned:(globalThis.pwned=1),//\\",
    "[!caption!]',pwned:(globalThis.pwned=1),//\\",
    "[!caption!]`+(globalThis.pwned=1)+`${globalThis.pwned=1}",
    "[!caption!]\xE2\x80\xA8\xE2\x80\xA9",
    "[!caption!]</script><script>globalThis.pwned=1</script><!--",
};

// Page code in Node with stand-ins for Vue and the document: the component's options are
// kept, its data function is called, and what it returns is written out with `pwned`.
const std::string kStubs =
    "const seen = {};\n"
    "global.Vue = function (options) { seen.options = options; };\n"
    "Vue.extend = (options) => { seen.options = options;\n"
    "  return function () { this.$mount = () => this; }; };\n"
    "const head = {appendChild() {}};\n"
    "global.document = {head, title: '', createElement: (tag) => ({tag}),\n"
    "  getElementsByTagName: () => [head]};\n"
    "global.axios = {post: () => ({then() {}})};\n";
const std::string kReport =
    "\nconst data = seen.options.data.call({});\n"
    "process.stdout.write(JSON.stringify({pwned: globalThis.pwned === undefined ? 0 : 1,\n"
    "  label: data.label1__cap, edit: data.edit1__txt}));\n";

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A page whose edit, when changed, makes the typed text the page's caption and a label's
// caption, and asks for the page to be mounted afresh.
class TypedCaption : public ::testing::Test {
protected:
    void SetUp() override {
        kvResetVars();
        goVclDllIndex = std::make_unique<std::unordered_map<std::string, int>>();
        for (const char* name : {"kvtform.dll", "kvtlabel.dll", "kvtedit.dll"}) {
            gaVclDlls.push_back(kvLoadVclDll(std::string(KORVO_SERVER_DIR) + "/vcls/", name));
            ASSERT_GT(gaVclDlls.back().Inst, 0u) << kvsys::LastLoadError();
            (*goVclDllIndex)[name] = static_cast<int>(gaVclDlls.size()) - 1;
        }
        Page = std::make_unique<TForm1>(nullptr);
        Page->Name = "Form1";
        Page->Caption = "Echo";
        Label1 = AddControl<TLabel>(Page.get(), Page.get(), "Label1", "nothing typed");
        Edit1 = AddControl<TEdit>(Page.get(), Page.get(), "Edit1");
        Edit1->OnChange = [this](TObject*) {
            Page->Caption = Edit1->Text;
            Label1->Caption = Edit1->Text;
            Page->DockSite = true;
        };
    }
    void TearDown() override {
        Page.reset();
        for (const TKVVclDLL& dll : gaVclDlls)
            kvsys::FreeLibrary(static_cast<kvsys::ModuleHandle>(dll.Inst));
        kvResetVars();
    }

    // The answer to typing `text` into the edit, posted as the page posts it.
    std::string Type(const std::string& text) {
        Value message = Value::Object();
        message.add("m", "event");
        message.add("i", static_cast<int64_t>(Page->Handle()));
        message.add("c", "Edit1");
        message.add("v", kvEscape(text));
        message.add("e", "change");
        std::string resp;
        GetResponse(FClient, kvEscape(message.dump()), resp);
        return resp;
    }

    // Runs page code with the stand-ins; what the data function gave, or "" when it failed.
    static std::string RunPageCode(const std::string& code) {
        return nodescript::Run(kStubs + "eval(" + kvjson::quote(code) + ");" + kReport)
            .value_or("");
    }
    static void ExpectInert(const std::string& reported, const std::string& typed) {
        const auto seen = Value::parse(reported);
        ASSERT_TRUE(seen.has_value()) << "the page code did not run";
        EXPECT_EQ((*seen)["pwned"].toText(), "0");
        // The label and the edit read as typed, with the placeholder standing for the caption:
        // a script literal is shown as it reads, no character reference decoded.
        EXPECT_EQ((*seen)["label"].str(), Replaced(ShownCaption(typed), "[!caption!]", typed));
        EXPECT_EQ((*seen)["edit"].str(), Replaced(typed, "[!caption!]", typed));
    }

    TFakeConnection FClient;
    std::unique_ptr<TForm1> Page;
    TLabel* Label1 = nullptr;
    TEdit* Edit1 = nullptr;
};

TEST_F(TypedCaption, TheRemountScriptRunsNothingTyped) {
    if (!nodescript::Available())
        GTEST_SKIP() << "node not found";
    for (const std::string& typed : kTypedTexts) {
        SCOPED_TRACE(typed);
        const auto answer = Value::parse(Type(typed));
        ASSERT_TRUE(answer.has_value());
        ASSERT_EQ(Edit1->Text, typed);
        const std::string script = (*answer)["o"].str();
        ASSERT_NE(script.find("Vue.extend("), std::string::npos) << script;
        ExpectInert(RunPageCode(script), typed);
        // The page's first answer runs with every "this." turned into "me.".
        ExpectInert(RunPageCode(Replaced(script, "this.", "me.")), typed);
    }
}

TEST_F(TypedCaption, ThePageRunsNothingTypedAndItsTitleReadsAsTheCaption) {
    if (!nodescript::Available())
        GTEST_SKIP() << "node not found";
    for (const std::string& typed : kTypedTexts) {
        SCOPED_TRACE(typed);
        Page->Caption = typed;
        Label1->Caption = typed;
        Edit1->Text = typed;
        std::string page;
        kvFormToHtml(Page.get(), page);
        page = kvFillPlaceholders(Page.get(), page, 0);
        const size_t title = page.find("<title>") + 7;
        EXPECT_EQ(ResolveHtmlReferences(page.substr(title, page.find("</title>") - title)), typed);
        // The page's own script: from its opening element to the page's last closing one.
        const size_t open = page.find("<script>\r\n");
        const size_t close = page.rfind("</script>");
        ASSERT_NE(open, std::string::npos);
        ASSERT_NE(close, std::string::npos);
        ExpectInert(RunPageCode(page.substr(open + 10, close - open - 10)), typed);
    }
    // A caption of ordinary text is written as it is.
    Page->Caption = "Orders 2026 (all), 100%";
    std::string page;
    kvFormToHtml(Page.get(), page);
    EXPECT_NE(
        kvFillPlaceholders(Page.get(), page, 0).find("<title>Orders 2026 (all), 100%</title>"),
        std::string::npos);
}

// The caption is written for the place where each placeholder stands: as markup text outside
// the script elements, as string literal text inside them.
TEST(CaptionPlaceholder, IsWrittenForThePlaceItStandsIn) {
    kvResetVars();
    TForm1 form(nullptr);
    form.Caption = "a'b\"<c>&$`\\\n\xE2\x80\xA8this.d";
    const std::string markup = "a&#39;b&quot;&lt;c&gt;&amp;$`\\\n\xE2\x80\xA8this.d";
    const std::string script =
        "a\\u0027b\\u0022\\u003cc\\u003e\\u0026\\u0024\\u0060\\u005c\\u000a\\u2028this\\u002ed";
    struct TPlaceCase {
        std::string Page;
        std::string Filled;
    };
    const TPlaceCase cases[] = {
        {"<title>[!caption!]</title>", "<title>" + markup + "</title>"},
        {"<div title='[!caption!]'>", "<div title='" + markup + "'>"},
        {"<script>x='[!caption!]';</script>", "<script>x='" + script + "';</script>"},
        {"<SCRIPT type=\"module\">x=`[!caption!]`</Script >[!caption!]",
         "<SCRIPT type=\"module\">x=`" + script + "`</Script >" + markup},
        {"<scripts>[!caption!]</scripts>", "<scripts>" + markup + "</scripts>"},
        {"<script src=\"a.js\"></script>\r<p>[!caption!]</p>\r<script>\r\"[!caption!]\"",
         "<script src=\"a.js\"></script>\r<p>" + markup + "</p>\r<script>\r\"" + script + "\""},
    };
    for (const TPlaceCase& c : cases)
        EXPECT_EQ(kvFillPlaceholders(&form, c.Page, 0), c.Filled) << c.Page;
    kvResetVars();
}

// A caption that tries to close literals, open Vue's "{{ … }}" and add markup, as the page's
// places write it: as references, as string literal text, and as Vue reads it in the app
// element's text (an interpolation of that literal).
constexpr std::string_view kVueCaption = "x'\"{{y}}&<z>";
const std::string kVueMarkup = "x&#39;&quot;{{y}}&amp;&lt;z&gt;";
const std::string kVueLiteral =
    "x\\u0027\\u0022\\u007b\\u007by\\u007d\\u007d\\u0026\\u003cz\\u003e";
const std::string kVueText = "{{\"" + kVueLiteral + "\"}}";
const std::string kVueQuoted = "&quot;" + kVueLiteral + "&quot;";

// `page` with its placeholders filled with kVueCaption.
std::string FilledWithVueCaption(const std::string& page) {
    kvResetVars();
    TForm1 form(nullptr);
    form.Caption = std::string(kVueCaption);
    std::string filled = kvFillPlaceholders(&form, page, 0);
    kvResetVars();
    return filled;
}

// `body` filled inside the app element, or outside it when `inApp` is false.
std::string FilledPage(const std::string& body, bool inApp = true) {
    const std::string page =
        inApp ? "<title>[!caption!]</title><!--[app_start]--><div id=\"app\">" + body +
                    "</div><!--[app_end]-->"
              : body + "<!--[app_start]--><div id=\"app\"></div><!--[app_end]-->";
    const std::string filled = FilledWithVueCaption(page);
    EXPECT_TRUE(filled.starts_with(inApp ? "<title>" + kVueMarkup + "</title>" : "")) << filled;
    const size_t from = inApp ? filled.find("<div id=\"app\">") + 14 : 0;
    const size_t to = filled.find(inApp ? "</div><!--[app_end]-->" : "<!--[app_start]-->");
    return filled.substr(from, to - from);
}

struct TFillCase {
    std::string Body;
    std::string Filled;
};

// Inside the app element Vue compiles the markup: its text and "{{ … }}" expressions, and the
// values of its directives, are code that must get the caption as a string literal; a
// browser runs the values of event handler attributes anywhere. Elsewhere markup stays text.
TEST(CaptionPlaceholder, IsWrittenForWhatVueAndTheBrowserMakeOfItsPlace) {
    const TFillCase inApp[] = {
        {"<span>[!caption!]</span>", "<span>" + kVueText + "</span>"},
        {"<textarea>a [!caption!]</textarea>", "<textarea>a " + kVueText + "</textarea>"},
        {"<i>{{ x }} [!caption!] }}</i>", "<i>{{ x }} " + kVueText + " }}</i>"},
        {"<i>{{ '[!caption!]' }}</i>", "<i>{{ '" + kVueLiteral + "' }}</i>"},
        {"<i>{{ f([!caption!]) }}</i>", "<i>{{ f(\"" + kVueLiteral + "\") }}</i>"},
        {"<i title=\"[!caption!]\"></i>", "<i title=\"" + kVueMarkup + "\"></i>"},
        {"<th scope='[!caption!]'>", "<th scope='" + kVueMarkup + "'>"},
        {"<i :title=\"'[!caption!]'\"></i>", "<i :title=\"'" + kVueLiteral + "'\"></i>"},
        {"<i :title=\"[!caption!]\"></i>", "<i :title=\"" + kVueQuoted + "\"></i>"},
        {"<i @click='f(&quot;[!caption!]&quot;)'>",
         "<i @click='f(&quot;" + kVueLiteral + "&quot;)'>"},
        {"<i v-html=\"'[!caption!]'\">",
         "<i v-html=\"'x\\u0027\\u0026quot;\\u007b\\u007by\\u007d\\u007d\\u0026amp;"
         "\\u0026lt;z\\u0026gt;'\">"},
        {"<i V-Text=\"`a${b}[!caption!]`\">", "<i V-Text=\"`a${b}" + kVueLiteral + "`\">"},
        {"<i v-bind:x=\"`${[!caption!]}`\">", "<i v-bind:x=\"`${" + kVueQuoted + "}`\">"},
        {"<i #item=\"{ a = '[!caption!]' }\">", "<i #item=\"{ a = '" + kVueLiteral + "' }\">"},
        {"<template slot-scope=\"{ a = [!caption!] }\">",
         "<template slot-scope=\"{ a = " + kVueQuoted + " }\">"},
        {"<template scope=\"{ a = [!caption!] }\">",
         "<template scope=\"{ a = " + kVueQuoted + " }\">"},
        {"<i onclick=\"f('[!caption!]')\">", "<i onclick=\"f('" + kVueLiteral + "')\">"},
        {"<!-- [!caption!] -->", "<!-- " + kVueMarkup + " -->"},
        {"<style>[!caption!]</style>", "<style>" + kVueMarkup + "</style>"},
        {"<script>'[!caption!]'</script>", "<script>'" + kVueLiteral + "'</script>"},
        // After a "<" the caption's first letter would open a tag, or end the script.
        {"<i>{{ '<[!caption!]' }}</i>", "<i>{{ '<\\u0078" + kVueLiteral.substr(1) + "' }}</i>"},
        {"<script>'</[!caption!]'</script>",
         "<script>'</\\u0078" + kVueLiteral.substr(1) + "'</script>"},
        {"<style></sty[!caption!]</style>",
         "<style></sty&#120;" + kVueMarkup.substr(1) + "</style>"},
        {"<i>a <[!caption!]</i>", "<i>a <" + kVueText + "</i>"},
        // In a tag but in no quoted value, the caption would add attributes: nothing goes there.
        {"<i title=[!caption!]>", "<i title=>"},
        {"<i [!caption!]>", "<i >"},
        {"<i a\"b='[!caption!]'>", "<i a\"b=''>"},
        // Where a reference that the browser reads and Vue does not, or a reference that the
        // caption could complete, stands before it, or where a "{{" may end at a line break
        // that only the first load reads as LF, nothing can be judged.
        {"<i :x=\"&#x27;[!caption!]&#x27;\">", "<i :x=\"&#x27;&#x27;\">"},
        {"<i :x=\"'&[!caption!]'\">", "<i :x=\"'&'\">"},
        {"<i>{{ '&#[!caption!]' }}</i>", "<i>{{ '&#' }}</i>"},
        {"<i>{{\r'[!caption!]' }}</i>", "<i>{{\r'' }}</i>"},
    };
    for (const TFillCase& c : inApp)
        EXPECT_EQ(FilledPage(c.Body), c.Filled) << c.Body;
    const TFillCase outside[] = {
        {"<i :title=\"'[!caption!]'\">[!caption!]",
         "<i :title=\"'" + kVueMarkup + "'\">" + kVueMarkup},
        {"<i ONCLICK=\"f([!caption!])\">", "<i ONCLICK=\"f(" + kVueQuoted + ")\">"},
        {"<i title=[!caption!]>", "<i title=>"},
        {"a <[!caption!]", "a <&#120;" + kVueMarkup.substr(1)},
        {"</[!caption!]>", "</&#120;" + kVueMarkup.substr(1) + ">"},
    };
    for (const TFillCase& c : outside)
        EXPECT_EQ(FilledPage(c.Body, false), c.Filled) << c.Body;
}

// The app section is where the browser reads its markers as comments, as a re-mount cuts it:
// a marker's text inside an attribute value, a script or another comment marks nothing, so
// that all places of one value, of one text, stand inside the section or all outside it.
TEST(CaptionPlaceholder, StandsInTheAppSectionWhereThePageHoldsItsMarkersAsComments) {
    const std::string start = "<!--[app_start]-->";
    const std::string end = "<!--[app_end]-->";
    const TFillCase cases[] = {
        // A bound value that is never closed holds the start marker (a fuzz finding, with a
        // placeholder where its mark stood): Vue compiles none of it.
        {"<i @=\"'[!caption!]" + start + "[!caption!]" + end,
         "<i @=\"'" + kVueMarkup + start + kVueMarkup + end},
        {"<script>s='" + start + "'</script><b>[!caption!]</b>" + start + "<b>[!caption!]</b>" +
             end,
         "<script>s='" + start + "'</script><b>" + kVueMarkup + "</b>" + start + "<b>" + kVueText +
             "</b>" + end},
        {start + "<b title=\"" + end + "\">[!caption!]</b>" + end + "[!caption!]",
         start + "<b title=\"" + end + "\">" + kVueText + "</b>" + end + kVueMarkup},
        {start + "<!-- " + end + "[!caption!]" + end, start + "<!-- " + end + kVueText + end},
        // Without an end marker the section runs to the page's end.
        {start + "<b>[!caption!]</b>", start + "<b>" + kVueText + "</b>"},
    };
    for (const TFillCase& c : cases)
        EXPECT_EQ(FilledWithVueCaption(c.Body), c.Filled) << c.Body;
}

// Code values are judged as JavaScript: the caption is literal text inside a string literal,
// a quoted literal in code, and nothing in a comment or a regular expression, or after a "/"
// that may divide or start one.
TEST(CaptionPlaceholder, InCodeValuesFollowsTheLiteralsOfTheScript) {
    const std::string inString = kVueLiteral;
    const std::string inCode = kVueQuoted;
    const struct {
        std::string Value;
        std::string Filled;
    } cases[] = {
        {"'it\\'s [!caption!]'", "'it\\'s " + inString + "'"},
        {"'a\\\\' + [!caption!]", "'a\\\\' + " + inCode},
        {"`${'}'}[!caption!]`", "`${'}'}" + inString + "`"},
        {"`${ {a: `}`}.a }[!caption!]`", "`${ {a: `}`}.a }" + inString + "`"},
        {"/'/.test(a) ? '[!caption!]' : ''", "/'/.test(a) ? '" + inString + "' : ''"},
        {"/[/']/.test(a) + [!caption!]", "/[/']/.test(a) + " + inCode},
        {"a / 2 + '[!caption!]'", "a / 2 + '" + inString + "'"},
        {"typeof /'/ + [!caption!]", "typeof /'/ + " + inCode},
        {"a[1] / b['[!caption!]']", "a[1] / b['" + inString + "']"},
        {"f() / '[!caption!]'", "f() / ''"},
        {"a++ / '[!caption!]'", "a++ / ''"},
        {"a // '[!caption!]'", "a // ''"},
        {"a /* '[!caption!]' */", "a /* '' */"},
        {"a <!-- '[!caption!]'", "a <!-- ''"},
        {"/'[!caption!]/", "/'/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FilledPage("<i :x=\"" + c.Value + "\">"), "<i :x=\"" + c.Filled + "\">")
            << c.Value;
    }
}

}  // namespace
