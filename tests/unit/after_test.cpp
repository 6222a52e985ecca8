// The answer after an event: answer modes, the update answer with pending script, the
// re-mount answer and its script.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HtmlReferences.h"
#include "NodeScript.h"
#include "engine/kvPage.h"
#include "live_fakes.h"
#include "requests/kvAfter.h"
#include "requests/kvLiveEvents.h"
#include "requests/kvSession.h"

namespace {

using namespace livefakes;
using kvjson::Value;

// The exact answer a test expects for an update whose script is o.
std::string Update(const std::string& o) {
    Value answer = Value::Object();
    answer.add("m", "update");
    answer.add("o", o);
    return answer.dump();
}

// The "o" of an answer, or "" when the answer is none.
std::string O(const std::string& answer) {
    // An answer that does not parse yields "", so "no answer" compares as an empty script.
    auto doc = Value::parse(answer);
    return doc ? (*doc)["o"].str() : "";
}

bool IsRemount(const std::string& answer) {
    // Recognises a re-mount by the Vue.extend line that the re-mount script puts after any head
    // elements.
    return O(answer).find("\rvar Profile = Vue.extend({") != std::string::npos;
}

// The statement an update carries when Label1's caption becomes "b".
const std::string kLabelB = R"(this.label1__cap="b";)";

class After : public ::testing::Test {
protected:
    // The fakes hold state shared between tests, so they are cleared both here and in TearDown.
    // The two libraries are registered before the page and its label are made.
    void SetUp() override {
        ResetFakes();
        RegisterLibrary("kvtform.dll");
        RegisterLibrary("kvtlabel.dll");
        Page = std::make_unique<TForm1>(nullptr);
        Page->Name = "Form1";
        Page->Caption = "Page";
        Label1 = AddControl<TLabel>(Page.get(), Page.get(), "Label1", "a");
    }
    void TearDown() override {
        // The page is destroyed first, while the fake state is still in place, and only then is
        // that state cleared.
        Page.reset();
        ResetFakes();
    }

    // Takes the list before, lets `change` run, and answers for `form`.
    template <class F>
    std::string Run(TCustomForm* form, F change, bool afterMount = false) {
        // The statement list is taken before the change so that ProcessAfter has a before-state to
        // compare against. 9 is the shunt flag that the re-mount script must carry. resp starts as
        // "stale", so a test can see when no answer was written.
        const TKVStatementList before = kvTakeSnapshot(kvSnapshotRoot(form));
        change();
        std::string resp = "stale";
        ProcessAfter(form, before, 9, resp, afterMount);
        return resp;
    }
    std::string Click(TCustomForm* form, bool afterMount = false) {
        // Toggles the caption between "a" and "b", so every click produces a change.
        return Run(
            form, [this] { Label1->Caption = Label1->Caption == "a" ? "b" : "a"; }, afterMount);
    }

