// Start-up of the fiscal core's devices and records: the checks of the state
// records against the storage module, the device initialisation and its
// start-up ticket, and the small printing helpers of the service report.
// Above the state files, the storage driver and the print layer; runs on the
// main loop (start-up, command 0x9C, the zeroing command).
#include "startup.h"

#include "CLogHelper.h"
#include "datetime.h"
#include "designs.h"
#include "devices.h"
#include "doc_positions.h"
#include "docfunc.h"
#include "fisc.h"
#include "fn_linux.h"
#include "heatprint.h"
#include "miscfunc.h"
#include "network_linux.h"
#include "non_volatile_memory.h"
#include "print_fn_doc.h"
#include "repfunc.h"
#include "result_codes.h"
#include "service_report.h"
#include "solum_memory_linux.h"
#include "status.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Link trouble found by TestNVR, kept for the diagnosis on the ticket. TestFN clears it, and
// InitDevices runs TestFN after TestNVR has returned 0, so bits set by a failed TestNVR last until
// the ticket is built.
uint16_t FNFlag = 0;

namespace {

constexpr uint32_t FN_ALIVE_WAIT_MS = 5000;

// The diagnosis treats both link bits alike; TestNVR picks the first for RESULT_FN_NO_LINK and the
// second for any other failed status request.
constexpr uint16_t FNFLAG_LINK_61 = 0x0002;
constexpr uint16_t FNFLAG_LINK_OTHER = 0x0010;
constexpr uint16_t FNFLAG_SHIFT_CLOSE = 0x0020;

// Bits of FN_Status, not values: 0x06 has both set, and TestFN takes that as a closed archive.
constexpr uint16_t FN_STATUS_FISCAL = 0x02;
constexpr uint16_t FN_STATUS_POST_FISCAL = 0x04;

constexpr uint8_t CONFIG_JOURNAL_BIT = 0x20;  // configuration byte 14

constexpr int MODE_ERROR_HEADING = 48;
constexpr int MODE_ERROR_HEADING_57 = 49;

// The order is the index into TaxNamesTotal, which InitDevices fills with a loop of six; a changed
// count must be changed there too.
const char* const TAX_TOTAL_NAMES[6] = {
    "СУММА НДС 18%", "СУММА НДС 10%", "СУММА С НДС 0%", "СУММА БЕЗ НДС", "СУММА НДС 18/118", "СУММА НДС 10/110",
};

// The text of a fixed-width field without its padding spaces.
void CopyTrimmed(char* out, size_t outSize, const uint8_t* field, size_t width, bool dropAllSpaces)
{
    // outSize must be at least 1, as the final NUL is written in every case. Text that does not
    // fit is cut. With dropAllSpaces "77 01  " gives "7701", without it "77 01".
    size_t n = 0;
    for (size_t i = 0; i < width && field[i] != 0 && n + 1 < outSize; ++i) {
        if (dropAllSpaces && field[i] == ' ')
            continue;
        out[n++] = char(field[i]);
    }
    while (n > 0 && out[n - 1] == ' ')
        --n;
    out[n] = 0;
}

// A field counts as empty when it holds nothing but spaces before its first NUL or its end; bytes
// after the NUL are ignored.
bool FieldEmpty(const uint8_t* field, size_t width)
{
    for (size_t i = 0; i < width && field[i] != 0; ++i)
        if (field[i] != ' ')
            return false;
    return true;
}

// Any type other than 57 to 60 gets the default name, so a new model needs its own case here.
const char* modelLine(uint32_t type)
{
    switch (type) {
    case 57: return "Солум К2\r\n";
    case 58: return "Зельвар ФА\r\n";
    case 59: return "Тарвел\r\n";
    case 60: return "Ломвик Ф\r\n";
    default: return "Солум К1\r\n";
    }
}

// Formats twice: the first pass measures, the second writes. The measuring pass uses a copy
// because vsnprintf consumes its va_list. An encoding error and an empty result both give an empty
// string.
std::string vformat(const char* fmt, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0)
        return std::string();
    // One byte more than the text, for the NUL that vsnprintf writes; the resize below takes it
    // off again.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&out[0], out.size(), fmt, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

// The attribute lets the compiler check arguments against the format. formatTableLine does without
// it, since its formats come from tables at run time.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string out = vformat(fmt, args);
    va_end(args);
    return out;
}

