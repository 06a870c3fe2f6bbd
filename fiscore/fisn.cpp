// The command table is the protocol: one row per command code with its
// handler and the dispatcher's rules for it. Handlers hold only their own
// logic; the checks (blocking, device type, and each row's preconditions:
// fatal state, start of work, open document, packet mode), the printer text
// file, the ENQ switch and packet-mode replies are applied here.
#include "fisn.h"

#include "CLogHelper.h"
#include "copy_log.h"
#include "cycle.h"
#include "devices.h"
#include "doc_cash.h"
#include "doc_copy.h"
#include "doc_correction.h"
#include "doc_requisites.h"
#include "doc_payments.h"
#include "doc_positions.h"
#include "docfunc.h"
#include "ej.h"
#include "ffunc.h"
#include "fisc.h"
#include "fn_close.h"
#include "fn_info.h"
#include "fn_linux.h"
#include "heatprint.h"
#include "info_cmds.h"
#include "kabinet.h"
#include "miscfunc.h"
#include "network_linux.h"
#include "non_volatile_memory.h"
#include "ofd_relay.h"
#include "params.h"
#include "picture.h"
#include "print_archive.h"
#include "repfunc.h"
#include "result_codes.h"
#include "service_report.h"
#include "settings.h"
#include "solum_memory_linux.h"
#include "status.h"
#include "wifi.h"

#include "fcclient/texts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum RuleFlags : uint32_t {
    R_F = 1u << 0,        // empty the printer's text file first
    R_B = 1u << 1,        // blocking check (replaced storage module)
    R_T57 = 1u << 3,      // only on device type 57
    R_T58 = 1u << 4,      // only on device type 58
    R_E = 1u << 5,        // ENQ answers off during the handler
    R_P = 1u << 6,        // packet command: in packet mode only its failures are answered
    R_NOREPLY = 1u << 7,  // never answered
    R_CODE = 1u << 8,     // the handler is given the command code
    R_OFD = 1u << 9,      // the OFD server's address and port are applied again after
    R_CAN = 1u << 10,     // a CAN received during the command is forgotten after it
    R_LATE = 1u << 11,    // the handler reads its fields first, then has the checks applied
    // Answered from memory without a wait: the frame's lines go to the log
    // with the reply's (one write), not before the handler.
    R_QUICK = 1u << 12,
};

// A precondition of a row. The checks of a row run in the order written and
// the first that fails answers the command; the order is part of the
// protocol where two of them could refuse the same frame.
enum class Check : uint8_t {
    None,
    Packet,       // refused after a failed command of the packet; else its success reply is withheld
    Fatal,        // refused (0x20) on a fatal bit outside `arg`, the bits tolerated
    FatalFiscal,  // as Fatal, on a fiscalised register only
    Started,      // the start of work done, else refused (01, extended 1)
    NoDocument,   // no document open, else refused (01, extended `arg`)
    Fiscal,       // a fiscalised register, else refused (01, extended `arg`)
    ArchiveOpen,  // the storage's archive not closed, else refused (01, extended `arg`)
    ShiftClosed,  // no shift open (any shift state), else refused (0F)
};

struct Precondition {
    Check check;
    uint16_t arg;
};

constexpr size_t MAX_CHECKS = 5;
constexpr uint16_t NONE_TOLERATED = 0;

constexpr Precondition packetCheck() { return {Check::Packet, 0}; }
constexpr Precondition fatal(uint16_t tolerated) { return {Check::Fatal, tolerated}; }
constexpr Precondition fatalIfFiscal(uint16_t tolerated) { return {Check::FatalFiscal, tolerated}; }
constexpr Precondition started() { return {Check::Started, 0}; }
constexpr Precondition noDocument(uint16_t ext = EXT_DOCUMENT_OPEN) { return {Check::NoDocument, ext}; }
constexpr Precondition fiscal(uint16_t ext) { return {Check::Fiscal, ext}; }
constexpr Precondition archiveOpen(uint16_t ext) { return {Check::ArchiveOpen, ext}; }
constexpr Precondition shiftClosed() { return {Check::ShiftClosed, 0}; }

constexpr uint16_t REGEXT_DOCUMENT_OPEN = 8;   // registration's own code for an open document
// The storage commands' own extended codes.
constexpr uint16_t FNEXT_NOT_FISCAL = 2;
constexpr uint16_t FNEXT_ARCHIVE_CLOSED = 3;
constexpr uint16_t FNEXT_DOCUMENT_OPEN = 9;

