#include "kvLoadApp.h"

#include <random>
#include <stdexcept>

#include "engine/kvLog.h"
#include "engine/kvVars.h"
#include "forms/KorvoApplication.h"
#include "kvAppLibrary.h"
#include "kvHostHooks.h"
#include "kvSession.h"
#include "system/Files.h"

namespace {

constexpr int cPoolSize = 5;
constexpr kvsys::ModuleHandle cLoadedThreshold = 32;

// Seeded once per run, so that pages spread over the pooled connections.
int kvRandomConnectionIndex() {
    static std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, cPoolSize - 1)(generator);
}

TForm* kvCallLoad(PkvLoad fLoad, const std::string& params) {
    const int k = kvRandomConnectionIndex();
    void* connection = gfPooledConnection ? gfPooledConnection(k) : nullptr;
    return fLoad(params, connection, Application, Screen);
}

bool kvRetries(TLoadRoad road) {
    return road == TLoadRoad::Recreate || road == TLoadRoad::Page;
}

// Holds a load until its form has become a live page. A load that fails before that frees
// the form and releases the library, so that failed requests leak neither; a form already
// marked as a live page stays and is freed, with its library, by the expiry scan.
class TPendingPage {
public:
    explicit TPendingPage(kvsys::ModuleHandle library)
        : FLibrary(library), FFormCount(Screen->FormCount()) {}
    ~TPendingPage() {
        if (!FDone)
            Abandon();
    }
    TPendingPage(const TPendingPage&) = delete;
    TPendingPage& operator=(const TPendingPage&) = delete;

    void SetForm(TCustomForm* form) { FForm = form; }
    void Done() { FDone = true; }

private:
    void Abandon() {
        if (FForm != nullptr && FForm->ScreenSnap) {
            if (FForm->HelpContext == 0)
                FForm->HelpContext = static_cast<int>(FLibrary);
            return;
        }
        // This runs while the request's own failure unwinds, so a failure of the form's
        // destruction code cannot travel on; as in the expiry scan, its library stays loaded.
        try {
            delete FForm;
        } catch (...) {
            AddMsg(" -> Except when freeing the form");
            return;
        }
        // A form that the library made and that is still listed runs its code: keep the load.
        if (Screen->FormCount() <= FFormCount)
            kvsys::FreeLibrary(FLibrary);
    }

    kvsys::ModuleHandle FLibrary;
    int FFormCount;
    TCustomForm* FForm = nullptr;
    bool FDone = false;
};

std::string kvMakeLivePage(kvsys::ModuleHandle library, PkvLoad fLoad, const kvjson::Value& joPara,
                           const TLoadRequest& request) {
    AddMsg("0 Assigned fLoad.");
    kvsys::SetCurrentDir(gsMainDir);
    TPendingPage pending(library);
    const int formCount = Screen->FormCount();
    const std::string params = joPara.dump();
    TForm* oForm = kvCallLoad(fLoad, params);
    AddMsg("0 fLoad Success.");
    if (kvRetries(request.Road) && Screen->FormCount() == formCount) {
        oForm = kvCallLoad(fLoad, params);
        AddMsg("0 fLoad 2 times.");
    }
    if (oForm == nullptr)
        throw std::runtime_error("kvLoad answered no form");
    pending.SetForm(oForm);
    kvStartSession(oForm, library, joPara, request);
    kvRenewSession(oForm);
    oForm->HelpContext = static_cast<int>(library);
    std::string page = kvRenderPage(oForm);
    pending.Done();
    return page;
}

// The library exists but makes no page now: the answer says so (a GET gets 503), and so
// does a line for the operator, who has no other way to learn why.
void kvAppUnavailable(const std::string& name, const TAppLibrary& library,
                      THttpConnection& client) {
    client.SetAnswerKind(TAnswerKind::Unavailable);
    const std::string reason =
        library.Handle == 0 ? kvsys::LastLoadError() : library.File + " has no export kvLoad";
    kvReportToOperator("cannot load the application " + name + ": " + reason);
}

}  // namespace

std::string kvLoadApp(const std::string& name, const kvjson::Value& joPara,
                      const TLoadRequest& request) {
    const TAppLibrary library = kvPickAppLibrary(name);
    const auto fLoad =
        library.Handle > cLoadedThreshold
            ? reinterpret_cast<PkvLoad>(kvsys::GetProcAddress(library.Handle, "kvLoad"))
            : nullptr;
    if (fLoad == nullptr) {
        if (!library.File.empty())
            kvAppUnavailable(name, library, request.Client);
        // Nothing of it runs, so nothing keeps the library.
        if (library.Handle != 0)
            kvsys::FreeLibrary(library.Handle);
        return gsErrorHtml;
    }
    return kvMakeLivePage(library.Handle, fLoad, joPara, request);
}