    std::unique_ptr<TForm1> Page;
    TLabel* Label1 = nullptr;
};

TEST_F(After, OnlyThreeAnswerModesAreAnswered) {
    struct Case {
        std::string helpKeyword;
        bool answered;
    };
    // HelpKeyword picks the answer mode. Only "normal", "" and "embed" are answered, with case
    // mattering.
    const Case cases[] = {{"normal", true},  {"", true},       {"embed", true},
                          {"Normal", false}, {"EMBED", false}, {"off", false}};
    for (const Case& c : cases) {
        Page->HelpKeyword = c.helpKeyword;
        Page->HelpFile = "pending();";
        // The caption is put back to "a" each round, so the change to "b" is always a change.
        Label1->Caption = "a";
        const std::string answer = Run(Page.get(), [this] {
            Label1->Caption = "b";
            Label1->ParentCustomHint = false;
        });
        if (c.answered) {
            // In an answered mode the update holds the caption, vis and lef statements, followed
            // by the pending script from HelpFile, which is then emptied. In other modes both resp
            // and HelpFile are left as they were.
            EXPECT_EQ(answer, Update(" " + kLabelB + " this.label1__vis=true;" +
                                     R"( this.label1__lef="0px";)" + "pending();"))
                << c.helpKeyword;
            EXPECT_EQ(Page->HelpFile, "") << c.helpKeyword;
        } else {
            EXPECT_EQ(answer, "stale") << c.helpKeyword;
            EXPECT_EQ(Page->HelpFile, "pending();") << c.helpKeyword;
        }
        // The list after is taken whether or not an answer follows.
        EXPECT_TRUE(Label1->ParentCustomHint) << c.helpKeyword;
    }
}

TEST_F(After, ASubFormOfAMainFormCarriesBothPendingScripts) {
    auto* sub = AddControl<TForm2>(Page.get(), Page.get(), "Form2");
    sub->HelpFile = "sub();";
    Page->HelpFile = "page();";
    // The sub-form's pending script comes first and the owner's follows, and both are emptied.
    EXPECT_EQ(Click(sub), Update(kLabelB + "sub();page();"));
    EXPECT_EQ(sub->HelpFile, "");
    EXPECT_EQ(Page->HelpFile, "");

    // An owner of another class keeps its own.
    TDialog1 dialog(nullptr);
    TForm2 inner(&dialog);
    inner.HelpFile = "inner();";
    dialog.HelpFile = "dialog();";
    std::string resp;
    ProcessAfter(&inner, {}, 0, resp);
    EXPECT_EQ(resp, Update("inner();"));
    EXPECT_EQ(dialog.HelpFile, "dialog();");
}

TEST_F(After, DockSiteRemountsOnceAndParentFontEveryTime) {
    Page->DockSite = true;
    EXPECT_TRUE(IsRemount(Click(Page.get())));
    EXPECT_FALSE(Page->DockSite);
    // DockSite is cleared by its first re-mount, so the next click is a plain update that sets the
    // caption back to "a".
    EXPECT_EQ(Click(Page.get()), Update(R"(this.label1__cap="a";)"));

    Page->ParentFont = true;
    EXPECT_TRUE(IsRemount(Click(Page.get())));
    EXPECT_TRUE(IsRemount(Click(Page.get())));
    // ParentFont is not cleared, so it re-mounts on every click.
    EXPECT_TRUE(Page->ParentFont);
}

TEST_F(After, APageJustMountedIsNotRemountedForParentFont) {
    Page->ParentFont = true;
    Page->OnMouseUp = [](TObject*, TMouseButton, TShiftState, int, int) {};
    // With afterMount set, ParentFont causes no re-mount and only the caption change is answered.
    EXPECT_EQ(Click(Page.get(), /*afterMount=*/true), Update(kLabelB));
    // DockSite is a request of the application, made once, and is honoured.
    Page->DockSite = true;
    EXPECT_TRUE(IsRemount(Click(Page.get(), /*afterMount=*/true)));
}

TEST_F(After, ASubFormShownInADockingOwnerRemountsTheOwnersPage) {
    auto* sub = AddControl<TForm2>(Page.get(), Page.get(), "Form2");
    sub->HelpFile = "sub();";
    Page->HelpFile = "page();";
    Page->DockSite = true;
    const std::string answer = Click(sub);
    // The re-mount is of the owner's page: its clientid is the owner's handle, shuntflag 9 is
    // passed on, and no "[!" marker is left in the script.
    EXPECT_TRUE(IsRemount(answer));
    EXPECT_FALSE(Page->DockSite);
    EXPECT_FALSE(sub->DockSite);
    // The owner's page, with the owner's handle and the shuntflag passed.
    EXPECT_NE(O(answer).find("clientid:" + std::to_string(Page->Handle()) + ","),
              std::string::npos);
    EXPECT_NE(O(answer).find("shuntflag:9"), std::string::npos);
    EXPECT_EQ(O(answer).find("[!"), std::string::npos);
    // The page document carried the page form's script; the sub-form's waits.
    EXPECT_NE(O(answer).find("page();"), std::string::npos);
    // Only the owner's pending script goes into the page document; the sub-form's stays in its
    // HelpFile.
    EXPECT_EQ(Page->HelpFile, "");
    EXPECT_EQ(sub->HelpFile, "sub();");

    // Without a Parent the owner's request is not the sub-form's.
    sub->SetParent(nullptr);
    Page->DockSite = true;
    // Without a Parent the sub-form does not re-mount, and the owner's DockSite stays set.
    EXPECT_FALSE(IsRemount(Click(sub)));
    EXPECT_TRUE(Page->DockSite);
}

TEST_F(After, ARemountLoadsThePagesHeadElementsFirst) {
    // The label library's GetExtra reports a JSON array of head elements. The re-mount script must
    // load them before Vue.extend.
    gaVclDlls[(*goVclDllIndex)["kvtlabel.dll"]].GetExtra = [](std::string& result, TComponent*) {
        result = R"(["<script src=\"lib.js\"></script>"])";
    };
    Page->DockSite = true;
    const std::string o = O(Click(Page.get()));
    EXPECT_TRUE(
        o.starts_with("var oScript1 = document.createElement(\"script\");"
                      "oScript1.type = \"text/javascript\";oScript1.src = \"lib.js\";"
                      "document.getElementsByTagName(\"head\")[0].appendChild(oScript1);"
                      "\rvar Profile = Vue.extend({\rtemplate : `"))
        << o.substr(0, 300);
    EXPECT_NE(o.find("\rvar me = new Profile().$mount(\"#app\");"), std::string::npos);
}