using Handler = uint8_t (*)();
using CodeHandler = uint8_t (*)(uint8_t);

struct CommandRow {
    uint8_t code;
    uint32_t rules;
    Handler handler;
    CodeHandler codeHandler;
    Precondition checks[MAX_CHECKS] = {};
    void (*before)() = nullptr;               // run first, refused or not
    void (*after)(uint8_t result) = nullptr;  // run last with the command's result, refused or not
};

uint8_t NoOperation() { return 0; }

// Zeroes the cash in the drawer (done by the dispatcher itself).
uint8_t ZeroCashInDrawer();

void logOpenDocument() { CLOG(LOG_INFO, "<~~~~~~~~~ open document ~~~~~~~~~~~~~~"); }
void logCloseDocument() { CLOG(LOG_INFO, "~~~~~~~~~ close document ~~~~~~~~~~~~~>"); }
void afterOpenDocument(uint8_t) { ClearSentReqs(); }
void afterCloseDocument(uint8_t)
{
    ClearSentReqs();
    NoPrintDoc = 0;
}
void afterPosition(uint8_t) { ClearAddPosData(); }
void afterPositionData(uint8_t result)
{
    if (result)
        ClearAddPosData();
}

constexpr uint16_t allBut(uint16_t bits) { return static_cast<uint16_t>(~bits); }

