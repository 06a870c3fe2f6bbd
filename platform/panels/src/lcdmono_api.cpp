/*
 * Passes the cashier panel's calls to its own panel object; both C entry points return 0 whatever
 * the model or frame.
 */
#include "panels/lcdmono_api.h"

#include "panel_stub.h"

namespace {
PanelStub& panel()
{
    // Built on the first call, once even when threads race for it.
    static PanelStub p;
    return p;
}
} // namespace

int LcdMono_API_Init(int model)
{
    panel().init(model);
    return 0;
}

int LcdMono_API_UpdateScreen(const uint8_t* frame)
{
    panel().update(frame);
    return 0;
}

PanelStubState LcdMono_Stub_State() { return panel().state(); }
bool LcdMono_Stub_WaitUpdates(unsigned updates, unsigned ms) { return panel().waitUpdates(updates, ms); }
bool LcdMono_Stub_WritePng(const std::string& path, unsigned scale) { return panel().writePng(path, scale); }
void LcdMono_Stub_Reset() { panel().reset(); }
