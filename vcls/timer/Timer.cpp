// kvttimer.dll: a TTimer has nothing on the page (the page engine runs its interval in the
// browser); each tick the page posts arrives here and runs OnTimer.
#include "VclLibrary.h"

namespace {

using namespace kvvcl;

class TTimerRenderer : public TControlRenderer {
public:
    // The page has switched the timer off on the server, so a tick runs whatever Enabled says.
    void Event(TComponent* c, const TEventMessage&) const override { As<TTimer>(c).Fire(); }
};

}  // namespace

KV_CONTROL_LIBRARY(TTimerRenderer)