// Formats a text taken from a table (the service report's status tables).
std::string formatTableLine(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string out = vformat(fmt, args);
    va_end(args);
    return out;
}

// Queues the text without printing it. cp866 says that the bytes are already in the printer's code
// page, so PrintCalls_Print must not convert them again.
void addText(PrintCalls& out, std::string text, int mode = PRINT_MODE_CURRENT, bool cp866 = false)
{
    PrintCall call;
    call.op = PrintOp::Text;
    call.mode = mode;
    call.cp866 = cp866;
    call.text = std::move(text);
    out.push_back(std::move(call));
}

// points has a meaning for FeedPoints alone; the other operations leave it 0.
void addOp(PrintCalls& out, PrintOp op, uint32_t points = 0)
{
    PrintCall call;
    call.op = op;
    call.points = points;
    out.push_back(std::move(call));
}

// A fixed-width text field of a record, up to its NUL.
std::string recordText(const void* field, size_t width)
{
    const char* p = static_cast<const char*>(field);
    // strnlen stops at the field's width, so a field filled to its last byte, with no NUL, is
    // still read within bounds.
    return std::string(p, strnlen(p, width));
}

std::string withoutSpaces(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

void addErrorHeading(PrintCalls& out) { addText(out, "     ОШИБКА!\r\n", MODE_ERROR_HEADING); }

// The first diagnosis that applies, most serious first.
void addDiagnosis(PrintCalls& out)
{
    // The order decides which single message is printed. TestNVR sets both an FNFlag link bit and
    // FATAL_FN when the status request fails, so the link test must stay above the module test or
    // the ticket would blame the module.
    if (FatalStatus & FATAL_NOT_AUTHORIZED)
        PrintErrorInfo(out, "ККТ НЕ АВТОРИЗОВАНА\r\n", false);
    else if (Status & STATUS_CARD_FAULT)
        PrintErrorInfo(out, "КАРТА SD ОТСУТСТВУЕТ ИЛИ НЕИСПРАВНА\r\n", false);
    else if (FatalStatus & (FATAL_NVR | FATAL_REGISTRATION))
        PrintErrorInfo(out, "ОШИБКА КОНТРОЛЬНОЙ СУММЫ ОЗУ\r\n", true);
    else if (FNFlag & (FNFLAG_LINK_61 | FNFLAG_LINK_OTHER))
        PrintErrorInfo(out, "ОШИБКА СВЯЗИ С ФН\r\n", true);
    else if (FNFlag & FNFLAG_SHIFT_CLOSE) {
        addErrorHeading(out);
        addText(out, "НЕ ЗАВЕРШЕНО ЗАКРЫТИЕ СМЕНЫ\r\nПОВТОРИТЕ ОПЕРАЦИЮ\r\n");
    } else if (FatalStatus & FATAL_FN)
        PrintErrorInfo(out, "ОШИБКА МОДУЛЯ ФН\r\n", true);
    else if (nvr[NVR_RECOVERY_FLAGS] & NVR_RECOVERY_RESTORED_BIT) {
        addErrorHeading(out);
        addText(out, "РАСХОЖДЕНИЕ ДАННЫХ Solum И ФН\r\nДАННЫЕ ВОССТАНОВЛЕНЫ ПО ФН\r\n");
        addText(out, "НЕОБХОДИМО ЗАКРЫТЬ СМЕНУ\r\n\n");
    } else if (TestButton_GetState()) {
        addErrorHeading(out);
        addText(out, "ПЕРЕКЛЮЧИТЕ SW1 В OFF\r\nИ ВЫКЛЮЧИТЕ ККТ\n\n\n\n\n\n");
    } else if (Status & STATUS_NOT_FISCAL)
        addOp(out, PrintOp::NoFisNotice);
    else if (Status & STATUS_FN_NOT_FISCAL)
        addText(out, "ФН НЕ ЗАРЕГИСТРИРОВАН\r\n");
    else if (FatalStatus & FATAL_SHIFT_MISMATCH)
        addText(out, "РАСХОЖДЕНИЕ НОМЕРОВ СМЕН В ФН И NVR\r\n");
    else if (Status & STATUS_ARCHIVE_CLOSED)
        addText(out, "ФИСКАЛЬНЫЙ РЕЖИМ ФН ЗАКРЫТ\r\n");
    else
        addText(out, "           ККТ ГОТОВА К РАБОТЕ\r\n");
}


} // namespace