// Rows whose handler is still null are answered as unsupported (error 2)
// until their module is built. A code without a row is unsupported too.
const CommandRow kCommands[] = {
    {0x00, R_QUICK, FnGetStatus, nullptr},
    {0x01, 0, FnGetShiftInfo, nullptr},
    {0x02, 0, FnGetKKMInfo, nullptr},
    {0x03, 0, FnGetDocInfo, nullptr},
    {0x04, 0, FnGetPrnStatus, nullptr},
    {0x05, 0, FnGetServiceInfo, nullptr},
    {0x06, 0, FnGetErrorInfo, nullptr},
    {0x10, 0, FnInit, nullptr},
    {0x11, R_CODE | R_OFD, nullptr, FnRWConfig},
    {0x12, R_CODE | R_OFD, nullptr, FnRWConfig},
    {0x13, 0, FnGetDate, nullptr},
    {0x14, R_LATE, FnSetDate, nullptr, {shiftClosed()}},
    {0x15, R_E, FnProgramLogo, nullptr},
    {0x16, 0, FnEraseLogo, nullptr},
    {0x17, 0, FnLoadDesigns, nullptr},
    {0x18, R_E, FnLoadPicture, nullptr},
    {0x19, 0, FnGetPictureID, nullptr},
    {0x20, R_F | R_B, FnXReport, nullptr, {fatalIfFiscal(NONE_TOLERATED), noDocument(), started()}},
    {0x21, R_F | R_B | R_CODE, nullptr, FnZReport, {started(), fatalIfFiscal(FATAL_FN_EXCHANGE | FATAL_FN)}},
    {0x23, R_F | R_B, FnOpenShift, nullptr, {started(), fatalIfFiscal(FATAL_FN)}},
    {0x24, R_P, FnAddItemInfo, nullptr, {packetCheck()}, nullptr, afterPositionData},
    {0x30, R_F | R_B, FnOpenDoc, nullptr, {fatal(FATAL_FN_EXCHANGE), started(), noDocument()}, logOpenDocument,
     afterOpenDocument},
    {0x31, R_B, FnCloseDoc, nullptr, {}, logCloseDocument, afterCloseDocument},
    {0x32, R_B, FnAnnulDoc, nullptr},
    {0x33, R_B, FnBreakDoc, nullptr},
    {0x34, 0, PrintCutCommand, nullptr},
    {0x40, R_P, FnPrintText, nullptr, {packetCheck()}},
    {0x41, R_P, FnPrintBarcode, nullptr, {packetCheck()}},
    {0x42, R_P, FnAddPosn, nullptr, {packetCheck()}, nullptr, afterPosition},
    {0x44, R_B | R_P, FnSubTotal, nullptr, {packetCheck()}},
    {0x45, R_B | R_P, FnDiscount, nullptr, {packetCheck()}},
    {0x47, R_B | R_P, FnPayment, nullptr, {packetCheck()}},
    {0x48, R_B | R_P, FnCashInOut, nullptr, {packetCheck()}},
    {0x49, R_B | R_P, FnPrintRecv, nullptr, {packetCheck()}},
    {0x50, R_B, FnSetDepMoney, nullptr, {fatal(NONE_TOLERATED)}},
    {0x51, R_B, FnSetTaxMoney, nullptr},
    {0x52, R_B | R_P, FnCheckDocMoney, nullptr, {packetCheck()}},
    {0x53, R_B, FnOpenCopy, nullptr, {fatal(NONE_TOLERATED), started()}},
    {0x54, R_B, ZeroCashInDrawer, nullptr, {fatal(NONE_TOLERATED)}},
    {0x55, R_T57 | R_E, FnPrintGraphics, nullptr},
    {0x56, 0, FnPrintPicture, nullptr},
    // Not a packet command, but refused after a failed one all the same.
    {0x57, R_B, FnPrintRecvOFD, nullptr, {packetCheck()}},
    {0x58, R_F | R_B, FnCorrection, nullptr, {fatal(NONE_TOLERATED), started()}},
    {0x59, R_F | R_B, FnFNReport, nullptr,
     {fatal(NONE_TOLERATED), started(), archiveOpen(FNEXT_ARCHIVE_CLOSED), fiscal(FNEXT_NOT_FISCAL),
      noDocument(FNEXT_DOCUMENT_OPEN)}},
    {0x60, R_LATE, FnRegistration, nullptr,
     {fatal(FATAL_SHIFT_MISMATCH), noDocument(REGEXT_DOCUMENT_OPEN), started(), shiftClosed()}},
    {0x63, 0, FnClearing, nullptr},
    {0x64, R_B, FnSetDocSum, nullptr, {packetCheck()}},
    {0x65, R_QUICK, NoOperation, nullptr},
    {0x66, R_QUICK, NoOperation, nullptr},
    {0x67, R_T57 | R_E, FnPrintPng, nullptr},
    {0x71, R_B, FnCloseFN, nullptr, {started(), fiscal(FNEXT_NOT_FISCAL)}},
    {0x73, R_F | R_LATE, FnPrintFNDoc, nullptr, {fatal(allBut(FATAL_NOT_AUTHORIZED)), noDocument(), started()}},
    {0x77, R_B, FnSendConfirm, nullptr},
    {0x78, 0, FnGetFNInfo, nullptr},
    {0x80, 0, FnOpenCashDrv, nullptr},
    {0x81, 0, FnGetCashdriver, nullptr},
    {0x82, 0, FnBeep, nullptr},
    // OFD answers reach the module through the relay's own queue
    // (OFDRelay_ServeAnswer); a client's frame with this code is refused.
    {0x85, 0, nullptr, nullptr},
    {0x90, 0, FnAvtorization, nullptr},
    {0x91, R_CODE, nullptr, FnSysIO},
    {0x93, R_NOREPLY, FnSetSpeed, nullptr},
    {0x94, R_F, FnServiceReport, nullptr},
    {0x97, R_CODE, nullptr, FnSysIO},
    {0x98, 0, FnGetLastPrintDoc, nullptr},
    {0x9B, 0, FnClearFN, nullptr},
    {0x9D, R_T58, FnPrinterDirectCommand, nullptr},
    {0x9E, 0, FnGetURL, nullptr},
    {0x9F, 0, FnSetURL, nullptr},
    {0xA0, R_F | R_B | R_CODE, nullptr, FnZReport, {started()}},
    {0xA1, R_F | R_B, FnPrintLastZReportCopy, nullptr},
    {0xA2, R_NOREPLY, NoOperation, nullptr},
    {0xA3, R_B, FnPrintRegistrationCopy, nullptr},
    {0xA4, 0, FnFaultyCloseFN, nullptr, {started(), fiscal(FNEXT_NOT_FISCAL), shiftClosed()}},
    {0xA5, 0, FnCheckOFDConnection, nullptr},
    {0xA6, 0, Kabinet_CashInfoReport, nullptr},
    {0xA7, 0, Kabinet_RegisterReport, nullptr},
    {0xA8, 0, Kabinet_SetKabinetRegistrationFlag, nullptr},
    {0xA9, 0, Kabinet_GetKabinetRegistrationFlag, nullptr},
    {0xAB, 0, fnWiFiDoRequest, nullptr},
    {0xB0, 0, FnEJ_Clear, nullptr},
    {0xB1, R_CAN | R_LATE, FnEJ_PrintDoc, nullptr, {fatal(allBut(FATAL_NOT_AUTHORIZED)), noDocument(), started()}},
    {0xB2, R_CAN | R_LATE, FnEJ_PrintShift, nullptr, {fatal(allBut(FATAL_NOT_AUTHORIZED)), noDocument(), started()}},
    {0xB3, R_CAN | R_LATE, FnEJ_PrintDate, nullptr, {fatal(allBut(FATAL_NOT_AUTHORIZED)), noDocument(), started()}},
    {0xB4, 0, FnEJ_GetInfo, nullptr},
    {0xB5, R_LATE, FnEJ_GetDoc, nullptr, {fatal(allBut(FATAL_NOT_AUTHORIZED)), noDocument()}},
};

