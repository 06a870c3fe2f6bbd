// The service report (see service_report.h). Lines with values go through
// the design templates, switches through PrnOnOff/PrnOffOn and the status
// words through the status tables of the device glue. The first print or
// storage error ends the report. Nothing here writes a state record; the
// storage is only asked (status, end date, key resource). Main thread only.
#include "service_report.h"

#include "CLogHelper.h"
#include "datetime.h"
#include "designer.h"
#include "devices.h"
#include "docfunc.h"
#include "fn_linux.h"
#include "heatprint.h"
#include "miscfunc.h"
#include "network_linux.h"
#include "non_volatile_memory.h"
#include "shift_totals.h"
#include "solum_memory_linux.h"
#include "startup.h"
#include "status.h"
#include "timer.h"
#include "version.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint8_t HEAD_REST = 2;
constexpr uint8_t HEADING_MODE_80 = 0x20;
constexpr uint8_t HEADING_MODE_57 = 0x21;
constexpr uint32_t END_FEED_DOTS = 40;
// CmpDateTime's result is compared with this value, so the shift age is measured in seconds: 24 *
// 3600 = 86400.
constexpr int32_t DAY_SECONDS = 86400;

// The low nibble of FN_Status is the life phase, and the flags above it are independent bits. The
// phase has to be masked out before it is compared as a number: 0x23 is phase 3 with an open
// shift.
constexpr uint16_t FN_PHASE_MASK = 0x0F;
constexpr uint16_t FN_PHASE_CLOSED_BIT = 0x04;  // post-fiscal and archive-read phases
constexpr uint16_t FN_STATUS_DOC_DATA = 0x10;
constexpr uint16_t FN_STATUS_SHIFT_OPEN = 0x20;

// Configuration bits.
constexpr uint8_t PRINT_COMPACT = 0x01, PRINT_FULL_CUT = 0x02, PRINT_LOGO = 0x04, PRINT_OFF = 0x80;
// One configuration byte holds two settings: the low five bits are the design number (0 to 31) and
// the top bit says who numbers the receipts. The design must be masked before printing, otherwise
// 0x83 would come out as 131 instead of 3.
constexpr uint8_t DOC_DESIGN_MASK = 0x1F, DOC_HOST_NUMBERING = 0x80;
constexpr uint8_t DOC2_DRAWER = 0x01;
// The first two flags have reversed sense: a set bit turns cash control off or leaves power
// annulments out of the counts. The others switch their feature on, so the drawer control line
// goes through PrnOffOn while the rest use PrnOnOff.
constexpr uint8_t CASH_CONTROL_OFF = 0x01, CASH_POWER_ANNUL_NOT_COUNTED = 0x02, CASH_AUTO_WITHDRAW = 0x04,
                  CASH_JOURNAL_PRINT = 0x10, CASH_JOURNAL_CARD = 0x20, CASH_GRAND_SALES = 0x40,
                  CASH_GRAND_RETURNS = 0x80;
constexpr uint8_t TAX_ON_Z = 0x01, TAX_ON_RECEIPT = 0x02, TAX_ZERO_SUMS = 0x04, TAX_ROUND_AT_END = 0x08;
constexpr uint8_t WATCHDOG_ON = 0x01;

// One report line in two design templates, one per paper width. A call site passes the same
// arguments whichever is picked, so both templates must take the same values, of the same types,
// in the same order.
struct Pair {
    const char* at80;
    const char* at57;
};

// The width is read at each call, so a template is chosen when its line is printed and not when
// the constants are set up.
const char* pick(const Pair& p) { return PrintOn57mm ? p.at57 : p.at80; }

const Pair BAUD = {"СКОРОСТЬ ПОДКЛЮЧЕНИЯ - %F02LF00%\r\n", "СКОРОСТЬ ПОДКЛЮЧЕНИЯ - %F03LF01%\r\n"};
const Pair MODEL = {"НОМЕР МОДЕЛИ УСТРОЙСТВА - %F02SF00%\r\n", "НОМЕР МОДЕЛИ УСТРОЙСТВА - %F03SF01%\r\n"};
const Pair VERSION = {"ВЕРСИЯ - %F02SF00%\r\n", "ВЕРСИЯ - %F03SF01%\r\n"};
const Pair BUILD = {"БИЛД - %F02SF00%\r\n", "БИЛД - %F03SF01%\r\n"};
const Pair VOLTAGE = {"НАПРЯЖЕНИЕ ПИТАНИЯ             = %F02L%.%d02LF00%V\r\n",
                      "НАПРЯЖЕНИЕ ПИТАНИЯ         = %F03L%.%d02LF01%V\r\n"};
