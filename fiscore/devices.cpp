#include "devices.h"

#include "non_volatile_memory.h"

uint32_t nTypeKKM = 56;

void InitDevices() {}

uint32_t GetHostBaud()
{
    static const uint32_t table[] = {4800, 9600, 19200, 38400, 57600, 115200};
    uint8_t i = config[CONFIG_BAUD_INDEX];
    return table[i > 5 ? 5 : i];
}