const CommandRow* findRow(uint8_t code)
{
    for (const auto& row : kCommands)
        if (row.code == code)
            return &row;
    return nullptr;
}

bool isPacketCommand(uint8_t code)
{
    const CommandRow* row = findRow(code);
    return row && (row->rules & R_P);
}

bool packetMode() { return (DocFormMode & 0x02) != 0; }

uint8_t refuse(uint8_t result, uint16_t ext)
{
    SetStatusErrorExt(ext);
    return result;
}

uint8_t applyCheck(const Precondition& p)
{
    switch (p.check) {
    case Check::None: return 0;
    case Check::Packet: return DocPacketModeCheck();
    case Check::FatalFiscal:
        if (NonFiscalMode())
            return 0;
        [[fallthrough]];
    case Check::Fatal: return (FatalStatus & static_cast<uint16_t>(~p.arg)) ? RESULT_FATAL : 0;
    case Check::Started: return (Status & STATUS_NO_START) ? refuse(1, EXT_NO_START) : 0;
    case Check::NoDocument: return GetDocStatus() != 0 ? refuse(1, p.arg) : 0;
    case Check::Fiscal: return NonFiscalMode() ? refuse(1, p.arg) : 0;
    case Check::ArchiveOpen: return (Status & STATUS_ARCHIVE_CLOSED) ? refuse(1, p.arg) : 0;
    case Check::ShiftClosed: return nvr[NVR_SHIFT_STATE] != 0 ? RESULT_CLOSE_SHIFT : 0;
    }
    return 0;
}

uint8_t applyChecks(const CommandRow& row)
{
    for (const Precondition& p : row.checks)
        if (uint8_t r = applyCheck(p))
            return r;
    return 0;
}

uint8_t ZeroCashInDrawer()
{
    std::memset(nvr + 185, 0, 8);
    UpdateNVR();
    return 0;
}

void logCommandEnd(uint8_t code, uint8_t result)
{
    CLogHold hold;  // the command's closing lines, written together
    if (result == 0) {
        CLOG(LOG_INFO, "DoFunction %02X done", code);
        CLOG(LOG_INFO, "Command %02X - \"%s\"", code, PrintCommandDescription(code));
    } else {
        CLOG(LOG_WARN, "DoFunction %02X:  error %02X", code, result);
        CLOG(LOG_WARN, "Command %02X - \"%s\"", code, PrintCommandDescription(code));
        CLOG(LOG_WARN, "Error %02X - \"%s\"", result, PrintErrorDescription(result));
        if (result == 1 || result == 3) {
            const char* ext = StatusErrorExtText(StatusErrorExt);
            if (ext)
                CLOG(LOG_WARN, "StatusErrorExt %u (%s)", static_cast<unsigned>(StatusErrorExt), ext);
            else
                CLOG(LOG_WARN, "StatusErrorExt %u (Unknown)", static_cast<unsigned>(StatusErrorExt));
        }
    }
    CLOG(result == 0 ? LOG_INFO : LOG_WARN, "Status %u, FatalStatus %u", static_cast<unsigned>(Status),
         static_cast<unsigned>(FatalStatus));
}

// Runs the row's checks and handler; returns the command's result.
uint8_t runRow(const CommandRow& row, uint8_t code)
{
    if (!row.handler && !row.codeHandler)
        return 2;
    if ((row.rules & R_T57) && nTypeKKM != 57)
        return 2;
    if ((row.rules & R_T58) && nTypeKKM != 58)
        return 2;
    if (row.rules & R_F)
        PrintLayer_ClearTextFile();
    if (row.before)
        row.before();
    uint8_t result = (row.rules & R_LATE) ? 0 : applyChecks(row);
    if (result == 0) {
        if (row.rules & R_E)
            OnLineFlag &= static_cast<uint16_t>(~0x80);
        result = row.codeHandler ? row.codeHandler(code) : row.handler();
        if (row.rules & R_E)
            OnLineFlag |= 0x80;
    }
    if (row.after)
        row.after(result);
    if (row.rules & R_CAN)
        OnLineFlag &= static_cast<uint16_t>(~0x01);
    if (row.rules & R_OFD)
        Network_SetOfdFromConfig();
    return result;
}

} // namespace

