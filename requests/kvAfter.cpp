#include "kvAfter.h"

#include <string_view>
#include <vector>

#include "engine/kvEscape.h"
#include "engine/kvPage.h"
#include "engine/kvPageSections.h"
#include "engine/kvUpdate.h"
#include "json/JsonValue.h"
#include "kvLiveEvents.h"
#include "kvSession.h"

namespace {

using kvjson::Value;

const char kCR = '\r';

bool IsAnsweredMode(const std::string& helpKeyword) {
    return helpKeyword == "normal" || helpKeyword.empty() || helpKeyword == "embed";
}

TCustomForm* OwnerForm(const TComponent* component) {
    return dynamic_cast<TCustomForm*>(component->Owner());
}

// A form shown inside another form whose DockSite asks for a re-mount.
TCustomForm* RemountingOwner(const TCustomForm* form) {
    if (form->Parent() == nullptr)
        return nullptr;
    TCustomForm* owner = OwnerForm(form);
    return owner != nullptr && owner->DockSite ? owner : nullptr;
}

bool WantsRemount(const TCustomForm* form, bool afterMount) {
    return (form->ParentFont && !afterMount) || form->DockSite || RemountingOwner(form) != nullptr;
}

// The form whose page is mounted: a main form's own, else its owner's. A form of another
// class that no form owns has no other page than its own.
TCustomForm* PageForm(TCustomForm* form) {
    if (form->ClassName() == "TForm1")
        return form;
    TCustomForm* owner = OwnerForm(form);
    return owner != nullptr ? owner : form;
}

void AnswerRemount(TCustomForm* form, int shuntFlag, std::string& resp) {
    if (TCustomForm* owner = RemountingOwner(form))
        owner->DockSite = false;
    form->DockSite = false;
    TCustomForm* pageForm = PageForm(form);
    std::string page;
    kvFormToHtml(pageForm, page);
    page = kvFillPlaceholders(pageForm, std::move(page), shuntFlag);
    Value answer = Value::Object();
    answer.add("m", "update");
    answer.add("o", kvBuildRemountScript(pageForm, page));
    resp = answer.dump();
    // The page document has carried the pending script into its mounted code.
    pageForm->HelpFile.clear();
}

void AnswerUpdate(TCustomForm* form, const TKVStatementList& before, const TKVStatementList& after,
                  std::string& resp) {
    std::string script = kvChangedStatements(before, after);
    script += form->HelpFile;
    TComponent* owner = form->Owner();
    if (owner != nullptr && LowerCase(owner->ClassName()) == "tform1") {
        if (auto* ownerForm = dynamic_cast<TCustomForm*>(owner)) {
            script += ownerForm->HelpFile;
            ownerForm->HelpFile.clear();
        }
    }
    form->HelpFile.clear();
    resp = R"({"m":"update","o":)";
    resp += kvjson::quote(script);
    resp += '}';
}

// --- style elements ---------------------------------------------------------------------------

std::string_view TrimLine(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return s;
}

// Lines split at CR LF, CR or LF; a break at the very end opens no further line.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

// The address in an element line: after the attribute (or, without it, after the tag's first
// `skip` characters) and its opening double quote, up to the closing one.
std::string_view ElementAddress(std::string_view line, std::string_view attribute, size_t skip) {
    const size_t at = line.find(attribute);
    line.remove_prefix(at == std::string_view::npos ? std::min(skip, line.size())
                                                    : at + attribute.size());
    const size_t open = line.find('"');
    if (open != std::string_view::npos)
        line.remove_prefix(open + 1);
    const size_t close = line.find('"');
    return close == std::string_view::npos ? std::string_view() : line.substr(0, close);
}

// The text between "<style>" and "</style>", found without regard to case.
std::string_view StyleText(std::string_view line) {
    const std::string lower = LowerCase(line);
    const size_t open = lower.find("<style>");
    const size_t close = lower.find("</style>");
    if (open == std::string::npos || close == std::string::npos || close < open + 7)
        return {};
    return line.substr(open + 7, close - open - 7);
}

// Addresses and style texts go into the statements as string literals, so that whatever an
// element line holds stays its text.
void AppendScriptStatement(std::string& out, const std::string& i, std::string_view src) {
    const std::string v = "oScript" + i;
    out += "var " + v + " = document.createElement(\"script\");" + v +
           ".type = \"text/javascript\";" + v + ".src = ";
    out += kvjson::quoteForScript(src);
    out += ";document.getElementsByTagName(\"head\")[0].appendChild(" + v + ");";
}

void AppendStyleStatement(std::string& out, const std::string& i, std::string_view css) {
    const std::string v = "styleNode" + i;
    out += "var " + v + " = document.createElement(\"style\");" + v + ".innerHTML=";
    out += kvjson::quoteForScript(css);
    out += ";document.head.appendChild(" + v + ");";
}

void AppendLinkStatement(std::string& out, const std::string& i, std::string_view href) {
    const std::string v = "oScript" + i;
    out += "var " + v + " = document.createElement(\"link\");" + v + ".type = \"text/css\";" + v +
           ".rel  = \"stylesheet\";" + v + ".href = ";
    out += kvjson::quoteForScript(href);
    out += ";document.getElementsByTagName(\"head\")[0].appendChild(" + v + ");";
}

void AppendElementStatement(std::string& out, size_t index, std::string_view line) {
    const std::string lower = LowerCase(line.substr(0, 8));
    const std::string i = std::to_string(index);
    if (lower.starts_with("<script "))
        AppendScriptStatement(out, i, ElementAddress(line, "src=", 3));
    else if (lower.starts_with("<style>"))
        AppendStyleStatement(out, i, StyleText(line));
    else if (lower.starts_with("<link "))
        AppendLinkStatement(out, i, ElementAddress(line, "href=", 4));
}

// The "mounted" posts for the forms of the page whose mounted hook has not run yet.
void AppendMountedPosts(std::string& out, const TCustomForm* pageForm) {
    const int count = Screen->FormCount();
    for (int k = 0; k < count; ++k) {
        TCustomForm* form = Screen->Forms(k);
        if (form->Owner() != pageForm || !form->OnMouseDown)
            continue;
        out += kCR;
        out += R"(axios.post('/korvo/post','{"m":"mounted","i":)" + std::to_string(form->Handle()) +
               R"(}').then(resp =>{me.procResp(resp.data);});)";
    }
}

}  // namespace