TEST_F(After, AFormOfAnotherClassRemountsItsOwnersPageOrElseItsOwn) {
    TForm2 sub(Page.get());  // no Parent
    sub.DockSite = true;
    // A TForm2 owned by Page but without a Parent re-mounts Page, so the clientid is Page's
    // handle.
    const std::string answer = Click(&sub);
    EXPECT_NE(O(answer).find("clientid:" + std::to_string(Page->Handle()) + ","),
              std::string::npos);

    TDialog1 alone(nullptr);
    alone.DockSite = true;
    std::string resp;
    // A TDialog1 with no owner re-mounts its own page.
    ProcessAfter(&alone, {}, 0, resp);
    EXPECT_NE(O(resp).find("clientid:" + std::to_string(alone.Handle()) + ","), std::string::npos);
}

TEST_F(After, AFailingLibraryLeavesTheAnswerAsItWas) {
    // "!throw" makes the fake library throw. The exception leaves ProcessAfter and resp stays
    // untouched.
    gActionAnswers["Label1"] = "!throw";
    std::string resp = "stale";
    EXPECT_THROW(ProcessAfter(Page.get(), {}, 0, resp), std::runtime_error);
    EXPECT_EQ(resp, "stale");
}

TEST_F(After, TheRemountScriptJoinsTheSectionsWithCarriageReturns) {
    const std::string page =
        "<html><!--[style_start]-->\r\n<script src=\"a.js\"></script>\r\n<!--[style_end]-->"
        "<!--[app_start]-->\r\n<div>`APP`</div>\r\n<!--[app_end]-->"
        "/*[data_start]*/DATA/*[data_end]*/"
        "/*[methods_start]*/METHODS/*[methods_end]*/"
        "/*[mounted_start]*/MOUNTED/*[mounted_end]*/</html>";
    // The sections come out as style elements, then the template, then DATA, MOUNTED and METHODS,
    // joined by CR. Mounted comes before methods even though the page lists them the other way
    // round. Backticks in the template get a backslash.
    const std::string expected =
        "var oScript1 = document.createElement(\"script\");oScript1.type = "
        "\"text/javascript\";oScript1.src = \"a.js\";"
        "document.getElementsByTagName(\"head\")[0].appendChild(oScript1);"
        "\rvar Profile = Vue.extend({"
        "\rtemplate : `\r\n<div>\\`APP\\`</div>\r\n`,"
        "\rDATA\rMOUNTED\rMETHODS"
        "\r})"
        "\rvar me = new Profile().$mount(\"#app\");";
    EXPECT_EQ(kvBuildRemountScript(Page.get(), page), expected);

    // Without markers the template is empty and the four joins remain as bare CRs.
    EXPECT_EQ(kvBuildRemountScript(Page.get(), "no sections"),
              "\rvar Profile = Vue.extend({\rtemplate : ``,\r\r\r\r})"
              "\rvar me = new Profile().$mount(\"#app\");");
}

