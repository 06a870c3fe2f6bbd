#include "cycle.h"

#include "CLogHelper.h"
#include "command_buffer_linux.h"
#include "copy_log.h"
#include "devices.h"
#include "fn_info.h"
#include "fn_linux.h"
#include "heatprint.h"
#include "idle_hook.h"
#include "last_printed_doc.h"
#include "led.h"
#include "solum_memory_linux.h"
#include "ffunc.h"
#include "fisn.h"
#include "network_linux.h"
#include "non_volatile_memory.h"
#include "ofd_relay.h"
#include "params.h"
#include "picture.h"
#include "print_archive.h"
#include "startup.h"
#include "status.h"
#include "timer.h"
#include "version.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>


namespace {

// The watchdog's debug hook writes the cycle's trace lines at debug level.
void iwdgTrace(const char* text) { iwdg_debug_put_message(text); }

const uint32_t BaudTable[] = {4800, 9600, 19200, 38400, 57600, 115200};

// The link's request is served once the client has been quiet for a while:
// its next command usually follows within milliseconds, and the link's
// storage exchange is not to come between two of them. A request that has
// waited the period the link used to ask at is served between any two.
constexpr uint32_t LINK_QUIET_TICKS = 10;
constexpr uint32_t LINK_ASK_MAX_WAIT_TICKS = 30;

// When a client's frame or command last ended (main thread only).
uint32_t g_lastClientTick = 0;

void noteClientActivity()
{
    g_lastClientTick = Timer_GetCounter();
    OFDRelay_NoteChange();
}

bool clientQuiet()
{
    return IncomingCmdStep == 0 && !CommandBuffer_AnyWaiting() &&
           Timer_GetCounter() - g_lastClientTick >= LINK_QUIET_TICKS;
}

// The link asks and may be served now: between the steps of a command (the
// gate decides), or between commands once the client is quiet.
bool linkServable()
{
    return OFDRelay_LinkAsking() &&
           (is_cmd_active != 0 || clientQuiet() || OFDRelay_AskWaited(LINK_ASK_MAX_WAIT_TICKS));
}

} // namespace

void ReadCmd(ReaderFn reader, uint8_t* buffer, uint16_t& byteCount, uint8_t channel)
{
    uint8_t result = reader();
    if (result == ERROR_WAITING) {
        iwdgTrace("ReadFunction == ERROR_WAITING");
        return;
    }
    // A frame ended (taken, refused, dropped or a reset): what the OFD gate
    // says may change.
    noteClientActivity();
    diagNvr[0] = CurrCmdToExec;
    diagNvr[1] = 0;
    diagNvr[2] = result;
    diagNvr[3] = 0;
    UpdateDiagNVR();
    if (result != ERROR_OK) {
        iwdgTrace("ReadFunction != ERROR_OK");
        SolumMemory_CommitPoint();
        SendReturn(result, nullptr, 0);
        iwdgTrace("RFunc != ERROR_OK end");
        return;
    }
    if (CurrCmdToExec == 0x9C) {
        ReadFunction_ReleaseLines();
        iwdgTrace("CurrCmdToExec == FN_RESET");
        InitDevices();
        return;
    }
    iwdgTrace("CurrCmdToExec != FN_RESET");
    // The diagnostic record goes to disk with the command's end; a failed
    // save there is bookkeeping: the fatal state refuses what needs the
    // records, and a status request still answers.
    SolumMemory_StartCommand();
    CmdData = buffer;
    CmdDataSize = byteCount;
    is_cmd_active = channel;
}

bool MainCycle_OfdWorkWaiting()
{
    return linkServable() || (CommandBuffer_OfdAnswerCount() > 0 && OFDRelay_MayServeAnswer());
}

bool MainCycle_Idle()
{
    // A request waiting for the client to be quiet is served at a tick.
    return is_cmd_active == 0 && IncomingCmdStep == 0 && !FnInfo_ArchiveHoldActive() &&
           !(OFDRelay_LinkAsking() && !linkServable());
}

namespace {

// Something for the cycle to do at once: a command under way, bytes of a
// frame on a channel, an OFD answer queued or the link asking.
bool WorkWaiting()
{
    return is_cmd_active != 0 || CommandBuffer_AnyWaiting() || MainCycle_OfdWorkWaiting();
}

} // namespace

void MainCycle_Step()
{
    iwdgTrace("Main cycle start");
    iwdgTrace("Network_Process");
    // The cycle's pause is for when it has nothing to do: never while input
    // or a queued answer waits, nor after a wait for input that lasted its
    // ticks (that wait was the pause; a second one would only wake it again).
    const bool paused = CommandBuffer_TakeWaitLasted();
    if (WorkWaiting() || paused)
        Network_Poll();
    else
        Network_Process();
    // ENQ bytes seen on TCP are acknowledged here, once per cycle.
    CommandBuffer_EnqCheck();
    iwdgTrace("DoFunction");
    const bool running = is_cmd_active != 0;
    {
        std::lock_guard<std::mutex> lk(ofd_mutex);
        DoFunction();
    }
    if (running && is_cmd_active == 0)
        noteClientActivity();  // a command ended: it may have left a message
    // The OFD link's request for the next message: the gate and the reading
    // run here, on the thread that owns the module and the state.
    if (linkServable())
        OFDRelay_ServeLink();
    if (is_cmd_active != 0) {
        iwdgTrace("Main cycle end");
        return;
    }
    // An OFD server's answer is written to the storage module between commands.
    OFDRelay_ServeAnswer();
    // Records changed outside a command are made durable before the next one.
    SolumMemory_Commit();
    iwdgTrace("ReadFunction");
    SetRSActive(CommandBuffer_GetRS232Count() > 0 ? 1 : 0);
    const bool framing = IncomingCmdStep != 0;
    ReadCmd(ReadFunction, CmdCashSoftData, CmdCashSoftDataSize, 1);
    if (framing && IncomingCmdStep == 0 && is_cmd_active == 0)
        noteClientActivity();  // bytes skipped or a frame given up without a result
    if (is_cmd_active == 0) {
        ReadFunction_ReleaseLines();
        iwdgTrace("ReadFunctionAgent");
        ReadCmd(ReadFunctionAgent, CmdAgentData, CmdAgentDataSize, 2);
    }
    iwdgTrace("Main cycle end");
}