// ---- Start-up ----

uint32_t TestFN()
{
    // Cleared before the request, so a link fault from an earlier check does not outlive this one.
    FNFlag = 0;
    uint32_t result = FN_GetStatus(nullptr, nullptr, nullptr);
    // A lost link is not a failed check here: the function returns 0 and leaves both FNFlag and
    // FatalStatus without a mark.
    if (result == RESULT_FN_NO_LINK || result == RESULT_FN_EXCHANGE)
        return 0;
    // Tested before the archive bit: FN_Status 0x04 alone ends here as not fiscal, 0x02 passes
    // with 0, and 0x06 goes on to the closed-archive branch.
    if (!(FN_Status & FN_STATUS_FISCAL)) {
        Status |= STATUS_FN_NOT_FISCAL;
        // A shift whose closing was interrupted cannot be finished on a module that is not fiscal,
        // so the open mark is taken off the stored state.
        if (nvr[NVR_SHIFT_STATE] & NVR_SHIFT_CLOSING_BIT) {
            nvr[NVR_SHIFT_STATE] &= static_cast<uint8_t>(~NVR_SHIFT_OPEN_BIT);
            UpdateNVR();
        }
        return 0;
    }
    if (FN_Status & FN_STATUS_POST_FISCAL) {
        Status |= STATUS_ARCHIVE_CLOSED;
        return RESULT_FATAL;
    }
    return 0;
}

// Builds the ticket as a list of print calls and touches no printer, so its content can be
// examined without one. Besides its arguments it reads the global status words, nvr and the record
// fields prepared by TestNVR, and must therefore run after it.
PrintCalls Devices_StartupTicket(uint32_t checks, const StartupTicketInput& input)
{
    PrintCalls out;
    if (nvr[NVR_SHIFT_STATE] & NVR_SHIFT_CLOSING_BIT)
        addText(out, "\r\n      ДОКУМЕНТ\r\n   НЕ ДЕЙСТВИТЕЛЕН\r\n\n\n\n\n",
                input.paper57mm ? MODE_ERROR_HEADING_57 : MODE_ERROR_HEADING);
    // TestNVR sets the emergency flag when it rebuilds the main state. The warning and the
    // diagnostic report are left out if a start-up check failed.
    if (checks == 0 && (nvr[NVR_RECOVERY_FLAGS] & NVR_RECOVERY_EMERGENCY_BIT)) {
        addText(out, "\nАВАРИЙНОЕ ВОССТАНОВЛЕНИЕ ДАННЫХ !\nПРОВЕРЬТЕ ИНФОРМАЦИЮ В\nДИАГНОСТИЧЕСКОМ ОТЧЕТЕ, НАСТРОЙТЕ\n"
                     "КОНФИГУРАЦИЮ И ЗАКРОЙТЕ СМЕНУ!\r\n\n");
        addOp(out, PrintOp::DiagnosticXReport);
    }

    addText(out, "\r\n              ДИАГНОСТИКА\r\n");
    addDiagnosis(out);
    addOp(out, PrintOp::LineFeed);
    if (!input.ipAddresses.empty()) {
        addText(out, format("IP-АДРЕС ККТ: %s", input.ipAddresses.c_str()));
        addOp(out, PrintOp::LineFeed);
    }
    addOp(out, PrintOp::DefaultAttributes);

    std::string serial = withoutSpaces(recordText(SerialNum, sizeof SerialNum));
    std::string fnNo = recordText(FN_No, sizeof FN_No);
    // The widths right-align short values and do not cut long ones. The 57 mm variants use fewer
    // spaces or an extra line break to fit the narrower paper.
    addText(out, format(input.paper57mm ? "ЗН ККТ %10s ФН %16s\r\n" : "ЗН ККТ %10s       ФН %16s\r\n", serial.c_str(),
                        fnNo.c_str()));
    // Registration and tax numbers are printed once the registration record has a number; TestNVR
    // sets this status bit when that field is blank.
    if (!(Status & STATUS_NOT_FISCAL)) {
        std::string regNumber = recordText(RegNo, sizeof RegNo);
        std::string inn = recordText(Inn, sizeof Inn);
        addText(out, format(input.paper57mm ? "РН ККТ %16s\r\nИНН %12s\r\n" : "РН ККТ %16s ИНН    %12s\r\n",
                            regNumber.c_str(), inn.c_str()));
        addOp(out, PrintOp::LineFeed);
    }
    const char* model = modelLine(nTypeKKM);
    if (nTypeKKM == 58 || nTypeKKM == 59) {
        addText(out, model);
    } else {
        const uint8_t* d = input.date;
        // The year is a 16-bit little-endian number at offset 2, shown with two digits: bytes E8
        // 07 are 2024 and print as 24.
        addText(out, format("%02d.%02d.%02d %02d:%02d %s\r\n", d[0], d[1], GetLE16(d + 2) % 100, d[4], d[5], model));
    }
    addOp(out, PrintOp::FeedPoints, nTypeKKM == 57 ? 200 : 50);
    if (nTypeKKM == 58)
        addOp(out, PrintOp::Cut);
    return out;
}

