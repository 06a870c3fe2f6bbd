// The command table is the protocol: one row per command code with its
// handler and the dispatcher's rules for it. Handlers hold only their own
// logic; the checks (blocking, fatal state, device type), the printer text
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
#include "network_linux.h"
#include "non_volatile_memory.h"
#include "ofd_relay.h"
#include "params.h"
#include "picture.h"
#include "print_archive.h"
#include "repfunc.h"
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
    R_Z = 1u << 2,        // refused while FatalStatus is not 0
    R_T57 = 1u << 3,      // only on device type 57
    R_T58 = 1u << 4,      // only on device type 58
    R_E = 1u << 5,        // ENQ answers off during the handler
    R_P = 1u << 6,        // packet command
    R_NOREPLY = 1u << 7,  // never answered
    R_CODE = 1u << 8,     // the handler is given the command code
    R_OFD = 1u << 9,      // the OFD server's address and port are applied again after
    R_CAN = 1u << 10,     // a CAN received during the command is forgotten after it
};

using Handler = uint8_t (*)();
using CodeHandler = uint8_t (*)(uint8_t);

struct CommandRow {
    uint8_t code;
    uint32_t rules;
    Handler handler;
    CodeHandler codeHandler;
};

uint8_t NoOperation() { return 0; }

// Zeroes the cash in the drawer (done by the dispatcher itself).
uint8_t ZeroCashInDrawer();

// Rows whose handler is still null are answered as unsupported (error 2)
// until their module is built.
const CommandRow kCommands[] = {
    {0x00, 0, FnGetStatus, nullptr},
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
    {0x14, 0, FnSetDate, nullptr},
    {0x15, R_E, FnProgramLogo, nullptr},
    {0x16, 0, FnEraseLogo, nullptr},
    {0x17, 0, FnLoadDesigns, nullptr},
    {0x18, R_E, FnLoadPicture, nullptr},
    {0x19, 0, FnGetPictureID, nullptr},
    {0x20, R_F | R_B, FnXReport, nullptr},
    {0x21, R_F | R_B | R_CODE, nullptr, FnZReport},
    {0x23, R_F | R_B, FnOpenShift, nullptr},
    {0x24, R_P, DocCmd_AddItemInfo, nullptr},
    {0x30, R_F | R_B, DocCmd_OpenDoc, nullptr},
    {0x31, R_B, DocCmd_CloseDoc, nullptr},
    {0x32, R_B, FnAnnulDoc, nullptr},
    {0x33, R_B, FnBreakDoc, nullptr},
    {0x34, 0, PrintCutCommand, nullptr},
    {0x40, R_P, FnPrintText, nullptr},
    {0x41, R_P, FnPrintBarcode, nullptr},
    {0x42, R_P, DocCmd_AddPosn, nullptr},
    {0x44, R_B | R_P, FnSubTotal, nullptr},
    {0x45, R_B | R_P, FnDiscount, nullptr},
    {0x47, R_B | R_P, FnPayment, nullptr},
    {0x48, R_B | R_P, FnCashInOut, nullptr},
    {0x49, R_B | R_P, FnPrintRecv, nullptr},
    {0x50, R_B | R_Z, FnSetDepMoney, nullptr},
    {0x51, R_B, FnSetTaxMoney, nullptr},
    {0x52, R_B | R_P, FnCheckDocMoney, nullptr},
    {0x53, R_B, FnOpenCopy, nullptr},
    {0x54, R_B | R_Z, ZeroCashInDrawer, nullptr},
    {0x55, R_T57 | R_E, FnPrintGraphics, nullptr},
    {0x56, 0, FnPrintPicture, nullptr},
    {0x57, R_B, FnPrintRecvOFD, nullptr},
    {0x58, R_F | R_B, FnCorrection, nullptr},
    {0x59, R_F | R_B, FnFNReport, nullptr},
    {0x60, 0, FnRegistration, nullptr},
    {0x63, 0, FnClearing, nullptr},
    {0x64, R_B, FnSetDocSum, nullptr},
    {0x65, 0, NoOperation, nullptr},
    {0x66, 0, NoOperation, nullptr},
    {0x67, R_T57 | R_E, FnPrintPng, nullptr},
    {0x71, R_B, FnCloseFN, nullptr},
    {0x73, R_F, FnPrintFNDoc, nullptr},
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
    {0xA0, R_F | R_B | R_CODE, nullptr, FnZReport},
    {0xA1, R_F | R_B, FnPrintLastZReportCopy, nullptr},
    {0xA2, R_NOREPLY, NoOperation, nullptr},
    {0xA3, R_B, FnPrintRegistrationCopy, nullptr},
    {0xA4, 0, FnFaultyCloseFN, nullptr},
    {0xA5, 0, Network_CheckOFDConnection, nullptr},
    {0xA6, 0, Kabinet_CashInfoReport, nullptr},
    {0xA7, 0, Kabinet_RegisterReport, nullptr},
    {0xA8, 0, Kabinet_SetKabinetRegistrationFlag, nullptr},
    {0xA9, 0, Kabinet_GetKabinetRegistrationFlag, nullptr},
    {0xAB, 0, fnWiFiDoRequest, nullptr},
    {0xB0, 0, FnEJ_Clear, nullptr},
    {0xB1, R_CAN, FnEJ_PrintDoc, nullptr},
    {0xB2, R_CAN, FnEJ_PrintShift, nullptr},
    {0xB3, R_CAN, FnEJ_PrintDate, nullptr},
    {0xB4, 0, FnEJ_GetInfo, nullptr},
    {0xB5, 0, FnEJ_GetDoc, nullptr},
};

