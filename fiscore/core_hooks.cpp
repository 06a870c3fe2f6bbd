// Joins the driver layer to the core: the drivers (storage, printer, command
// channels, network) call nothing above them, and what they need from above
// is set here, before main, as their hooks. CMake compiles this file into
// every program that links the core (the core itself, its tests, the
// fuzzers), so none of them runs the drivers without their hooks; the idle
// hook alone is left to the start-up and the tests.
//
// Everything here has internal linkage: two copies in one program only set
// the same hooks twice.
#include "command_buffer_linux.h"
#include "cycle.h"
#include "designs.h"
#include "fn_info.h"
#include "heatprint.h"
#include "last_printed_doc.h"
#include "network_linux.h"
#include "ofd_relay.h"

namespace {

bool setDriverHooks()
{
    CommandBuffer_SetCycleWorkHook(MainCycle_OfdWorkWaiting);
    PrintLayer_SetPrintedByteKeeper(LastPrintedDoc_PutChar);
    PrintLayer_SetPaperTypeSource(GetPaperType);
    Network_SetMessageSource(OFDRelay_AskMessage, OFDRelay_CancelAsk);
    Network_SetPollWork(FnInfo_Poll);
    Network_SetClientGoneWork(FnInfo_ClientGone);
    return true;
}

// The setters only store into pointers that are constant-initialised, so
// the order of static initialisation does not matter.
[[maybe_unused]] const bool driverHooksSet = setDriverHooks();

} // namespace