const Pair HEAD_RUN = {"ПРОБЕГ ГОЛОВКИ - %F02LF00%.%F02d03LF00% км\r\n", "ПРОБЕГ ГОЛОВКИ - %F03L%.%F03d03LF01% км\r\n"};
const Pair HEAD_RUN_TOTAL = {"ОБЩИЙ ПРОБЕГ ГОЛОВКИ - %F02LF00%.%F02d03LF00% км\r\n",
                             "ОБЩИЙ ПРОБЕГ ГОЛОВКИ - %F03L%.%F03d03LF01% км\r\n"};
const Pair CUTS = {"РЕСУРС НОЖА    - %F02LF00% РЕЗОВ\r\n", "РЕСУРС НОЖА    - %F03LF01% РЕЗОВ\r\n"};
const Pair CUTS_TOTAL = {"ОБЩИЙ РЕСУРС НОЖА    - %F02LF00% РЕЗОВ\r\n", "ОБЩИЙ РЕСУРС НОЖА    - %F03LF01% РЕЗОВ\r\n"};
const Pair END_DATE = {"ОКОНЧАНИЕ РЕСУРСА ФН - %F02d02HF00%-%F02d02HF00%-%F02d02HF00%\r\n",
                       "ОКОНЧАНИЕ РЕСУРСА ФН - %F03d02HF01%-%F03d02HF01%-%F03d02HF01%\r\n"};
const Pair TILL = {"НОМЕР КАССЫ - %F02HF00%\r\n", "НОМЕР КАССЫ - %F03HF01%\r\n"};
const Pair DESIGN = {"ДИЗАЙН ЧЕКА %F02HF00%\r\n", "ДИЗАЙН ЧЕКА %F03HF01%\r\n"};
const Pair HEADER_LINE = {"ПРОГРАММИРУЕМЫЙ ЗАГОЛОВОК, СТРОКА %F02HF00%\r\n%F02SF00%\r\n",
                          "ПРОГРАММИРУЕМЫЙ ЗАГОЛОВОК, СТРОКА %F03HF01%\r\n%F03SF01%\r\n"};
const Pair TRAILER_LINE = {"ПРОГРАММИРУЕМАЯ КОНЦОВКА ЧЕКА, СТРОКА %F02HF00%\r\n%F02SF00%\r\n",
                           "ПРОГРАММИРУЕМАЯ КОНЦОВКА ЧЕКА, СТРОКА %F03HF01%\r\n%F03SF01%\r\n"};
const Pair NAMED_ITEM = {"№ %F02d02HF00% >%F02SF00%<\r\n", "№ %F03d02HF01% >%F03SF01%<\r\n"};
// Takes the rate as ready text from PercentToStr, not as a number, because the record keeps it as
// a multi-byte value.
const Pair TAX_ITEM = {"№ %F02d02HF00% >%F02SF00%< %F02l09SF00%\r\n", "№ %F03d02HF01% >%F03SF01%< %F03l09SF01%\r\n"};

// ---- Status tables: a title and eight rows, bit 0 first ----