// The template is the app section as the browser reads the page, the one whose places the
// caption was written for: a marker's text that stands inside a script or an attribute value
// marks nothing.
TEST_F(After, TheRemountTemplateIsTheAppSectionWhereThePageHoldsItsMarkersAsComments) {
    const std::string app = "<div id=\"app\"><i title=\"<!--[app_end]-->\"></i></div>";
    const struct {
        std::string Page;
        std::string Template;
    } cases[] = {
        {"<script>s='<!--[app_start]-->'</script><!--[app_start]-->" + app + "<!--[app_end]-->",
         app},
        {"<i title='<!--[app_start]-->" + app + "<!--[app_end]-->", ""},
        {"<!--[app_start]-->" + app, app},
    };
    for (const auto& c : cases) {
        const std::string script = kvBuildRemountScript(Page.get(), c.Page);
        // 12 is the length of "template : `".
        const size_t from = script.find("template : `") + 12;
        EXPECT_EQ(script.substr(from, script.find("`,\r") - from), c.Template) << c.Page;
    }
}

// Only forms owned by Page that have an OnMouseDown hook get a mounted post, in the screen's
// order. Forms owned elsewhere and grandchildren get none. Each post sends m "mounted" and i set
// to the form's handle.
TEST_F(After, TheRemountScriptPostsMountedForEachOwnedFormWithItsHook) {
    const TMouseEvent hook = [](TObject*, TMouseButton, TShiftState, int, int) {};
    TForm2 first(Page.get());
    first.OnMouseDown = hook;
    TForm2 noHook(Page.get());
    TForm2 second(Page.get());
    second.OnMouseDown = hook;
    TForm2 elsewhere(nullptr);
    elsewhere.OnMouseDown = hook;
    TForm2 grandChild(&first);
    grandChild.OnMouseDown = hook;
    Page->InsertComponent(&first);  // owned list order differs; the screen's order counts
    const auto post = [](TCustomForm& form) {
        return "\raxios.post('/korvo/post','{\"m\":\"mounted\",\"i\":" +
               std::to_string(form.Handle()) + "}').then(resp =>{me.procResp(resp.data);});";
    };
    const std::string script = kvBuildRemountScript(Page.get(), "");
    const std::string tail = "\rvar me = new Profile().$mount(\"#app\");";
    ASSERT_NE(script.find(tail), std::string::npos);
    EXPECT_EQ(script.substr(script.find(tail) + tail.size()), post(first) + post(second));
}

TEST(StyleToScript, MakesOneStatementPerElementLineNumberedByLine) {
    const std::string script = [](const char* i, const std::string& src) {
        return std::string("var oScript") + i + " = document.createElement(\"script\");oScript" +
               i + ".type = \"text/javascript\";oScript" + i + ".src = \"" + src +
               "\";document.getElementsByTagName(\"head\")[0].appendChild(oScript" + i + ");";
    }("1", "a.js");
    const std::string style =
        "var styleNode2 = document.createElement(\"style\");styleNode2."
        "innerHTML=\"p{color:\\\"red\\\"}\";document.head.appendChild("
        "styleNode2);";
    const std::string link =
        "var oScript3 = document.createElement(\"link\");oScript3.type = \"text/css\";"
        "oScript3.rel  = \"stylesheet\";oScript3.href = \"b.css\";"
        "document.getElementsByTagName(\"head\")[0].appendChild(oScript3);";
    EXPECT_EQ(kvStyleToScript("\r\n<script src=\"a.js\"></script>\r\n"
                              "  <style>p{color:\"red\"}</style>  \r\n"
                              "<link rel=\"stylesheet\" href=\"b.css\">\r\n"),
              script + style + link);
}

