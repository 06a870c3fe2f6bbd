// The shared library as the main program loads it, beside the printer
// library: both have serial and log layers of the same names, and neither may
// bind to the other's.
#include "buyerdisp/CDisplayText.h"
#include "heatprint/log.h"
#include "heatprint/serial_HAL.h"

#include "dispsim/dispsim.h"
#include "testsupport/testroot.h"

#include <chrono>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace std::chrono_literals;

TEST(SharedLibrary, ExportsOnlyTheDisplayClasses)
{
    void* so = ::dlopen(BUYERDISP_SO, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(so, nullptr) << ::dlerror();
    for (const char* hidden : {"Serial_Open", "Serial_Close", "Serial_WriteBuffer", "Serial_ReadBuffer",
                               "Serial_ReadBufferInsideMarkers", "Serial_GetTxByteCount", "Serial_GetRxByteCount",
                               "selectRead", "Log_SetLevel", "Log_GetLevel", "Log_Close", "Log_PrintFormatString",
                               "_Z13Platform_PathRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"}) {
        // Looked up in this library alone, not in the whole process.
        Dl_info info;
        void* sym = ::dlsym(so, hidden);
        bool fromDisplay = sym && ::dladdr(sym, &info) && std::string(info.dli_fname).find("buyerdisp") != std::string::npos;
        EXPECT_FALSE(fromDisplay) << hidden;
    }
    EXPECT_NE(::dlsym(so, "_ZN12CDisplayText10showStringERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi"),
              nullptr);
    ::dlclose(so);
}

TEST(SharedLibrary, PrinterLayersStayThePrinters)
{
    // The printer library's build: starting level 6, and 57600 baud, which
    // the display's own build refuses.
    EXPECT_EQ(Log_GetLevel(), 6);
    TestRoot root;
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    char name[128];
    ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);
    root.mkdirs("/dev");
    ASSERT_EQ(::symlink(name, root.at("/dev/ttyS10").c_str()), 0);
    int fd = Serial_Open("/dev/ttyS10", 57600);
    EXPECT_GE(fd, 0);
    Serial_Close(fd);
    ::close(master);
}

TEST(SharedLibrary, DisplayWorksThroughTheLoadedLibrary)
{
    TestRoot root;
    dispsim::Options o;
    o.logToStderr = false;
    dispsim::DisplaySim sim(o);
    ASSERT_TRUE(sim.start(root.path()));
    CDisplayText display;
    display.setMovingDelay(5);
    ASSERT_TRUE(display.showString("Via the library", 0));
    ASSERT_TRUE(sim.waitForHistory(0, 1, 3s));
    EXPECT_EQ(sim.text(0), "Via the library");
    EXPECT_TRUE(sim.errors().empty());  // opened at the display's 9600 baud
}