void Fiscore_Startup()
{
    // The log first, at the saved level (a saved 0 means info).
    c_log_start();
    uint32_t level = SolumMemory_LoadLogLevel();
    if (level == 0)
        level = LOG_INFO;
    c_log_setLvl(static_cast<int>(level));
    CLOG(LOG_ERROR, "start %s", Fiscore_VersionText().c_str());

    // Storage exchange thread, printer, ticks and devices. Lower layers
    // that wait (the module's start-up check, the printer) run the network
    // step through the idle hook. The drivers' other hooks into the core
    // are set before main (core_hooks.cpp).
    Idle_SetHook(Network_Process);
    // Waits with nothing due end only when there is something to do: the
    // cycle's for input, the OFD link's for a change of what it may send.
    CommandBuffer_SetCycleIdleHook(MainCycle_Idle);
    Network_SetMessageWait(OFDRelay_AwaitChange);
    FN_ThreadInit();
    LastPrintedDoc_Init();
    PrintArchive_Init();
    Picture_Init();
    ThermalHead_HAL_Init();
    Timer_Init();
    StatusLed_Init();
    Beeper_Init();
    Hardware_API_Init();
    TestButton_Init();
    Drawer_Init();

    // State files, devices (with the state check) and the receive queues.
    LoadSolumMemory();
    InitLog();
    if (config[CONFIG_WATCHDOG_OPTIONS] & 0x01) {
        iwdg_init();
        iwdg_debug_print();
    }
    InitDevices();
    iwdg_reset();
    CommandBuffer_Init();

    // The OFD server's address and port from the configuration.
    Network_SetOfdFromConfig();

    // The RS-232 command channel when a device path is configured.
    char rsPath[EXTCFG_RS232_PATH_WIDTH + 1] = {0};
    std::memcpy(rsPath, ExtendedConfig + EXTCFG_RS232_PATH, EXTCFG_RS232_PATH_WIDTH);
    if (rsPath[0] != '\0') {
        uint8_t baudIndex = config[CONFIG_BAUD_INDEX];
        RS232_ServerInit(rsPath, BaudTable[baudIndex > 5 ? 5 : baudIndex]);
    }

    // The TCP command channels, retried every 500 ms until they listen.
    Network_LoadEnvironment();
    for (;;) {
        int r = Network_ServerInit(Network_TcpMainPort, Network_TcpAgentPort);
        Timer_Delay(50);
        if (r == 0)
            break;
    }

    // The OFD link thread, retried every 500 ms until it runs.
    for (;;) {
        int r = Network_ClientInit();
        Timer_Delay(50);
        if (r == 0)
            break;
    }

    // A fresh command state: no CAN seen, nothing received, no command
    // running, no replaced storage module; ENQ bytes are answered from here on.
    iwdg_reset();
    OnLineFlag = 0;
    CmdDataSize = 0;
    curr_active_cmd_step = 0;
    FNSubstitutionDetected = 0;
    OnLineFlag |= 0x80;
    is_cmd_active = 0;

    iwdgTrace("Start main cycle");
    Hardware_API_EnableInterrupt();
    CLOG(LOG_ERROR, "All Inited OK");
    CLOG(LOG_ERROR, "FatalStatus %u", static_cast<unsigned>(FatalStatus));
    CLOG(LOG_ERROR, "Status %u", static_cast<unsigned>(Status));
}

void Hardware_API_Init()
{
    CLOG(LOG_INFO, "Hardware API init");
    setpriority(PRIO_PROCESS, 0, -11);
    CLOG(LOG_INFO, "Process niceness is now %d", getpriority(PRIO_PROCESS, 0));
}

void Hardware_API_BootJump() { CLOG(LOG_INFO, "Jump bootloader command"); }
void Hardware_API_EnableInterrupt() {}
void Hardware_API_DisableInterrupt() {}
void Hardware_API_EnterCriticalSection() {}
void Hardware_API_ExitCriticalSection() {}

uint64_t mtime()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000000u + ts.tv_nsec / 1000);
    return (static_cast<uint64_t>(static_cast<uint32_t>(ts.tv_sec)) << 32) | low;
}

void time_print(const char* name, unsigned long microseconds)
{
    std::printf("%s:%lu us\n", name, microseconds);
    CLOG(LOG_INFO, "%s:%lu us", name, microseconds);
}