TEST(StyleToScript, AddressesAndStyleTextsAreCutFromTheLine) {
    struct Case {
        std::string section, expected;
    };
    const auto src = [](const char* i, const char* address) {
        return std::string("var oScript") + i + " = document.createElement(\"script\");oScript" +
               i + ".type = \"text/javascript\";oScript" + i + ".src = \"" + address +
               "\";document.getElementsByTagName(\"head\")[0].appendChild(oScript" + i + ");";
    };
    const auto href = [](const char* i, const char* address) {
        return std::string("var oScript") + i + " = document.createElement(\"link\");oScript" + i +
               ".type = \"text/css\";oScript" + i + ".rel  = \"stylesheet\";oScript" + i +
               ".href = \"" + address +
               "\";document.getElementsByTagName(\"head\")[0].appendChild(oScript" + i + ");";
    };
    const auto css = [](const char* i, const char* text) {
        return std::string("var styleNode") + i + " = document.createElement(\"style\");styleNode" +
               i + ".innerHTML=\"" + text + "\";document.head.appendChild(styleNode" + i + ");";
    };
    const Case cases[] = {
        {"", ""},
        {"<script src='a.js'></script>", src("0", "")},
        {"<script src='a.js' data-x=\"q\"></script>", src("0", "q")},
        {"<script type=\"module\">", src("0", "module")},  // no src=: the first three go
        {"<SCRIPT SRC=\"x.js\"></SCRIPT>", src("0", "x.js")},
        {"<script src=a.js>", src("0", "")},
        {"<scripts src=\"a.js\">", ""},
        {"<link href=\"a\">\r<link href=\"b\">\n<link href=\"c\">",
         href("0", "a") + href("1", "b") + href("2", "c")},
        {"<link rel=\"x\">", href("0", "x")},  // no href=: the first four go
        {"<STYLE>a{}</Style>", css("0", "a{}")},
        {"<style>\r\nbody{}\r\n</style>\r\n<style>b</style>", css("0", "") + css("3", "b")},
        {"<style>unclosed", css("0", "")},
        {"\r\n\r\n<link href=\"x\">", href("2", "x")},
        {"<div>\r\n<meta charset=\"utf-8\">", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kvStyleToScript(c.section), c.expected) << c.section;
}

// --- text that reaches a script or a page -----------------------------------------------------

// Texts that break a script or a page when they are put in unchanged.
const std::vector<std::string> kHostileTexts = {
    "He\"llo",
    "back\\slash \\n \\\\",
    "two\r\nlines\nand\rmore",
    "`tick` ${document.title='hacked'} $ {x}",
    "</script><script>document.title='hacked'</script>",
    "<!--<script>",
    "</title><b>bold</b> & 'single' &amp;",
    "this.x = me.y; this. that",
    "Gr\xC3\xBC\xC3\x9F"
    "e \xF0\x9F\x98\x80 \xE2\x80\xA8 tab\there",
};

// A program output that does not parse gives an empty list, so the comparison fails visibly.
std::vector<std::string> Texts(const std::string& json) {
    std::vector<std::string> texts;
    if (auto doc = Value::parse(json))
        for (const Value& item : doc->items())
            texts.push_back(item.str());
    return texts;
}

TEST_F(After, ACaptionReachesThePageTitleAsItIs) {
    if (!nodescript::Available())
        GTEST_SKIP() << "node not found";
    for (const std::string& caption : kHostileTexts) {
        SCOPED_TRACE(caption);
        // Each hostile caption is answered as an update. Node runs it twice: once as is, with this
        // bound to an empty object, and once with "this." turned into "me." as the page's first
        // answer. Both runs must leave document.title equal to the caption exactly.
        const std::string answer = Run(Page.get(), [&] { Page->Caption = caption; });
        // The page applies an answer with procResp, and its first answer with every "this."
        // turned into "me.".
        const auto titles =
            nodescript::Run("const answer = " + answer +
                            ";\n"
                            "const titles = [];\n"
                            "global.document = {title: 'unset'};\n"
                            "(function () { eval(String(answer.o)); }).call({});\n"
                            "titles.push(document.title);\n"
                            "global.document = {title: 'unset'};\n"
                            "(function () { const me = {}; "
                            "eval(String(answer.o).split(\"this.\").join(\"me.\")); })();\n"
                            "titles.push(document.title);\n"
                            "process.stdout.write(JSON.stringify(titles));\n");
        ASSERT_TRUE(titles.has_value()) << O(answer);
        EXPECT_EQ(Texts(*titles), (std::vector<std::string>{caption, caption})) << O(answer);

        // The page's title element holds the caption as text.
        std::string page;
        // The full page must also hold the caption as the title's text, and a raw "<b>" from the
        // caption must not appear.
        kvFormToHtml(Page.get(), page);
        page = kvFillPlaceholders(Page.get(), page, 0);
        // 7 is the length of "<title>".
        const size_t open = page.find("<title>") + 7;
        EXPECT_EQ(ResolveHtmlReferences(page.substr(open, page.find("</title>") - open)), caption);
        EXPECT_EQ(page.find("<b>"), std::string::npos);
    }
    // An ordinary caption is written as it always was.
    const std::string answer = Run(Page.get(), [&] { Page->Caption = "Hello"; });
    // An ordinary caption still gives the plain statement, byte for byte.
    EXPECT_EQ(O(answer), R"(document.title ="Hello";)");
}

TEST_F(After, TheRemountScriptKeepsEveryTextOfThePage) {
    if (!nodescript::Available())
        GTEST_SKIP() << "node not found";
    // The texts that element lines and markup can carry: no line breaks, and no double quote
    // inside an address.
    const std::string app = "\r\n<div title=\"a `b` ${c} \\d\">\\`${x}</script></div>\r\n";
    const std::string css = "p::after{content:\"a\\\"b\\\\c `${d}`\"}";
    const std::string src = "a.js?this.x=`${y}`\\z</script>";
    const std::string href = "b.css?q='1'&r=\\2";
    const std::string page = "<html><!--[style_start]-->\r\n<script src=\"" + src +
                             "\"></script>\r\n<style>" + css + "</style>\r\n<link href=\"" + href +
                             "\">\r\n<!--[style_end]-->"
                             "<!--[app_start]-->" +
                             app +
                             "<!--[app_end]-->"
                             "/*[data_start]*/data: function () {return {};},/*[data_end]*/"
                             "/*[methods_start]*/methods: {},/*[methods_end]*/"
                             "/*[mounted_start]*/mounted() {},/*[mounted_end]*/</html>";
    // Stands in for the page: Vue keeps the template, the head keeps the new elements.
    const std::string stubs =
        "const seen = {elements: []};\n"
        "global.Vue = {extend(options) { seen.template = options.template;\n"
        "  return function () { this.$mount = (at) => { seen.at = at; return this; }; }; }};\n"
        "const head = {appendChild(e) { seen.elements.push(e); }};\n"
        "global.document = {head, createElement: (tag) => ({tag}),\n"
        "  getElementsByTagName: () => [head]};\n"
        "global.axios = {post: () => ({then() {}})};\n";
    const std::string report =
        "\nprocess.stdout.write(JSON.stringify([seen.template, seen.at,\n"
        "  ...seen.elements.map((e) => e.src ?? e.innerHTML ?? e.href)]));\n";
    // src contains "this.x". The same expected texts after the this-to-me rewrite show that the
    // script writes page texts so that the rewrite leaves them as they are.
    for (const bool firstAnswer : {false, true}) {
        SCOPED_TRACE(firstAnswer ? "first answer" : "later answer");
        std::string script = kvBuildRemountScript(Page.get(), page);
        if (firstAnswer)  // the page turns every "this." of its first answer into "me."
            for (size_t at; (at = script.find("this.")) != std::string::npos;)
                script.replace(at, 5, "me.");
        // kvjson::quote makes the script a JavaScript string for eval.
        const auto seen = nodescript::Run(stubs + "eval(" + kvjson::quote(script) + ");" + report);
        ASSERT_TRUE(seen.has_value()) << script;
        // A template literal reads CR LF as LF.
        std::string appAsRead = app;
        for (size_t at; (at = appAsRead.find("\r\n")) != std::string::npos;)
            appAsRead.replace(at, 2, "\n");
        // The order expected is the template, the mount target, then the head elements in section
        // order: script src, style text, link href.
        EXPECT_EQ(Texts(*seen), (std::vector<std::string>{appAsRead, "#app", src, css, href}))
            << script;
    }

    // The whole answer of a re-mount runs.
    Page->Caption = kHostileTexts[4];
    Page->DockSite = true;
    const std::string answer = Click(Page.get());
    const auto seen = nodescript::Run(stubs + "eval(" + kvjson::quote(O(answer)) + ");" + report);
    ASSERT_TRUE(seen.has_value()) << O(answer);
    const std::vector<std::string> texts = Texts(*seen);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[0].starts_with("\n<div id=\"app\" ")) << texts[0];
}

}  // namespace
