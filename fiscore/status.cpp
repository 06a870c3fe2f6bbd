/*
 * Holds the device's shared status words; only the extended error has a setter here.
 */
#include "status.h"

#include "CLogHelper.h"

uint16_t Status = 0;
std::atomic<uint16_t> FatalStatus{0};
uint16_t StatusErrorExt = 0;
uint8_t DocFormMode = 0;
uint16_t ReturnFlag = 0;
uint8_t NoPrintDoc = 0;

void SetStatusErrorExt(uint16_t code)
{
    CLOG(LOG_DEBUG, "setglobalerror = 0x%x", code);
    // With bit 1 set and 0x61 stored, a later 0x02, or even 0, is logged but dropped.
    if ((DocFormMode & 0x02) && StatusErrorExt != 0)
        return;
    StatusErrorExt = code;
}