const uint8_t array_packet_mode_cmd[] = {0x24, 0x40, 0x41, 0x42, 0x44, 0x45, 0x47, 0x48, 0x49, 0x52};

const CommandRow* findRow(uint8_t code)
{
    for (const auto& row : kCommands)
        if (row.code == code)
            return &row;
    return nullptr;
}

bool isPacketCommand(uint8_t code)
{
    for (uint8_t c : array_packet_mode_cmd)
        if (c == code)
            return true;
    return false;
}

bool packetMode() { return (DocFormMode & 0x02) != 0; }

uint8_t ZeroCashInDrawer()
{
    std::memset(nvr + 185, 0, 8);
    UpdateNVR();
    return 0;
}

void logCommandEnd(uint8_t code, uint8_t result)
{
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
    if ((row.rules & R_Z) && FatalStatus != 0)
        return 0x20;
    if (row.rules & R_F)
        PrintLayer_ClearTextFile();
    if (row.rules & R_E)
        OnLineFlag &= static_cast<uint16_t>(~0x80);
    uint8_t result = row.codeHandler ? row.codeHandler(code) : row.handler();
    if (row.rules & R_E)
        OnLineFlag |= 0x80;
    if (row.rules & R_CAN)
        OnLineFlag &= static_cast<uint16_t>(~0x01);
    if (row.rules & R_OFD)
        Network_SetOfdFromConfig();
    return result;
}

} // namespace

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
    CmdEndProc(CurrCmdToExec, 0x30);
}

void CmdEndProc(uint8_t code, uint8_t result)
{
    CLOG(LOG_DEBUG, "CmdEndProc()");
    CLOG(LOG_DEBUG, "Error code: %d", result);
    diagNvr[2] = result;
    diagNvr[3] = 0;
    UpdateDiagNVR();
    curr_active_cmd_step = 0;
    const CommandRow* row = findRow(code);
    if (row && (row->rules & R_NOREPLY)) {
        is_cmd_active = 0;
        return;
    }
    if (packetMode() && isPacketCommand(code)) {
        if (result != 0) {
            ReturnFlag = static_cast<uint16_t>((ReturnFlag | 0x02) & ~0x01);
            SendReturn(result, CmdData, CmdDataSize);
        } else {
            ReturnFlag &= static_cast<uint16_t>(~0x01);
        }
        is_cmd_active = 0;
        return;
    }
    CLOG(LOG_INFO, "Send command %x size data %d", code, CmdDataSize);
    SendReturn(result, CmdData, CmdDataSize);
    is_cmd_active = 0;
}

void DoFunction()
{
    if (is_cmd_active == 0)
        return;
    uint8_t code = CurrCmdToExec;
    CLOG(LOG_INFO, "DoFunction %02X Step=%d", code, curr_active_cmd_step);
    if (curr_active_cmd_step == 0)
        Params_Reset();
    if (code != 0x06)
        SetStatusErrorExt(0);

    const CommandRow* row = code > 0xB5 ? nullptr : findRow(code);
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
    CmdEndProc(code, result);
    logCommandEnd(code, result);
}
