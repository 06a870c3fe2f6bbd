/*
 * Forwards the C entry points and the test hooks to one panel object private to this unit, so
 * frames sent here leave the cashier panel's state alone.
 */
#include "panels/lcdbuyer_api.h"

#include "panel_stub.h"

namespace {
PanelStub& panel()
{
    static PanelStub p;
    return p;
}
} // namespace

int LcdBuyer_API_Init()
{
    // Init takes no model here, so the state records 0.
    panel().init(0);
    return 0;
}

int LcdBuyer_API_UpdateScreen(const uint8_t* frame)
{
    panel().update(frame);
    return 0;
}

PanelStubState LcdBuyer_Stub_State() { return panel().state(); }
bool LcdBuyer_Stub_WaitUpdates(unsigned updates, unsigned ms) { return panel().waitUpdates(updates, ms); }
bool LcdBuyer_Stub_WritePng(const std::string& path, unsigned scale) { return panel().writePng(path, scale); }
void LcdBuyer_Stub_Reset() { panel().reset(); }