// Carries out the calls in order and stops at the first that returns an error, handing that code
// back; what was printed before it stays on the paper.
uint8_t PrintCalls_Print(const PrintCalls& calls)
{
    for (const PrintCall& call : calls) {
        uint8_t r = 0;
        switch (call.op) {
        case PrintOp::Text: {
            std::string text = call.cp866 ? call.text : ToCp866(call.text.c_str());
            // Text in the current mode goes through CPrint, while a text with a mode of its own,
            // such as the error heading, needs PrintM to pass that mode on.
            if (call.mode == PRINT_MODE_CURRENT)
                r = CPrint(text.c_str(), static_cast<int>(text.size()));
            else
                r = PrintM(static_cast<uint8_t>(call.mode), false, text.c_str(), static_cast<int>(text.size()));
            break;
        }
        case PrintOp::LineFeed: r = LineFeed(); break;
        case PrintOp::DefaultAttributes: r = SetDefAtr(); break;
        case PrintOp::FeedPoints: r = FeedPoints(call.points); break;
        case PrintOp::Cut: r = PrintCut(0); break;
        case PrintOp::NoFisNotice: r = PrintNoFis(); break;
        case PrintOp::DiagnosticXReport: r = DiagXReport(); break;
        }
        if (r)
            return r;
    }
    return 0;
}

uint8_t PrintStartupTicket(const PrintCalls& calls)
{
    uint8_t r = PrintCalls_Print(calls);
    if (r)
        CLOG(LOG_WARN, "start-up ticket not printed: error %u", unsigned(r));
    return r;
}

