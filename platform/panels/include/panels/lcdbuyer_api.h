// Stand-in for libbuyerlcd, the customer-facing monochrome panel; the same
// frame layout as the cashier's panel (panels/lcdmono_api.h).
#pragma once
#include "panels/lcdmono_api.h"

extern "C" {
int LcdBuyer_API_Init();
int LcdBuyer_API_UpdateScreen(const uint8_t* frame);
}

PanelStubState LcdBuyer_Stub_State();
bool LcdBuyer_Stub_WaitUpdates(unsigned updates, unsigned ms);
bool LcdBuyer_Stub_WritePng(const std::string& path, unsigned scale);
void LcdBuyer_Stub_Reset();