std::string kvStyleToScript(const std::string& style) {
    try {
        std::string out;
        const std::vector<std::string_view> lines = SplitLines(style);
        for (size_t i = 0; i < lines.size(); ++i)
            AppendElementStatement(out, i, TrimLine(lines[i]));
        return out;
    } catch (...) {
        // The re-mount goes on without the head elements rather than failing the answer.
        return {};
    }
}

std::string kvBuildRemountScript(TCustomForm* pageForm, const std::string& page) {
    std::string out = kvStyleToScript(std::string(kvCutSection(page, cStyleSection)));
    out.reserve(out.size() + page.size() + 256);
    out += kCR;
    out += "var Profile = Vue.extend({";
    out += kCR;
    // The app section stays markup: the literal evaluates to its exact text.
    out += "template : `";
    out += kvTemplateLiteralText(kvCutAppSection(page));
    out += "`,";
    for (const TKVPageSection* section : {&cDataSection, &cMountedSection, &cMethodsSection}) {
        out += kCR;
        out += kvCutSection(page, *section);
    }
    out += kCR;
    out += "})";
    out += kCR;
    // "me" names the new instance: the sub-forms' "mounted" answers go to it, and so do the
    // methods of a script that the page applied with every "this." turned into "me." (its
    // answer to "onmouseup"). The old instance is no longer mounted.
    out += R"(var me = new Profile().$mount("#app");)";
    AppendMountedPosts(out, pageForm);
    return out;
}

void ProcessAfter(TCustomForm* AForm, const TKVStatementList& ABefore, int AShuntFlag,
                  std::string& AResp, bool AAfterMount) {
    const TKVStatementList jaAfter = kvTakeSnapshot(kvSnapshotRoot(AForm));
    if (!IsAnsweredMode(AForm->HelpKeyword))
        return;
    if (WantsRemount(AForm, AAfterMount))
        AnswerRemount(AForm, AShuntFlag, AResp);
    else
        AnswerUpdate(AForm, ABefore, jaAfter, AResp);
}