// The state records against the storage module, at start and at every
// re-initialisation.
uint8_t TestNVR()
{
    // Records that could not be saved differ from their files: only a
    // restart, which loads them again, ends that.
    if (SolumMemory_SavesStopped()) {
        FatalStatus |= FATAL_NVR;
        return RESULT_FATAL;
    }
    SolumMemory_LoadUuid();
    // With a damaged registration record nothing is derived from it: the return comes before the
    // serial, registration and tax numbers are copied, so SerialNum stays as empty as InitDevices
    // left it.
    if (!NVM_ChecksumOk(Reg, REG_SIZE)) {
        FatalStatus |= FATAL_REGISTRATION;
        return RESULT_FATAL;
    }
    // The bit is set here but not cleared; InitDevices resets Status before the call.
    if (FieldEmpty(Reg + REGIST_REG_NUMBER, REGIST_REG_NUMBER_WIDTH))
        Status |= STATUS_NOT_FISCAL;
    if (Reg[REGIST_STARTED] == 0) {
        Reg[REGIST_STARTED] = 1;
        UpdateRegist();
    }

    // These copies are what the ticket prints. The serial must be copied before DefineTypeKKM,
    // which is given it as its argument, and the tax number loses its inner spaces as well.
    CopyTrimmed(SerialNum, sizeof SerialNum, Reg + REGIST_SERIAL, REGIST_SERIAL_WIDTH, false);
    DefineTypeKKM(SerialNum);
    CopyTrimmed(RegNo, sizeof RegNo, Reg + REGIST_REG_NUMBER, REGIST_REG_NUMBER_WIDTH, false);
    CopyTrimmed(Inn, sizeof Inn, Reg + REGIST_INN, REGIST_INN_WIDTH, true);

    // The main state and the configuration carry no trusted checksum: they
    // are stamped afresh at every start.
    UpdateNVR();

    SolumMemory_LoadExtra();
    // A bad checksum in this record or the extended configuration does not stop the start: the
    // first is zeroed, the second reformatted, and the checks go on.
    if (!NVM_ChecksumOk(Extra, EXTRA_SIZE)) {
        std::memset(Extra, 0, EXTRA_SIZE);
        UpdateExtra();
    }
    SolumMemory_LoadExtendedConfig();
    if (!NVM_ChecksumOk(ExtendedConfig, EXTENDED_CONFIG_SIZE))
        formatExtendedConfig();
    UpdateConfig();

    // Binds the registration record to the module found now, if it has no module number yet. The
    // field is zeroed first and the copy leaves its last byte alone, so the stored number keeps a
    // terminating NUL.
    if (FN_IsAlive(FN_ALIVE_WAIT_MS) == 0 && Reg[REGIST_FN_NUMBER] == 0) {
        std::memset(Reg + REGIST_FN_NUMBER, 0, REGIST_FN_NUMBER_WIDTH);
        std::memcpy(Reg + REGIST_FN_NUMBER, FN_No, strnlen(FN_No, REGIST_FN_NUMBER_WIDTH - 1));
        UpdateRegist();
    }

    const bool fiscal = !NonFiscalMode();
    uint16_t expected = 0;
    uint16_t fnShift = 0;
    if (fiscal) {
        uint32_t r = FN_GetStatus(nullptr, nullptr, nullptr);
        if (r != 0) {
            // Records the kind of link failure for the ticket; FATAL_FN also matters to
            // InitDevices, which still calls AnnulDocPw in that case.
            FNFlag = (r == RESULT_FN_NO_LINK) ? FNFLAG_LINK_61 : FNFLAG_LINK_OTHER;
            FatalStatus |= FATAL_FN;
            return uint8_t(r);
        }
        const char* stored = reinterpret_cast<const char*>(Reg + REGIST_FN_NUMBER);
        if (Reg[REGIST_FN_NUMBER] != 0) {
            if (strncmp(stored, FN_No, REGIST_FN_NUMBER_WIDTH) != 0) {
                FatalStatus |= FATAL_FN;
                // InitDevices fills FN_No with asterisks, so a leading '*' means that no number
                // has been read. The mismatch is fatal either way, but a substitution is reported
                // only against a real number.
                if (FN_No[0] != '*')
                    FNSubstitutionDetected = 1;
                return RESULT_FATAL;
            }
        } else if (FN_Status & 0x0E) {
            FatalStatus |= FATAL_FN;
            return RESULT_FATAL;
        }
        uint8_t open = 0;
        uint16_t receipt = 0;
        r = FN_GetCurrShift(&open, &fnShift, &receipt);
        if (r != 0)
            return uint8_t(r);
        // The shift number nvr should hold: the module's own while its shift is open, the next one
        // once it is closed. Module shift 12 gives 12 when open and 13 when closed; 0, no shift so
        // far, stays 0.
        expected = fnShift;
        if (!open && fnShift != 0)
            expected = uint16_t(fnShift + 1);
    }

    if (nvr[NVR_RECOVERY_FLAGS] & NVR_RECOVERY_REINIT_BIT) {
        PutLE16(nvr + NVR_SHIFT_NUMBER, fiscal ? expected : 0);
        // A plain assignment, not an OR: it drops the re-initialisation request together with the
        // other recovery flags, so this branch is not taken again at the next start, and leaves
        // the emergency mark for the ticket.
        nvr[NVR_RECOVERY_FLAGS] = NVR_RECOVERY_EMERGENCY_BIT;
        UpdateNVR();
        formatConfig();
        return 0;
    }
    if (!fiscal)
        return 0;
    uint32_t r = FN_GetStatus(nullptr, nullptr, nullptr);
    if (r != 0)
        return uint8_t(r);
    // Without a status bit above the lowest one, or before the first shift, there is no shift
    // number to compare.
    if ((FN_Status & 0x0F) < 2 || fnShift == 0)
        return 0;
    uint16_t current = GetLE16(nvr + NVR_SHIFT_NUMBER);
    // nvr is exactly one shift behind, so the module closed a shift that nvr did not record. With
    // 12 stored and 13 expected, nvr moves to 13 and the shift counters are zeroed. The 32-bit sum
    // keeps 65535 + 1 from matching an expected 0.
    if (uint32_t(current) + 1 == expected) {
        PutLE16(nvr + NVR_SHIFT_NUMBER, expected);
        ZeroShiftCounters();
        return 0;
    }
    if (current == expected)
        return 0;
    CLOG(LOG_ERROR, "shift %u in nvr, %u expected", unsigned(current), unsigned(expected));
    // Any other gap cannot be repaired by a single step, so both numbers are logged, nvr keeps its
    // number and the start fails.
    FatalStatus |= FATAL_SHIFT_MISMATCH;
    return RESULT_FATAL;
}