size_t utf8Chars(const std::string& text)
{
    // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
    // skipped. "ОТЧЕТ" takes 10 bytes but counts as 5, so padding by size() would leave Cyrillic
    // rows too short.
    size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

// Builds one row of a status table. The %s stays in the result as the place for the bit's state,
// and the text is padded so that line ends match: "ОТЧЕТ" at width 30 gets 25 spaces. A text
// longer than the width is kept whole. The row is itself a format string, so the text must not
// contain a percent sign.
std::string statusRow(const char* text, size_t width)
{
    std::string row = text;
    const size_t chars = utf8Chars(row);
    if (chars < width)
        row.append(width - chars, ' ');
    return "  %s " + row + "\r\n";
}

// Owns the row strings together with the array of C pointers that PrintStatus and PrintStatusShort
// take. The pointers lead into the object's own strings, so a copy would still point into the
// original; the tables are therefore kept as function statics and handed out by reference.
struct StatusTable {
    std::vector<std::string> lines;  // title, then the rows
    std::vector<const char*> pointers;

    StatusTable(const char* title, const std::vector<const char*>& rows, size_t width)
    {
        lines.push_back(title);
        for (const char* row : rows)
            lines.push_back(statusRow(row, width));
        // Pointers are collected in a second pass, once the vector has its final size. Taken
        // during the first loop, they could dangle when push_back reallocates and moves the
        // strings.
        for (const std::string& line : lines)
            pointers.push_back(line.c_str());
    }
    const char* const* table() const { return pointers.data(); }
    // The title is not counted: nine pointers give eight rows, one for each bit of a status byte.
    int rows() const { return static_cast<int>(pointers.size()) - 1; }
};

// Built on the first call and kept until the program ends, so the pointers given to the printing
// functions stay valid. Row order is bit order: the reserved rows must stay, or the texts after
// them would move to the wrong bits.
const StatusTable& fatalTable()
{
    static const StatusTable t("СТАТУС ФАТАЛЬНЫХ ОШИБОК        = %04X\r\n",
                               {"ОШИБКА КОНТРОЛЬНОЙ СУММЫ NVR", "ОШИБКА КОНТ. СУММЫ КОНФИГУРАЦИИ", "ЗАРЕЗЕРВИРОВАНО",
                                "ЗАРЕЗЕРВИРОВАНО", "ЗАРЕЗЕРВИРОВАНО", "ЗАРЕЗЕРВИРОВАНО", "ОШИБКА ФН",
                                "РАСХОЖДЕНИЕ ДАННЫХ Solum И ФН"},
                               31);
    return t;
}

const StatusTable& currentTable()
{
    static const StatusTable t("ТЕКУЩИЙ СТАТУС                 = %04X\r\n",
                               {"НЕ БЫЛО КОМАНДЫ НАЧАЛА РАБОТЫ", "НЕФИСКАЛЬНЫЙ РЕЖИМ", "СМЕНА ОТКРЫТА",
                                "СМЕНА ОТКРЫТА БОЛЬШЕ 24 ЧАСОВ", "ЗАКРЫТ АРХИВ ФН", "ФН НЕ ЗАРЕГИСТРИРОВАН",
                                "ЗАРЕЗЕРВИРОВАНО", "ЗАРЕЗЕРВИРОВАНО"},
                               31);
    return t;
}

const StatusTable& storageTable()
{
    // These rows do not follow the bits of FN_Status. printStorageState composes a mask of its own
    // for them, so a change in the order here needs the same change there.
    static const StatusTable t("СТАТУС ФН                    = %04X\r\n",
                               {"ОТКРЫТ АРХИВ", "ВЫПОЛНЕНА РЕГИСТРАЦИЯ", "ОТЧЕТ", "ОТКРЫТ ДОКУМЕНТ", "ОТКРЫТА СМЕНА",
                                "НЕИСПРАВИМАЯ ОШИБКА ФН", "ФН БЛИЗКА К ЗАПОЛНЕНИЮ", "ПЕРЕПОЛНЕНИЕ ФН"},
                               30);
    return t;
}

// ---- Values ----

bool bit(size_t offset, uint8_t mask) { return (config[offset] & mask) != 0; }

// Reads a fixed-width text field of the configuration. A text that fills the field has no
// terminating zero, so the length is capped at the width; otherwise the read would run on into the
// next field. A field starting with zero gives an empty string.
std::string recordText(const uint8_t* field, size_t width)
{
    const char* p = reinterpret_cast<const char*>(field);
    return std::string(p, strnlen(p, width));
}

// These two device types get a shorter report: FnServiceReport leaves out the print, tax,
// programmed line and payment sections for them.
bool narrowDevice() { return nTypeKKM == 59 || nTypeKKM == 60; }

// An asterisk at the start of FN_No means that no storage number is known. The report then asks
// the storage for neither its end date nor its status, so it can still print without one.
bool storageKnown() { return FN_No[0] != '*'; }

// Runs the steps in order until one fails; the network gets a turn between groups.
class Report {
public:
    // Holds the first non-zero code. Once it is set, later steps are skipped and it is what the
    // section returns.
    uint8_t result = 0;
    template <class F>
    Report& then(F step)
    {
        // The step runs here at once and is not queued, which is why the lambdas may capture loop
        // variables and other locals by reference.
        if (!result)
            result = step();
        return *this;
    }
    Report& breathe()
    {
        if (!result)
            Network_Process();
        return *this;
    }
};

// Prints the device data and the storage end date. The date record has the day at 0, the month at
// 1 and a little-endian year at 2, shown with its last two digits: 2027 gives 27. With no storage
// known the caller passes a zeroed record, and the date prints as zeros.
uint8_t printIdentity(const uint8_t* endDate)
{
    const uint16_t endYear = GetLE16(endDate + 2);
    const auto printEndDate = [endDate, endYear]() {
        return PrintfDesign(pick(END_DATE), endDate[0], endDate[1], endYear % 100);
    };
    // A narrow device on 57 mm paper gets just the end date from this section; on the wider paper
    // it gets the full list.
    if (PrintOn57mm && narrowDevice())
        return printEndDate();

    char model[24];
    std::snprintf(model, sizeof model, "%ld", static_cast<long>(FISCORE_MODEL));
    const std::string version = Fiscore_VersionText();
    char build[16];
    std::snprintf(build, sizeof build, "%d", FISCORE_BUILD);
    // Millivolts as tenths of a volt: whole volts, then the tenths digit.
    const int millivolts = ThermalHead_HAL_GetPowerVoltage();
    // A zero or negative reading becomes 0, since the cast to unsigned would turn a negative one
    // into a huge voltage. Example: 24350 mV gives 243 tenths, printed from the parts 24 and 3.
    const uint32_t tenths = millivolts > 0 ? static_cast<uint32_t>(millivolts) / 100 : 0;
    // Head runs are counted in thousandths of a metre.
    const uint32_t metres = GetLE32(diagNvr + DIAG_HEAD_RUN) / 1000;
    // The remainder below one metre is dropped, then the metres are split into kilometres and a
    // three-digit fraction. Example: 12345678 gives 12345 m, printed from the parts 12 and 345.
    const uint32_t totalMetres = GetLE32(diagNvr + DIAG_HEAD_RUN_TOTAL) / 1000;

    Report rep;
    rep.then([] { return PrintfDesign(pick(BAUD), GetHostBaud()); })
        .then([&] { return PrintfDesign(pick(MODEL), model); })
        .then([&] { return PrintfDesign(pick(VERSION), version); })
        .then([&] { return PrintfDesign(pick(BUILD), build); })
        .then([&] { return PrintfDesign(pick(VOLTAGE), tenths / 10, tenths % 10); })
        .then([&] { return PrintfDesign(pick(HEAD_RUN), metres / 1000, metres % 1000); })
        .then([&] { return PrintfDesign(pick(HEAD_RUN_TOTAL), totalMetres / 1000, totalMetres % 1000); })
        .then([] { return PrintfDesign(pick(CUTS), GetLE32(diagNvr + DIAG_CUTS)); })
        .then([] { return PrintfDesign(pick(CUTS_TOTAL), GetLE32(diagNvr + DIAG_CUTS_TOTAL)); })
        .then(printEndDate)
        .then([] { return PrintfDesign(pick(TILL), GetLE16(config + CONFIG_TILL_NUMBER)); });
    return rep.result;
}

uint8_t printPrintSettings()
{
    Report rep;
    rep.then([] { return PrnOnOff("WATCH DOG", bit(CONFIG_WATCHDOG_OPTIONS, WATCHDOG_ON)); })
        .then([] { return PrnOnOff("КОМПАКТНЫЙ РЕЖИМ ПЕЧАТИ", bit(CONFIG_PRINT_OPTIONS, PRINT_COMPACT)); })
        .then([] { return PrnOnOff("ПЕЧАТЬ ГРАФИЧЕСКОГО ЛОГОТИПА", bit(CONFIG_PRINT_OPTIONS, PRINT_LOGO)); })
        .then([] {
            return CPrintF(bit(CONFIG_PRINT_OPTIONS, PRINT_FULL_CUT) ? "ОТРЕЗКА ЧЕКА - ПОЛНАЯ\r\n"
                                                                     : "ОТРЕЗКА ЧЕКА - ЧАСТИЧНАЯ\r\n");
        })
        .then([] {
            return CPrintF(bit(CONFIG_DOC_OPTIONS, DOC_HOST_NUMBERING) ? "НУМЕРАЦИЯ ЧЕКА - ВНЕШНЕЙ ПРОГРАММОЙ\r\n"
                                                                       : "НУМЕРАЦИЯ ЧЕКА - АВТОМАТИЧЕСКАЯ\r\n");
        })
        .then([] { return PrintfDesign(pick(DESIGN), config[CONFIG_DOC_OPTIONS] & DOC_DESIGN_MASK); });
    return rep.result;
}

uint8_t printDrawerSettings()
{
    // The configuration bit means "control off", hence PrnOffOn here and PrnOnOff on the next
    // line. The second line is printed only if the first one returned 0.
    uint8_t r = PrnOffOn("КОНТРОЛЬ НАЛИЧНЫХ В Д/Я", bit(CONFIG_CASH_OPTIONS, CASH_CONTROL_OFF));
    return r ? r : PrnOnOff("АВТОИНКАССАЦИЯ ПРИ Z-ОТЧЕТЕ", bit(CONFIG_CASH_OPTIONS, CASH_AUTO_WITHDRAW));
}

uint8_t printTaxAndReportSettings()
{
    struct Switch {
        const char* name;
        size_t offset;
        uint8_t mask;
    };
    // Print order is table order, not bit order. The eight masks cover the report options byte
    // without overlap. The leading spaces in the names set the rows under the heading printed just
    // before.
    static const Switch kReport[] = {
        {"  НЕИСПОЛЬЗУЕМЫЕ ПЛАТ. СР-ВА", CONFIG_REPORT_OPTIONS, 0x20},
        {"  ОПЕРАЦИИ С Д/Я", CONFIG_REPORT_OPTIONS, 0x10},
        {"  ОТЛОЖЕННЫЕ ЧЕКИ", CONFIG_REPORT_OPTIONS, 0x04},
        {"  СКИДКИ/НАЦЕНКИ", CONFIG_REPORT_OPTIONS, 0x08},
        {"  НАР.ИТОГ НА НАЧАЛО СМЕНЫ", CONFIG_REPORT_OPTIONS, 0x01},
        {"  НАРАСТАЮЩИЙ ИТОГ", CONFIG_REPORT_OPTIONS, 0x02},
        {"  ДАТА НАЧАЛА СМЕНЫ", CONFIG_REPORT_OPTIONS, 0x40},
        {"  ПЕЧАТЬ ИНФОРМАЦИИ ПО СЕКЦИЯМ", CONFIG_REPORT_OPTIONS, 0x80},
    };
    // Unlike the table above, these switches come from two different configuration bytes, so each
    // row carries its own offset.
    static const Switch kDevices[] = {
        {"ПОДДЕРЖКА Д/Я   ", CONFIG_DOC_OPTIONS2, DOC2_DRAWER},
        {"SD КАРТА", CONFIG_CASH_OPTIONS, CASH_JOURNAL_CARD},
        {"АВТОМАТИЧЕСКАЯ ПЕЧАТЬ СКЛ", CONFIG_CASH_OPTIONS, CASH_JOURNAL_PRINT},
        {"ПЕЧАТЬ НАРАСТАЮЩИХ ПРИХОДОВ/РАСХОДОВ", CONFIG_CASH_OPTIONS, CASH_GRAND_SALES},
        {"ПЕЧАТЬ НАРАСТАЮЩИХ ВОЗВРАТОВ", CONFIG_CASH_OPTIONS, CASH_GRAND_RETURNS},
    };
    Report rep;
    rep.then([] { return PrnOnOff("ПЕЧАТЬ НАЛОГОВ НА Z-ОТЧЕТЕ", bit(CONFIG_TAX_OPTIONS, TAX_ON_Z)); })
        .then([] { return PrnOnOff("  НУЛЕВЫЕ СУММЫ НАЛОГОВ", bit(CONFIG_TAX_OPTIONS, TAX_ZERO_SUMS)); })
        .then([] { return PrnOnOff("ПЕЧАТЬ НАЛОГОВ НА ЧЕКЕ", bit(CONFIG_TAX_OPTIONS, TAX_ON_RECEIPT)); })
        .then([] {
            return CPrintF(bit(CONFIG_TAX_OPTIONS, TAX_ROUND_AT_END) ? "ОКРУГЛЯТЬ НАЛОГ В КОНЦЕ ЧЕКА\r\n"
                                                                     : "ОКР.НАЛОГ ПОСЛЕ КАЖДОЙ ОПЕРАЦИИ\r\n");
        })
        .breathe()
        .then([] { return CPrintF("ПЕЧАТЬ НА ОТЧЕТЕ О ЗАКР. СМ.\r\n"); });
    // After an error the loop still goes through the rows, but then() skips each of them, so
    // nothing more is printed and the first code is kept.
    for (const Switch& s : kReport)
        rep.then([&s] { return PrnOnOff(s.name, bit(s.offset, s.mask)); });
    rep.then([] {
        return CPrintF(bit(CONFIG_CASH_OPTIONS, CASH_POWER_ANNUL_NOT_COUNTED) ? "  АННУЛИР. ПО ПИТАНИЮ - НЕ УЧИТЫВАТЬ\r\n"
                                                                               : "  АННУЛИР. ПО ПИТАНИЮ - УЧИТЫВАТЬ\r\n");
    });
    rep.breathe();
    for (const Switch& s : kDevices)
        rep.then([&s] { return PrnOnOff(s.name, bit(s.offset, s.mask)); });
    return rep.result;
}

// Prints the programmed header lines, then the trailer lines. Empty lines are printed too, with
// their number, so the paper shows which slots are unused.
uint8_t printProgrammedLines()
{
    Report rep;
    for (size_t n = 1; n <= CONFIG_HEADER_LINE_COUNT; ++n) {
        const std::string line = recordText(config + CONFIG_HEADER_LINES + CONFIG_LINE_WIDTH * (n - 1), CONFIG_LINE_WIDTH);
        rep.then([&] { return PrintfDesign(pick(HEADER_LINE), n, line); });
    }
    rep.breathe();
    for (size_t n = 1; n <= CONFIG_FOOTER_LINE_COUNT; ++n) {
        const std::string line = recordText(config + CONFIG_FOOTER_LINES + CONFIG_LINE_WIDTH * (n - 1), CONFIG_LINE_WIDTH);
        rep.then([&] { return PrintfDesign(pick(TRAILER_LINE), n, line); });
    }
    return rep.breathe().result;
}

// Prints payment types, tax rates and departments. Unnamed payment types and departments are left
// out, while the tax rates are listed in full, even those without a name.
uint8_t printPaymentsTaxesDepartments()
{
    Report rep;
    rep.then([] { return CPrintF("ЗАПРОГРАММИРОВАННЫЕ ПЛАТЕЖНЫЕ СРЕДСТВА\r\n"); });
    for (uint8_t type = 0; type < PAYMENT_TYPES; ++type) {
        // Type numbers start at 0 and are printed as they are. The null test must come before the
        // look at the first character.
        const char* name = GetPaymentStr(type);
        if (name && name[0])
            rep.then([&] { return PrintfDesign(pick(NAMED_ITEM), type, name); });
    }
    rep.breathe().then([] { return CPrintF("ЗАПРОГРАММИРОВАННЫЕ НАЛОГИ \r\n"); });
    for (size_t t = 0; t < TAX_RATES; ++t) {
        const std::string name = recordText(config + CONFIG_TAX_NAMES + CONFIG_TAX_NAME_WIDTH * t, CONFIG_TAX_NAME_WIDTH);
        const std::string rate = PercentToStr(config + CONFIG_TAX_RATES + MONEY_SIZE * t, ' ');
        rep.then([&] { return PrintfDesign(pick(TAX_ITEM), t, name, rate); });
    }
    rep.breathe();
    const std::string heading = recordText(config + CONFIG_DEPT_HEADING, CONFIG_LINE_WIDTH);
    // The department heading also acts as a switch: when it is empty, the names are not listed
    // even if some are programmed.
    if (!heading.empty()) {
        rep.then([&] { return CPrint(heading.c_str()); }).then(LineFeed);
        for (size_t d = 1; d <= DEPARTMENTS; ++d) {
            const std::string name = recordText(config + CONFIG_DEPT_NAMES + CONFIG_LINE_WIDTH * (d - 1), CONFIG_LINE_WIDTH);
            if (!name.empty())
                rep.then([&] { return PrintfDesign(pick(NAMED_ITEM), d, name); });
        }
    }
    return rep.breathe().result;
}

// Prints the storage status and, where it applies, the days left on its keys. An error of the
// storage is returned as the section's result and so ends the whole report.
uint8_t printStorageState()
{
    uint8_t doc = 0;
    uint32_t r = FN_GetStatus(&doc, nullptr, nullptr);
    if (r)
        return static_cast<uint8_t>(r);
    // The phase feeds two rows: below 4 the archive is open, above 1 the registration is done.
    // Phase 1 sets mask 0x01, phase 3 sets 0x03 and phase 7 sets 0x02.
    const uint16_t phase = FN_Status & FN_PHASE_MASK;
    uint32_t mask = 0;
    if (phase < 4)
        mask |= 0x01;
    if (phase > 1)
        mask |= 0x02;
    if (FN_Status & FN_STATUS_DOC_DATA)
        mask |= 0x04;
    if (doc)
        mask |= 0x08;
    if (FN_Status & FN_STATUS_SHIFT_OPEN)
        mask |= 0x10;
    // The warning bits have positions of their own and are moved to table rows: 0x80 goes to row
    // bit 5 (0x20) and 0x04 to row bit 6 (0x40).
    if (FN_Warnings & 0x80)
        mask |= 0x20;
    if (FN_Warnings & 0x04)
        mask |= 0x40;
    uint8_t pr = PrintStatus(storageTable().table(), mask, storageTable().rows());
    if (pr)
        return pr;
    // The version byte is read directly: asking GetFfdVersion would raise a
    // fatal bit on an unregistered record, and this report changes nothing.
    if (Reg[REGIST_FFD_VERSION] == 3 && !(phase & FN_PHASE_CLOSED_BIT)) {
        uint8_t now[DATE_RECORD_SIZE];
        DateTime_Get(now);
        uint16_t keys = 0;
        if ((r = FN_GetKeysResource(now, &keys)) != 0)
            return static_cast<uint8_t>(r);
        return CPrintF("РЕСУРС КЛЮЧЕЙ ФН %d ДНЕЙ\r\n", static_cast<int>(keys));
    }
    return 0;
}

uint8_t printCurrentState()
{
    // FatalStatus and Status are copied so that the bits added below appear in the printout alone
    // and the device's own status words stay as they were.
    uint32_t fatal = FatalStatus;
    if (nvr[NVR_RECOVERY_FLAGS] & NVR_RECOVERY_RESTORED_BIT)
        fatal |= 0x80;
    uint32_t current = Status;
    // Any non-zero shift state counts as open, so a shift whose close has begun but not finished
    // is still shown as open.
    if (nvr[NVR_SHIFT_STATE] != 0) {
        current |= 0x04;
        uint8_t now[DATE_RECORD_SIZE];
        DateTime_Get(now);
        // The comparison is strict: a shift exactly 86400 seconds old is not yet marked as over 24
        // hours, one second more and it is.
        if (CmpDateTime(now, nvr + NVR_SHIFT_OPEN_DATE) > DAY_SECONDS)
            current |= 0x08;
    }
    Report rep;
    // The status words are cut to their low byte because the tables have eight rows, and the row
    // count is passed along so that the printing stays within the pointer array.
    rep.then([] { return CPrintF("\r\nТЕКУЩЕЕ СОСТОЯНИЕ:\r\n"); })
        .then([&] { return PrintStatusShort(fatalTable().table(), fatal & 0xFF, fatalTable().rows()); })
        .then([&] { return PrintStatus(currentTable().table(), current & 0xFF, currentTable().rows()); })
        .then([] { return CPrintF("СТАТУС ДОКУМЕНТА               = %04X\r\n", unsigned(GetDocStatus())); })
        .breathe();
    // The storage section comes before the last error and last command lines, so a storage error
    // here also keeps those two from being printed.
    if (storageKnown())
        rep.then(printStorageState);
    rep.then([] { return CPrintF("КОД ПОСЛЕДНЕЙ ОШИБКИ           = %04X\r\n", unsigned(GetLE16(diagNvr + DIAG_RESULT))); })
        .then([] {
            return CPrintF("КОД ПОСЛЕДНЕЙ КОМАНДЫ          = %04X\r\n", unsigned(GetLE16(diagNvr + DIAG_COMMAND)));
        });
    return rep.result;
}

}  // namespace