uint8_t CommandChecks(uint8_t code)
{
    const CommandRow* row = findRow(code);
    return row ? applyChecks(*row) : 0;
}

const char* PrintCommandDescription(uint8_t code) { return fcclient::CommandText(code); }

const char* PrintErrorDescription(uint8_t code) { return fcclient::ErrorText(code); }

const char* StatusErrorExtText(uint16_t code) { return ExtErrorText(code); }

bool check_for_cmd_bloking()
{
    if (curr_active_cmd_step != 0)
        return false;
    if ((Status & 0x02) || NoPrintDoc)
        return false;
    FN_GetStatus(nullptr, nullptr, nullptr);
    return FNSubstitutionDetected == 1;
}

void command_blocking_procedure()
{
    CLOG(LOG_DEBUG, "Command blocked.");
    DataSizeOut = 0;
    CmdDataSize = 0;
    CmdEndProc(CurrCmdToExec, RESULT_BLOCKED);
}

uint8_t CmdEndProc(uint8_t code, uint8_t result)
{
    CLOG(LOG_DEBUG, "CmdEndProc()");
    CLOG(LOG_DEBUG, "Error code: %d", result);
    diagNvr[2] = result;
    diagNvr[3] = 0;
    UpdateDiagNVR();
    // What the reply reports is durable before it leaves; a commit that
    // failed answers the save error instead of success.
    if (!SolumMemory_CommitPoint() && result == 0) {
        result = SOLUM_ERR_SAVE;
        CmdDataSize = 0;
        diagNvr[2] = result;
    }
    curr_active_cmd_step = 0;
    const CommandRow* row = findRow(code);
    if (row && (row->rules & R_NOREPLY)) {
        is_cmd_active = 0;
        return result;
    }
    if (packetMode() && isPacketCommand(code)) {
        if (result != 0) {
            ReturnFlag = static_cast<uint16_t>((ReturnFlag | 0x02) & ~0x01);
            SendReturn(result, CmdData, CmdDataSize);
        } else {
            ReturnFlag &= static_cast<uint16_t>(~0x01);
        }
        is_cmd_active = 0;
        return result;
    }
    {
        // The reply's lines go to the log with one write, before the reply.
        CLogHold hold;
        CLOG(LOG_INFO, "Send command %x size data %d", code, CmdDataSize);
        SendReturn(result, CmdData, CmdDataSize);
    }
    is_cmd_active = 0;
    return result;
}

void DoFunction()
{
    if (is_cmd_active == 0)
        return;
    uint8_t code = CurrCmdToExec;
    CLOG(LOG_INFO, "DoFunction %02X Step=%d", code, curr_active_cmd_step);
    const CommandRow* row = findRow(code);
    const bool quick = row && (row->rules & R_QUICK);
    if (!quick)
        ReadFunction_ReleaseLines();  // with the frame's lines, before the handler runs
    if (curr_active_cmd_step == 0)
        Params_Reset();
    if (code != 0x06)
        SetStatusErrorExt(0);

    uint8_t result;
    if (!row) {
        result = 2;
    } else if ((row->rules & R_B) && (row->handler || row->codeHandler) && check_for_cmd_bloking()) {
        command_blocking_procedure();
        return;
    } else {
        result = runRow(*row, code);
    }
    if (result == CMD_NEXT_STEP) {
        ++curr_active_cmd_step;
        return;
    }
    if (result == CMD_SAME_STEP)
        return;
    if (packetMode() && code == 0x31)
        DocFormMode &= static_cast<uint8_t>(~0x02);
    // A state file not saved during the command fails it, with no fields.
    if (const uint8_t failed = SolumMemory_EndCommand(result); failed != result) {
        result = failed;
        DataSizeOut = 0;
    }
    CmdDataSize = DataSizeOut;
    logCommandEnd(code, CmdEndProc(code, result));
    if (quick)
        ReadFunction_ReleaseLines();
}