// Resets the status words, runs the checks, starts the devices and prints the ticket. A failed
// check does not end the function: the later devices are still initialised, so the ticket can
// report the fault.
void InitDevices()
{
    // The asterisks mark the number as unknown until a real one replaces them; TestNVR looks for
    // them, so this must come first.
    std::snprintf(FN_No, sizeof FN_No, "%s", "************");
    FNSubstitutionDetected = 0;
    SerialNum[0] = '\0';
    Status = STATUS_NO_START;
    FatalStatus = 0;
    for (size_t i = 0; i < 6; ++i)
        std::snprintf(TaxNamesTotal[i], TAX_TOTAL_NAME_SIZE, "%s", TAX_TOTAL_NAMES[i]);

    // The card is initialised only when the configuration turns the journal on; otherwise a
    // missing card raises no fault.
    if ((config[CONFIG_CASH_OPTIONS] & CONFIG_JOURNAL_BIT) && SD_Initialize() != 0)
        Status |= STATUS_CARD_FAULT;

    uint32_t checks = TestNVR();
    InitTaxRates();  // the current tax rates and their total names over the stored ones
    GetATMNo20();
    SetNeedSendReqs();
    Heatprint_Init();
    InitDesigns();

    // While a registration is unfinished the module test is put off to the Fisc_RepeatPending step
    // below.
    if (checks == 0 && !(nvr[NVR_RECOVERY_FLAGS] & NVR_RECOVERY_FISCALIZING_BIT))
        checks = TestFN();

    // The much longer beep tells the operator that the test switch is still on, which the ticket
    // also reports if nothing more serious applies.
    Beeper_Beep(TestButton_GetState() ? 2000 : 20);

    // The one-time service report is due when the printer reports paper and
    // its fifth state flag, which this printer never sets.
    PrinterInfo info;
    if (GetPrinterInfo(&info) == 0 && info.isPaperDetected && info.notReadyFlag)
        ServiceReport_StartupPrint();
    if (checks == 0 && (nvr[NVR_RECOVERY_FLAGS] & NVR_RECOVERY_FISCALIZING_BIT))
        checks = Fisc_RepeatPending();  // an interrupted registration, then TestFN again

    // Runs after clean checks and also after a module fault, but not when the checks failed for
    // another reason, such as a bad record or a shift mismatch.
    if (checks == 0 || (FatalStatus & FATAL_FN))
        AnnulDocPw();

    StartupTicketInput input;
    DateTime_Get(input.date);
    char addresses[128];
    // If no address is available the string stays empty and the ticket leaves the line out.
    if (Network_GetIpAddress(addresses, sizeof addresses))
        input.ipAddresses = addresses;
    input.paper57mm = PrintOn57mm != 0;
    // The result is dropped: a printer error is logged by PrintStartupTicket and does not fail the
    // start.
    PrintStartupTicket(Devices_StartupTicket(checks, input));
}