// Prints the whole report in one chain of steps: printer test, heading, numbers, device data,
// settings, current state, time, feed and cut. The first failing step stops it and its code
// becomes the command's result. The printer test comes first, so nothing is printed or asked of
// the storage when it fails.
uint8_t FnServiceReport()
{
    // Zeroed because the step that fills it is skipped when no storage is known, while
    // printIdentity reads it in either case.
    uint8_t endDate[DATE_RECORD_SIZE] = {};
    Report rep;
    rep.then(TestPrinter)
        .then([] { return PrintHead(HEAD_REST); })
        .then([] {
            return PrintOn57mm ? CPrintMF(HEADING_MODE_57, "НАСТРОЙКИ ККТ\r\n")
                               : CPrintMF(HEADING_MODE_80, "СОСТОЯНИЕ НАСТРОЕК ККТ\r\n");
        })
        .then([] { return PrintfDesign("ЗН ККТ %F02SF00%\r\n", std::string(SerialNum)); })
        .then([] { return NonFiscalMode() ? 0 : PrintfDesign("ФН %F02SF00%\r\n", std::string(FN_No)); })
        .then([&] { return storageKnown() ? static_cast<uint8_t>(FN_GetEndDate(endDate)) : 0; })
        .then([&] { return printIdentity(endDate); })
        .breathe();
    // Sections are added to the same chain, so these calls do nothing after an earlier error. A
    // narrow device goes straight on to the drawer settings.
    if (!narrowDevice())
        rep.then(printPrintSettings).breathe();
    rep.then(printDrawerSettings);
    if (!narrowDevice())
        rep.then(printTaxAndReportSettings).breathe().then(printProgrammedLines).then(printPaymentsTaxesDepartments);
    rep.then(printCurrentState).then([] {
        uint8_t now[DATE_RECORD_SIZE];
        // The clock is read when this step runs, so the printed time is that of the report's end.
        // The year is reduced to two digits: 2025 gives 25.
        DateTime_Get(now);
        return CPrintF("%02d.%02d.%02d %02d:%02d\r\n", now[0], now[1], (GetLE16(now + 2) - 2000) % 100, now[4],
                       now[5]);
    });
    // Feed and cut belong to the chain as well: a report that failed midway is neither fed out nor
    // cut here.
    rep.then([] { return FeedPoints(END_FEED_DOTS); }).then([] { return PrintCut(0); });
    if (rep.result)
        CLOG(LOG_WARN, "service report ended with %u", unsigned(rep.result));
    return rep.result;
}

// Prints the service report during start-up, even when printing is switched off in the
// configuration, and returns the report's result code.
uint8_t ServiceReport_StartupPrint()
{
    Timer_Delay(300);
    Beeper_Beep(100);
    // There is no time limit: the start-up stays in this loop until the printer reports ready.
    while (!IsPrinterReady())
        Timer_Delay(100);
    Timer_Delay(50);
    // The flag is remembered before it is cleared, because the restore after the report depends on
    // the old value. The change is made in the memory copy of the configuration and is not saved
    // here.
    const bool printOff = bit(CONFIG_PRINT_OPTIONS, PRINT_OFF);
    if (printOff) {
        config[CONFIG_PRINT_OPTIONS] &= static_cast<uint8_t>(~PRINT_OFF);
        // Initialised again after each change of the flag, once before the report and once after
        // it, so that the print module starts from the current option.
        Heatprint_Init();
    }
    const uint8_t r = FnServiceReport();
    // Reached on failure too, since the report's code is kept in r and returned last. Returning
    // early on an error would leave printing switched on.
    if (printOff) {
        config[CONFIG_PRINT_OPTIONS] |= PRINT_OFF;
        Heatprint_Init();
    }
    return r;
}
