// The LCD drawer device of the board. Its control requests belong to the board's
// driver; only their codes and the one-byte argument are ours. Log texts are
// handed to the log store in CP866, as everywhere in the program.
#include "bsp.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>

#include "EncodeConvertor.h"
#include "logstore/logstore.h"
#include "platform/root.h"
#include "platform/ticks.h"

extern "C" {

int fdLcdDrawer = -1;

int g_bsp_lcd_drawer_init() {
    const std::string path = Platform_Path("/dev/matrixLcd_drawer");
    const int rc = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    fdLcdDrawer = rc;
    if (rc > 0) return rc;
    logERR_c(0, CP866_TEXT("утверждение (rc) == 0 провалено: %s"), std::strerror(errno));
    return rc;
}

void g_bsp_lcd_drawer_update() { Platform_SleepTicks(Platform_MsToTicks(50)); }

namespace {
void drawerRequest(unsigned long request, const char* failureText) {
    unsigned char param = 0xFF;
    if (ioctl(fdLcdDrawer, request, &param) != 0) logERR_c(0, failureText, std::strerror(errno));
}
}  // namespace

void g_bsp_lcd_drawer_reinit() {
    drawerRequest(0xAAAA, CP866_TEXT("утверждение (ioctl( fdLcdDrawer, 0xAAAA, &param )) == 0 провалено: %s"));
}
void g_bsp_lcd_drawer_print_state() {
    drawerRequest(0xBBBB, CP866_TEXT("утверждение (ioctl( fdLcdDrawer, 0xBBBB, &param )) == 0 провалено: %s"));
}
void g_bsp_lcd_drawer_service1() {
    drawerRequest(0xCCCC, CP866_TEXT("утверждение (ioctl( fdLcdDrawer, 0xCCCC, &param )) == 0 провалено: %s"));
}
void g_bsp_lcd_drawer_service2() {
    drawerRequest(0xDDDD, CP866_TEXT("утверждение (ioctl( fdLcdDrawer, 0xDDDD, &param )) == 0 провалено: %s"));
}
}