// ---- Printing helpers ----

void PrintErrorInfo(PrintCalls& out, const char* text, bool serviceLines)
{
    // Queues the heading and the message, with a null text taken as empty. With serviceLines the
    // service-centre request and the configured contact lines follow.
    addErrorHeading(out);
    addText(out, text ? text : "");
    if (!serviceLines)
        return;
    addText(out, "ОБРАТИТЕСЬ В СЕРВИСНЫЙ ЦЕНТР\r\n");
    for (size_t i = 0; i < CONFIG_SERVICE_LINE_COUNT; ++i) {
        // The lines lie in fixed slots of CONFIG_LINE_WIDTH bytes, so line i starts at i times
        // that width. An unused slot is skipped with its line feed and leaves no blank line on the
        // paper.
        std::string line = recordText(config + CONFIG_SERVICE_LINES + i * CONFIG_LINE_WIDTH, CONFIG_LINE_WIDTH);
        if (line.empty())
            continue;
        // Configuration text is passed on as CP866 bytes; converting it like the literals in this
        // source would garble it.
        addText(out, line, PRINT_MODE_CURRENT, true);
        addOp(out, PrintOp::LineFeed);
    }
}

namespace {

// table[0] is the heading and receives the whole mask; item i belongs to bit i - 1. With mask 0x05
// and n = 3, items 1 and 3 are marked and item 2 is not. The table must hold n + 1 entries; a null
// or empty one is skipped without moving the bits of the rest.
void printStatusTable(PrintCalls& out, const char* const* table, uint32_t mask, int n, bool onlySet)
{
    if (!table)
        return;
    if (table[0])
        addText(out, formatTableLine(table[0], mask));
    // Stops at 32 because the mask has 32 bits and a longer shift would be undefined.
    for (int i = 1; i <= n && i <= 32; ++i) {
        const char* item = table[i];
        if (!item || !item[0])
            continue;
        bool set = (mask >> (i - 1)) & 1u;
        if (onlySet && !set)
            continue;
        addText(out, formatTableLine(item, set ? "[√]" : "[ ]"));
    }
}

} // namespace

// Lists set and clear items alike, with a tick or an empty box; PrintStatusShort leaves the clear
// ones out.
void PrintStatus(PrintCalls& out, const char* const* table, uint32_t mask, int n)
{
    printStatusTable(out, table, mask, n, false);
}

void PrintStatusShort(PrintCalls& out, const char* const* table, uint32_t mask, int n)
{
    printStatusTable(out, table, mask, n, true);
}

void PrnOnOff(PrintCalls& out, const char* name, bool flag)
{
    addText(out, std::string(name ? name : "") + (flag ? " - ВКЛ.\r\n" : " - ВЫКЛ.\r\n"));
}

// For settings stored as "disabled": a flag of true prints as off.
void PrnOffOn(PrintCalls& out, const char* name, bool flag) { PrnOnOff(out, name, !flag); }

// The overloads from here on, without a PrintCalls argument, build a list of their own through the
// versions above and print it at once, returning the first printer error or 0.
uint8_t PrintErrorInfo(const char* text, bool serviceLines)
{
    PrintCalls calls;
    PrintErrorInfo(calls, text, serviceLines);
    return PrintCalls_Print(calls);
}

uint8_t PrintStatus(const char* const* table, uint32_t mask, int n)
{
    PrintCalls calls;
    PrintStatus(calls, table, mask, n);
    return PrintCalls_Print(calls);
}

uint8_t PrintStatusShort(const char* const* table, uint32_t mask, int n)
{
    PrintCalls calls;
    PrintStatusShort(calls, table, mask, n);
    return PrintCalls_Print(calls);
}

uint8_t PrnOnOff(const char* name, bool flag)
{
    PrintCalls calls;
    PrnOnOff(calls, name, flag);
    return PrintCalls_Print(calls);
}

uint8_t PrnOffOn(const char* name, bool flag) { return PrnOnOff(name, !flag); }
