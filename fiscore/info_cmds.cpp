// Status, information and service commands (see info_cmds.h). Handlers read
// their fields with the codec and write their replies behind them; every
// state record they change is saved at once through its Update* function.
// The dispatcher calls them on the main thread only.
//
// Memory commands take their byte images whole: the range is checked and the
// hexadecimal digits decoded before a single byte of a record changes, so a
// refused write leaves the record as it was.
#include "info_cmds.h"

#include "CLogHelper.h"
#include "command_buffer_linux.h"
#include "cycle.h"
#include "designs.h"
#include "devices.h"
#include "docfunc.h"
#include "ffunc.h"
#include "fisn.h"
#include "fn_linux.h"
#include "heatprint.h"
#include "heatprint/heatprint_API.h"
#include "heatprint/utf8_to_cp866.h"
#include "int64.h"
#include "last_printed_doc.h"
#include "miscfunc.h"
#include "network_linux.h"
#include "non_volatile_memory.h"
#include "params.h"
#include "repfunc.h"
#include "platform/root.h"
#include "platform/system.h"
#include "result_codes.h"
#include "solum_memory_linux.h"
#include "startup.h"
#include "status.h"
#include "timer.h"
#include "version.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

// Answers the host's status, counter, clock, memory and service commands from the state records
// held in memory. A handler reads its fields with the ReadParam family, returns at once with the
// code of the first bad field, then changes or reports state and appends reply fields with the
// WriteParam family. The information handlers echo the request number before they pick an answer
// by it, so a refused request number is already in the reply. Two things outlive a single call:
// the pending confirmation of a large clock move, and the date and serial number that
// FnAvtorization gathers over its numbered steps. Changes are made in the memory record first and
// saved afterwards, so an early return must come before the first change.
const char* const StrExtErrorText[EXT_ERROR_TEXT_COUNT] = {
    /*   0 */ "Ошибок не было/неизвестная ошибка",
    /*   1 */ "Необходимо \"Начало работы\"",
    /*   2 */ "Нефискальный режим",
    /*   3 */ "Архив ФН закрыт",
    /*   4 */ "ФН не зарегистрирован",
    /*   5 */ "ФН уже зарегистрирован",
    /*   6 */ "",
    /*   7 */ "Нет изменений для перерегистрации ФН",
    /*   8 */ "Документ не был открыт",
    /*   9 */ "Предыдущий документ не закрыт",
    /*  10 */ "",
    /*  11 */ "Документ открыт, ввод позиций/печать текста",
    /*  12 */ "Документ открыт, была дана команда \"Подытог\"",
    /*  13 */ "Документ открыт, начата оплата",
    /*  14 */ "Документ открыт, расчёт завершён",
    /*  15 */ "Документ закрыт в ФН",
    /*  16 */ "Документ не является продажей/возвратом/коррекцией",
    /*  17 */ "Документ не является внесением или изъятием",
    /*  18 */ "Документ не является сервисным",
    /*  19 */ "Документ является сервисным",
    /*  20 */ "Смена закрыта",
    /*  21 */ "Фатальная ошибка ФН",
    /*  22 */ "ФН не в режиме получения документа для ОФД",
    /*  23 */ "Не задан адрес сайта ФНС",
    /*  24 */ "Не задано наименование ОФД",
    /*  25 */ "Неверный ИНН ОФД",
    /*  26 */ "Нулевой итог документа",
    /*  27 */ "Не задано место расчетов",
    /*  28 */ "Не задан номер автомата",
    /*  29 */ "",
    /*  30 */ "Не задан email отправителя чека",
    /*  31 */ "Не задано наименование пользователя",
    /*  32 */ "Не задан адрес пользователя",
    /*  33 */ "Неверный параметр \"имя кассира\"",
    /*  34 */ "Есть неотправленные в ОФД документы",
    /*  35 */ "Допустима только одна скидка на чек",
    /*  36 */ "",
    /*  37 */ "Неверный регистрационный номер",
    /*  38 */ "Невозможно изменить регистрационные данные",
    /*  39 */ "Дата/время переданы неверно",
    /*  40 */ "Неверный параметр \"Тип документа\"",
    /*  41 */ "Неверный параметр \"Номер отдела\"",
    /*  42 */ "Неверный параметр \"Номер документа\"",
    /*  43 */ "Неверный параметр \"Система налогообложения\"",
    /*  44 */ "Неверный параметр \"Название товара\"",
    /*  45 */ "Неверный параметр \"Артикул\"",
    /*  46 */ "Неверный параметр \"Количество товара\"",
    /*  47 */ "Неверный параметр \"Цена товара\"",
    /*  48 */ "Неверный параметр \"Номер ставки налога\"",
    /*  49 */ "Неверный параметр \"Номер товарной позиции\"",
    /*  50 */ "Неверный параметр \"Номер секции\"",
    /*  51 */ "Неверный параметр \"Название скидки\"",
    /*  52 */ "Неверный параметр \"Сумма скидки\"",
    /*  53 */ "Неверный параметр \"Признак способа расчета\"",
    /*  54 */ "Неверный параметр \"Признак предмета расчета\"",
    /*  55 */ "Неверный параметр \"Тип платежа\"",
    /*  56 */ "Неверный параметр \"Сумма платежа\"",
    /*  57 */ "Неверный параметр \"Дополнительный текст\"",
    /*  58 */ "Неверный параметр \"Адрес покупателя\"",
    /*  59 */ "Неверный параметр \"Замена ФН\"",
    /*  60 */ "Неверный параметр \"ИНН пользователя\"",
    /*  61 */ "Неверный параметр \"Режим работы\"",
    /*  62 */ "Автономный режим и шифрование",
    /*  63 */ "",
    /*  64 */ "Неверный признак агента",
    /*  65 */ "",
    /*  66 */ "",
    /*  67 */ "",
    /*  68 */ "Обновите прошивку ККТ для работы с табачной продукцией",
    /*  69 */ "Введённый тип маркировки не поддерживается",
    /*  70 */ "",
    /*  71 */ "",
    /*  72 */ "",
    /*  73 */ "Неверный параметр \"Тип коррекции\"",
    /*  74 */ "Неверный параметр \"Тип операции\"",
    /*  75 */ "Неверный параметр \"Номер документа основания коррекции\"",
    /*  76 */ "Неверный параметр \"Наименование основания коррекции\"",
    /*  77 */ "",
    /*  78 */ "Данные агента не соответствуют признаку агента",
    /*  79 */ "Обновите прошивку для работы с данными агента и поставщика",
    /*  80 */ "",
    /*  81 */ "",
    /*  82 */ "",
    /*  83 */ "",
    /*  84 */ "",
    /*  85 */ "",
    /*  86 */ "",
    /*  87 */ "Обновите прошивку ККТ, чтобы передать данные о покупателе",
    /*  88 */ "Обновите прошивку ККТ для работы с дополнительными реквизитами ФФД 1.1",
    /*  89 */ "Неверный параметр \"Код страны происхождения товара\"",
    /*  90 */ "Неверный параметр \"Номер таможенной декларации\"",
    /*  91 */ "Неверный параметр \"Акциз\"",
    /*  92 */ "",
    /*  93 */ "Неверный параметр \"Телефон\"Неверная дата рождения",
    /*  94 */ "Неверное гражданство",
    /*  95 */ "Неверный вид документа",
    /*  96 */ "Конец бумаги",
    /*  97 */ "Принтер не готов",
    /*  98 */ "Текущая смена больше 24 часов. Установка даты времени больше чем на 24 часа",
    /*  99 */ "Разница во времени, ККТ и указанной в команде начала работы, больше 8 минут",
    /* 100 */ "Вводимая дата более ранняя, чем дата последней фискальной операции",
    /* 101 */ "Отрицательный результат",
    /* 102 */ "Для выполнения команды необходимо закрыть смену",
    /* 103 */ "Нет данных в журнале",
    /* 104 */ "Ошибка контрольной ленты",
    /* 105 */ "Ошибка посылки данных в ОФД",
    /* 106 */ "Фатальная ошибка ККТ",
    /* 107 */ "Ошибка ФН",
    /* 108 */ "Неверный параметр \"Зав Номер\"",
    /* 109 */ "Wifi не готов",
    /* 110 */ "Документ не существует в ФН",
    /* 111 */ "Запрашиваемый тег не найден",
    /* 112 */ "Нет данных для печати",
    /* 113 */ "Нет печатной формы для тега 1048",
    /* 114 */ "Нет печатной формы для тега 1009",
    /* 115 */ "Нет печатной формы для тега 1021",
    /* 116 */ "Нет печатной формы для тега 1054",
    /* 117 */ "Неверный параметр \"Номер телефона\"",
    /* 118 */ "Неверный параметр \"Процент скидки\"",
    /* 119 */ "Неверный параметр \"Признак предмета расчета\"",
    /* 120 */ "Неверный параметр \"Тип скидки/наценки\"",
    /* 121 */ "Неверный параметр \"Код страны\"",
    /* 122 */ "Неверный параметр \"Количество товара\"",
    /* 123 */ "Неверный параметр \"Сумма скидки\"",
    /* 124 */ "Неверный параметр \"Код реквизита\"",
    /* 125 */ "Неверный параметр \"Имя реквизита\"",
    /* 126 */ "Неверный параметр \"Ширина штрих-кода\"",
    /* 127 */ "Неверный параметр \"Тип штрих-кода\"",
    /* 128 */ "Неверный параметр \"Система налогообложения\"",
    /* 129 */ "Неверный параметр \"Тип коррекции\"",
    /* 130 */ "Неверный параметр \"Значение реквизита\"",
};

namespace {



// 24 hours in seconds. FnGetStatus compares with "greater than", so a shift that is exactly 86400
// seconds old is not yet reported as too long.
constexpr int32_t SHIFT_MAX_SECONDS = 86400;
// 8 minutes, applied in both directions by FnInit: a difference of 480 seconds passes and 481 is
// refused.
constexpr int32_t START_DRIFT_SECONDS = 480;
constexpr int32_t SET_DATE_CONFIRM_SECONDS = 86400;

constexpr uint16_t SYSIO_SIZE_MAX = 2000;
// As the address of memory kind 6 this value is not a location: it asks for the start of the
// designs area, which memoryRead then puts in its place.
constexpr uint32_t SYSIO_DESIGNS_QUERY = 1;
constexpr uint32_t SPEED_INDEX_MAX = 5;
constexpr uint32_t SPEED_REPLY_TICKS = 10;
constexpr uint32_t BEEP_DEFAULT_MS = 100;
constexpr uint32_t BEEP_MIN_MS = 10;
constexpr uint32_t BEEP_MAX_MS = 2000;
constexpr uint32_t DIRECT_ANSWER_MAX = 64;
// 128 digits make 64 bytes, the same as DIRECT_ANSWER_MAX. The two must stay in step, because
// FnPrinterDirectCommand receives the answer in the buffer that held the command.
constexpr uint16_t DIRECT_HEX_MAX = 128;
constexpr uint16_t LAST_PRINTED_PIECE = 500;
// Reported when the printer gives no answer. The four state bits of FnGetPrnStatus add up to 15 at
// most, so this value cannot be mistaken for a real state.
constexpr uint32_t PRINTER_STATE_UNKNOWN = 129;
constexpr uint8_t FFD_1_1 = 3;
constexpr uint16_t ONLINE_ENQ_ANSWERED = 0x80;

// A clock move of more than a day waits for a second 0x14.
bool g_setDateConfirmed = false;
// Collected by the steps of the serial number command.
uint8_t g_authDate[DATE_TIME_SIZE];
// Filled in step 2 of FnAvtorization and used in step 6. It has to be static because each step is
// a separate call.
char g_authSerial[45];

// ---- Reply helpers ----

void writeFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void writeFormat(const char* fmt, ...)
{
    // Limits a formatted field to 63 characters; vsnprintf cuts a longer text and still ends it
    // with a NUL.
    char text[64];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    WriteParam(text);
}

// Money with 2 decimals; signed amounts get "-" and the magnitude.
void writeAmount(const uint8_t* v)
{
    char text[FIX_TEXT_SIZE];
    Fixtoa(v, text, 2, sizeof text);
    WriteParam(text);
}

// Used for the cash balance, both the live one and the one in the saved Z report; the other totals
// go through writeAmount.
void writeSignedAmount(const uint8_t* v)
{
    char text[FIX_TEXT_SIZE];
    SignFixtoa(v, text, 2, sizeof text);
    WriteParam(text);
}

// The amounts must lie back to back in the record, MONEY_SIZE bytes apart. Each one becomes a
// reply field of its own, in record order.
void writeAmounts(const uint8_t* first, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        writeAmount(first + i * MONEY_SIZE);
}

void writeCounts16(const uint8_t* first, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        WriteParamUS(GetLE16(first + 2 * i));
}

// A fixed text of the core, sent in CP866 like every text of the protocol.
void writeCp866(const char* utf8)
{
    size_t n = std::strlen(utf8);
    // CP866 needs one byte per character and UTF-8 at least one, so the converted text always fits
    // in the length of the source. The buffer starts as zeros, which ends the text where the
    // shorter result stops.
    std::string out(n + 1, '\0');
    if (!convertUTF8ToCP866(utf8, &out[0], static_cast<uint32_t>(n)))
        CLOG(LOG_WARN, "text not converted to CP866");
    WriteParam(out.c_str());
}

// Raw reply bytes without a field separator (hexadecimal memory images).
void writeRaw(const std::string& bytes)
{
    constexpr size_t REPLY_MAX = CMD_DATA_MAX;
    if (!CmdData || DataSizeOut >= REPLY_MAX)
        return;
    // The guard above has made sure that DataSizeOut is below REPLY_MAX, so this subtraction
    // cannot wrap. An image that does not fit is cut: with 10 bytes left, 16 bytes lose their last
    // 6.
    size_t n = bytes.size();
    if (n > REPLY_MAX - DataSizeOut)
        n = REPLY_MAX - DataSizeOut;
    std::memmove(NextParmOut, bytes.data(), n);
    // The write position and the reply length must move together, since later reply fields
    // continue from both.
    NextParmOut += n;
    DataSizeOut = static_cast<uint16_t>(DataSizeOut + n);
}

void appendHex(std::string& out, uint8_t byte)
{
    // Room for the two digits only, with no NUL, which is why the append below is given an
    // explicit length.
    char hex[2];
    ByteToHex(byte, hex);
    out.append(hex, 2);
}

// ---- Field readers ----

// A six-digit date and a six-digit time into a date record.
uint8_t readDate(uint8_t* date)
{
    // The field must be exactly six characters long. Its text stays in the shared Param buffer, so
    // it has to be converted before the next field is read.
    uint8_t r = ReadParam(nullptr, 6, 6);
    if (r)
        return r;
    return static_cast<uint8_t>(atoDate(Param, date));
}

uint8_t readTime(uint8_t* date)
{
    uint8_t r = ReadParam(nullptr, 6, 6);
    if (r)
        return r;
    // The time part begins at byte 4 of a date record, behind the date part. Readers of the record
    // elsewhere use the same offset, as in GetTimeString(now + 4).
    return static_cast<uint8_t>(atoTime(Param, date + 4));
}

uint8_t readDateTime(uint8_t* date)
{
    // Clears the whole record first, so that bytes which neither conversion sets are zero when
    // records are compared or stored.
    std::memset(date, 0, DATE_TIME_SIZE);
    uint8_t r = readDate(date);
    return r ? r : readTime(date);
}

// ---- State shortcuts ----

bool shiftOpen() { return (nvr[NVR_SHIFT_STATE] & NVR_SHIFT_OPEN_BIT) != 0; }

// Sum of `count` amounts that follow each other.
void sumAmounts(uint8_t* sum, const uint8_t* first, size_t count)
{
    std::memset(sum, 0, MONEY_SIZE);
    for (size_t i = 0; i < count; ++i)
        Int64ADD(sum, first + i * MONEY_SIZE);
}

// Takes offsets instead of fixed fields so that it serves the live record, the saved Z report and
// the last-document record. Shift 12 with document 34 goes out as the single field "12.34".
void writeShiftAndDoc(const uint8_t* record, size_t shiftAt, size_t docAt)
{
    writeFormat("%u.%lu", static_cast<unsigned>(GetLE16(record + shiftAt)),
                static_cast<unsigned long>(GetLE32(record + docAt)));
}

// ---- Serial port path of command 0x93 ----

// Empty, or one terminal device name under /dev/tty* that is (or links to) a
// character device inside the register's root.
bool serialPathAllowed(const char* path)
{
    static const char kPrefix[] = "/dev/tty";
    if (path[0] == '\0')
        return true;
    // Compares the 8 prefix characters without their NUL. Passing it also proves that the text is
    // long enough for the slash search below to start behind "/dev/".
    if (std::strncmp(path, kPrefix, sizeof kPrefix - 1) != 0)
        return false;
    // Refuses a further directory level: "/dev/ttyS1" goes on to the next check, "/dev/tty/x" does
    // not.
    if (std::strchr(path + std::strlen("/dev/"), '/') != nullptr)
        return false;
    struct stat st;
    // stat follows links, so it is the target of a link that has to be a character device. A name
    // that does not exist is refused as well.
    if (::stat(Platform_Path(path).c_str(), &st) != 0)
        return false;
    return S_ISCHR(st.st_mode);
}

// ---- Request tables ----

uint8_t shiftInfo(uint16_t request)
{
    switch (request) {
    case 1: WriteParamUS(GetLE16(nvr + NVR_SHIFT_NUMBER)); return 0;
    case 2: WriteParamUL(GetLE32(nvr + NVR_RECEIPT_COUNTER)); return 0;
    case 3: writeAmounts(nvr + NVR_SALES_SUMS, PAYMENT_TYPES); return 0;
    case 4: writeCounts16(nvr + NVR_SALES_PAY_COUNTS, PAYMENT_TYPES); return 0;
    case 5: writeAmounts(nvr + NVR_RETURNS_SUMS, PAYMENT_TYPES); return 0;
    case 6: writeCounts16(nvr + NVR_RETURNS_PAY_COUNTS, PAYMENT_TYPES); return 0;
    case 7: writeCounts16(nvr + NVR_SALES_COUNT, 6); return 0;
    // Sends six 16-bit counters starting at the sales count, so the answer depends on their order
    // in the record. Moving or inserting a counter there would silently change this reply.
    case 8:
        writeAmount(nvr + NVR_ANNULLED_TOTAL);
        writeAmount(nvr + NVR_POSTPONED_TOTAL);
        writeAmount(nvr + NVR_CASH_IN_TOTAL);
        writeAmount(nvr + NVR_CASH_OUT_TOTAL);
        return 0;
    case 9:
        writeAmount(nvr + NVR_SALES_DISCOUNTS);
        // The constant fields keep the later discount at its place in the reply.
        WriteParam("0.00");
        writeAmount(nvr + NVR_RETURNS_DISCOUNTS);
        WriteParam("0.00");
        return 0;
    case 10: writeAmounts(nvr + NVR_SALES_TAXES, TAX_RATES); return 0;
    case 11: writeAmounts(nvr + NVR_RETURNS_TAXES, TAX_RATES); return 0;
    case 12: {
        // The saved Z report has the layout of the main record, so the same NVR offsets are used
        // on this local copy. The live counters in nvr are neither read nor changed.
        uint8_t z[NVR_SIZE];
        SolumMemory_LoadLastZReport(z);
        uint8_t sum[MONEY_SIZE];
        writeShiftAndDoc(z, NVR_SHIFT_NUMBER, NVR_SHIFT_DOC_NUMBER);
        WriteParamUL(GetLE32(z + NVR_DOC_NUMBER));
        writeSignedAmount(z + NVR_CASH);
        WriteParamUS(GetLE16(z + NVR_SALES_COUNT));
        // The report is answered with one total over all payment types, whereas requests 3 and 5
        // list the types separately for the current shift.
        sumAmounts(sum, z + NVR_SALES_SUMS, PAYMENT_TYPES);
        writeAmount(sum);
        WriteParamUS(GetLE16(z + NVR_RETURNS_COUNT));
        sumAmounts(sum, z + NVR_RETURNS_SUMS, PAYMENT_TYPES);
        writeAmount(sum);
        WriteParamUS(GetLE16(z + NVR_ANNULLED_COUNT));
        writeAmount(z + NVR_ANNULLED_TOTAL);
        WriteParamUS(GetLE16(z + NVR_CASH_IN_COUNT));
        writeAmount(z + NVR_CASH_IN_TOTAL);
        WriteParamUS(GetLE16(z + NVR_CASH_OUT_COUNT));
        writeAmount(z + NVR_CASH_OUT_TOTAL);
        return 0;
    }
    case 13: writeAmounts(nvr + NVR_DEPT_SALES, DEPARTMENTS); return 0;
    case 14: writeAmounts(nvr + NVR_DEPT_RETURNS, DEPARTMENTS); return 0;
    case 15:
        WriteParamUS(GetLE16(nvr + NVR_PURCHASES_COUNT));
        WriteParamUS(GetLE16(nvr + NVR_PURCHASE_RETURNS_COUNT));
        return 0;
    case 16: writeAmounts(nvr + NVR_PURCHASE_SUMS, PAYMENT_TYPES); return 0;
    case 17: writeAmounts(nvr + NVR_PURCHASE_RETURN_SUMS, PAYMENT_TYPES); return 0;
    case 18:
        WriteParamUS(GetLE16(nvr + NVR_CORRECTION_COUNT));
        writeAmount(nvr + NVR_CORRECTION_CASH);
        writeAmount(nvr + NVR_CORRECTION_ELECTRONIC);
        return 0;
    default:
        return RESULT_PARAM;
    }
}

// Sends the end date first and the remaining days of the keys only when the register's FFD version
// byte is 3. If the second query fails, its code is returned although the date is already in the
// reply.
uint8_t storageEndDate()
{
    uint8_t end[DATE_TIME_SIZE] = {};
    uint32_t r = FN_GetEndDate(end);
    if (r)
        return static_cast<uint8_t>(r);
    WriteParam(GetDateString(end));
    if (Reg[REGIST_FFD_VERSION] != FFD_1_1)
        return 0;
    uint8_t today[DATE_TIME_SIZE];
    DateTime_Get(today);
    uint16_t days = 0;
    r = FN_GetKeysResource(today, &days);
    if (r)
        return static_cast<uint8_t>(r);
    WriteParamUS(days);
    return 0;
}

uint8_t kkmInfo(uint16_t request)
{
    switch (request) {
    case 1: WriteParam(SerialNum); return 0;
    case 2:
        WriteParamUS(FISCORE_MODEL);
        WriteParamUS(FISCORE_VERSION_MINOR);
        WriteParamUS(FISCORE_VERSION_PATCH);
        return 0;
    case 3: WriteParam(Inn); return 0;
    case 4: WriteParam(RegNo); return 0;
    case 5:
        WriteParam(GetDateString(nvr + NVR_LAST_OP_DATE));
        WriteParam(GetTimeString(nvr + NVR_LAST_OP_DATE + 4));
        return 0;
    case 6: WriteParam(GetDateString(Reg + REGIST_DATE)); return 0;
    case 7: writeSignedAmount(nvr + NVR_CASH); return 0;
    case 8: WriteParamUL(GetLE32(nvr + NVR_DOC_NUMBER)); return 0;
    case 9:
    case 15: WriteParam("0"); return 0;
    case 10: WriteParamUL(GetLE32(nvr + NVR_X_REPORT_NUMBER)); return 0;
    case 11: writeShiftAndDoc(nvr, NVR_SHIFT_NUMBER, NVR_SHIFT_DOC_NUMBER); return 0;
    case 12: {
        // ReadTotals fills the four amounts by position, and the loop sends them in that same
        // order, so the order of its arguments is the order of the reply fields.
        uint8_t totals[4][MONEY_SIZE];
        ReadTotals(totals[0], totals[1], totals[2], totals[3]);
        for (const auto& t : totals)
            writeAmount(t);
        return 0;
    }
    case 13: WriteParamUS(8000); return 0;
    case 14: return storageEndDate();
    case 16: WriteParamUS(GetPaperType()); return 0;
    case 17: {
        const uint8_t* opened = nvr + NVR_SHIFT_OPEN_DATE;
        // The year is the 16-bit value at byte 2 of the date record. A year of 2011 or earlier,
        // such as the 0 of a cleared record, is answered with the fixed date "010101"; the time
        // field follows in either case.
        WriteParam(GetLE16(opened + 2) <= 2011 ? "010101" : GetDateString(opened));
        WriteParam(GetTimeString(opened + 4));
        return 0;
    }
    case 21: WriteParamUL(nTypeKKM - 48); return 0;
    case 23:
        WriteParamUS(Reg[REGIST_TAX_SYSTEMS]);
        // Two mode bytes travel in one number, the work mode low and the extra modes high: work
        // mode 4 with extra modes 2 gives 4 + 512 = 516.
        WriteParamUS(static_cast<uint16_t>(Reg[REGIST_WORK_MODE] + 256 * Reg[REGIST_EXTRA_MODES]));
        WriteParamUS(Reg[REGIST_PRINTER_IN_AUTOMAT]);
        return 0;
    case 24:
        WriteParamUS(10);
        WriteParamUS(5);
        return 0;
    case 25: WriteParamUS(1); return 0;
    case 70: WriteParam(Fiscore_VersionText().c_str()); return 0;
    case 71: WriteParam("0"); return 0;
    default:
        return RESULT_PARAM;
    }
}

// Reads only lastDocNvr, so the answer does not depend on a document being open now. The host
// knows the fields by position, and the constant "0.00" has to keep its place among them.
uint8_t lastDocInfo()
{
    WriteParamUS(lastDocNvr[LASTDOC_TYPE]);
    writeShiftAndDoc(lastDocNvr, LASTDOC_SHIFT, LASTDOC_SHIFT_DOC_NUMBER);
    writeFormat("%lu", static_cast<unsigned long>(GetLE32(lastDocNvr + LASTDOC_RECEIPT_COUNTER)));
    writeFormat("%lu", static_cast<unsigned long>(GetLE32(lastDocNvr + LASTDOC_DOC_NUMBER)));
    writeAmount(lastDocNvr + LASTDOC_TOTAL);
    writeAmount(lastDocNvr + LASTDOC_DISCOUNTS);
    WriteParam("0.00");
    // Padded to ten digits, the length of the largest 32-bit number, so the sign always has the
    // same width: 1234 goes out as 0000001234.
    writeFormat("%010u", static_cast<unsigned>(GetLE32(lastDocNvr + LASTDOC_FISCAL_SIGN)));
    writeFormat("%u", static_cast<unsigned>(GetLE32(lastDocNvr + LASTDOC_FD_NUMBER)));
    return 0;
}

// ---- Memory commands ----

// The main state record's range of a memory command, or false.
bool nvrRange(uint32_t address, uint32_t size, uint32_t* offset)
{
    // Must come before the subtraction, because an address below the record would otherwise turn
    // into a huge offset.
    if (address < SOLUM_NVR_ADDRESS)
        return false;
    uint64_t start = uint64_t(address) - SOLUM_NVR_ADDRESS;
    // The sum is formed in 64 bits, so a large address cannot wrap round and pass. A range that
    // ends exactly at NVR_SIZE is accepted.
    if (start + size > NVR_SIZE)
        return false;
    *offset = static_cast<uint32_t>(start);
    return true;
}

// Here the address is an offset from the start of the register record, unlike the absolute address
// nvrRange expects; callers add SOLUM_REG_ADDRESS themselves. In 32 bits, 0xFFFFFFFF + 2 would
// become 1 and pass, hence the wider sum.
bool regRange(uint32_t address, uint32_t size) { return uint64_t(address) + size <= REG_SIZE; }

uint8_t memoryRead(uint16_t kind, uint32_t address, uint16_t size)
{
    // Every kind collects its bytes here first, and the hexadecimal text is made only at the end.
    // A read that fails half way therefore leaves no partial image in the reply.
    std::vector<uint8_t> bytes(size, 0);
    switch (kind) {
    case 1:
        // The address plays no part for this kind; the source is asked once for each byte wanted.
        for (auto& b : bytes)
            b = SolumMemory_GetBios();
        break;
    case 2:
        if (!regRange(address, size))
            return RESULT_PARAM;
        if (size && SolumMemory_Read(SOLUM_REG_ADDRESS + address, bytes.data(), size) != SOLUM_OK)
            return RESULT_PARAM;
        break;
    case 3: {
        uint32_t offset = 0;
        if (!nvrRange(address, size, &offset))
            return RESULT_PARAM;
        // Taken from the record in memory, while kind 2 goes through SolumMemory_Read.
        if (size)
            std::memcpy(bytes.data(), nvr + offset, size);
        break;
    }
    case 4:
        if (size && SolumMemory_Read(address, bytes.data(), size) != SOLUM_OK)
            return RESULT_PARAM;
        break;
    case 6: {
        if (size == 0)
            break;
        uint32_t designsStart = 0, designsSize = 0;
        SolumMemory_InitDesigns(&designsStart, &designsSize);
        uint32_t at = address == SYSIO_DESIGNS_QUERY ? designsStart : address;
        // The answer is five bytes whatever size was asked for, as long as it is not 0. The middle
        // three are the address, low byte first: 0x012345 gives the text 0745230100.
        bytes = {7, uint8_t(at), uint8_t(at >> 8), uint8_t(at >> 16), 0};
        break;
    }
    case 7:
        for (uint16_t i = 0; i < size; ++i) {
            // The first byte that cannot be read ends the command with that read's own code, not
            // with RESULT_PARAM.
            uint8_t r = SD_readByte(address + i, &bytes[i]);
            if (r)
                return r;
        }
        break;
    default:
        return RESULT_PARAM;
    }
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (uint8_t b : bytes)
        appendHex(hex, b);
    // Goes out raw because an image is not a field and takes no separator. At the largest allowed
    // size, 2000 bytes, it is 4000 characters long.
    writeRaw(hex);
    return 0;
}

uint8_t memoryWrite(uint16_t kind, uint32_t address, uint16_t size)
{
    CLOG(LOG_ERROR, "Writing nvr: type %d address 0x%X size %d", kind, address, size);
    // The image follows the size field: two hexadecimal digits per byte.
    uint8_t r = ReadParam(nullptr, 0, PARAM_MAX);
    if (r)
        return r;
    uint32_t offset = 0;
    // This switch only checks the kind and its range; the one that writes comes after the digits
    // have been decoded. A new kind needs a case here too, or it is refused.
    switch (kind) {
    case 2:
        if (!regRange(address, size))
            return RESULT_PARAM;
        break;
    case 3:
        if (!nvrRange(address, size, &offset))
            return RESULT_PARAM;
        break;
    case 4:
        break;
    default:
        return RESULT_PARAM;
    }
    std::vector<uint8_t> bytes(size, 0);
    for (uint16_t i = 0; i < size; ++i)
        if (HexToByte(Param + 2 * i, &bytes[i]) != 0)
            return RESULT_PARAM;
    switch (kind) {
    case 2:
        return size ? SolumMemory_Write(SOLUM_REG_ADDRESS + address, bytes.data(), size) : 0;
    case 3:
        if (size)
            std::memcpy(nvr + offset, bytes.data(), size);
        SolumMemory_UpdateNVR();
        // A write that starts at the first byte of the main record also formats the
        // current-document and last-document records. A write further in leaves both as they are.
        if (offset == 0) {
            formatDocNvr();
            formatLastDocNvr();
        }
        return 0;
    default:
        return size ? SolumMemory_Write(address, bytes.data(), size) : 0;
    }
}

} // namespace

// The code is the index into the table, so entries must keep their positions and unused codes hold
// an empty text. Callers have to tell null (beyond the table) from empty (for example code 6). The
// texts are UTF-8 and need writeCp866 before they are sent.
const char* ExtErrorText(uint16_t code) { return code < EXT_ERROR_TEXT_COUNT ? StrExtErrorText[code] : nullptr; }

// Forgets a clock move that waits for confirmation and a half-entered serial number command. Saved
// records are not touched.
void InfoCmds_Reset()
{
    g_setDateConfirmed = false;
    std::memset(g_authDate, 0, sizeof g_authDate);
    std::memset(g_authSerial, 0, sizeof g_authSerial);
}

// ---- Clock ----

// ---- Status and information ----

uint8_t FnGetStatus()
{
    // Works on a copy: the mismatch bit added below appears in the reply, but FatalStatus itself
    // stays as it is.
    uint16_t fatal = FatalStatus;
    if (nvr[NVR_RECOVERY_FLAGS] & NVR_RECOVERY_RESTORED_BIT)
        fatal |= FATAL_SHIFT_MISMATCH;
    // The three shift bits are taken out and worked out again from the main record and the clock,
    // so an outdated bit in Status never reaches the host.
    uint16_t status = Status & static_cast<uint16_t>(~(STATUS_SHIFT_OPEN | STATUS_SHIFT_24H | STATUS_SHIFT_CLOSING));
    if (shiftOpen()) {
        status |= STATUS_SHIFT_OPEN;
        uint8_t now[DATE_TIME_SIZE];
        DateTime_Get(now);
        if (CmpDateTime(now, nvr + NVR_SHIFT_OPEN_DATE) > SHIFT_MAX_SECONDS)
            status |= STATUS_SHIFT_24H;
    }
    if (nvr[NVR_SHIFT_STATE] & NVR_SHIFT_CLOSING_BIT)
        status |= STATUS_SHIFT_CLOSING;
    WriteParamUS(fatal);
    WriteParamUS(status);
    WriteParamUS(GetDocStatus());
    return 0;
}

uint8_t FnGetShiftInfo()
{
    uint16_t request = 0;
    uint8_t r = ReadParamUShort(&request, 1);
    if (r)
        return r;
    WriteParamUS(request);
    return shiftInfo(request);
}

uint8_t FnGetKKMInfo()
{
    uint16_t request = 0;
    uint8_t r = ReadParamUShort(&request, 1);
    if (r)
        return r;
    WriteParamUS(request);
    return kkmInfo(request);
}

uint8_t FnGetDocInfo()
{
    uint16_t request = 0;
    uint8_t r = ReadParamUShort(&request, 1);
    if (r)
        return r;
    WriteParamUS(request);
    // Request 2 describes the last document and request 1 the current one; any other number is
    // refused after its echo.
    if (request == 2)
        return lastDocInfo();
    if (request != 1)
        return RESULT_PARAM;
    uint8_t total[MONEY_SIZE] = {};
    GetDocTotal(total);
    writeAmount(total);
    writeAmount(docNvr + DOCNVR_DISCOUNTS);
    WriteParam("0.00");
    return 0;
}

uint8_t FnGetErrorInfo()
{
    uint16_t request = 0;
    uint8_t r = ReadParamUShort(&request, 1);
    if (r)
        return r;
    WriteParamUS(request);
    switch (request) {
    case 1: {
        WriteParamUS(StatusErrorExt);
        const char* text = ExtErrorText(StatusErrorExt);
        // A code beyond the table is answered with its number alone, without a text field.
        if (text)
            writeCp866(text);
        return 0;
    }
    case 2:
        WriteParamUS(FNFlag);
        return 0;
    case 3:
        // The incorrect tag is reported only while the register's FFD version byte is 3; otherwise
        // the request is refused like an unknown one.
        if (Reg[REGIST_FFD_VERSION] != FFD_1_1)
            return RESULT_PARAM;
        WriteParamUS(FNIncorrectTag);
        return 0;
    default:
        return RESULT_PARAM;
    }
}

// ---- Printer and service counters ----

uint8_t FnGetPrnStatus()
{
    // With printing switched off the printer is woken for the query only.
    const bool printOff = (config[CONFIG_PRINT_OPTIONS] & CONFIG_PRINT_OFF_BIT) != 0;
    // The bit is cleared because Heatprint_Init opens the printer only when printing is on. It
    // changes in memory alone and is put back below, so no return and no UpdateConfig may be
    // placed in between.
    if (printOff)
        config[CONFIG_PRINT_OPTIONS] &= static_cast<uint8_t>(~CONFIG_PRINT_OFF_BIT);
    uint32_t value = PRINTER_STATE_UNKNOWN;
    PrinterInfo info;
    // The order of the tests matters: the printer is opened only if printing was off, and it is
    // queried only if that succeeded. When either fails, the unknown state set above is what the
    // host gets.
    if ((!printOff || Heatprint_Init()) && GetPrinterInfo(&info) == 0) {
        // From here the value is a sum of bits: a printer that is not ready and has no paper gives
        // 1 + 2 = 3, and 0 means that nothing is reported.
        value = 0;
        if (!IsPrinterReady())
            value |= 0x01;
        if (!info.isPaperDetected)
            value |= 0x02;
        if (info.reserved)
            value |= 0x04;
        if (Cutter_wasError())
            value |= 0x08;
    }
    if (printOff)
        config[CONFIG_PRINT_OPTIONS] |= CONFIG_PRINT_OFF_BIT;
    WriteParamUL(value);
    return 0;
}

uint8_t FnGetServiceInfo()
{
    uint16_t request = 0;
    uint8_t r = ReadParamUShort(&request, 1);
    if (r)
        return r;
    WriteParamUS(request);
    switch (request) {
    case 1: WriteParamUL(static_cast<uint32_t>(ThermalHead_HAL_GetPowerVoltage())); return 0;
    case 2: WriteParamUL(static_cast<uint32_t>(ThermalHead_HAL_GetTemperature())); return 0;
    case 3: WriteParamUL(GetLE32(diagNvr + DIAG_CUTS)); return 0;
    case 4: WriteParamUL(GetLE32(diagNvr + DIAG_HEAD_RUN)); return 0;
    case 5:
        // Clears only the resettable cut counter; the lifetime total of request 8 goes on
        // counting. Request 6 treats the head run in the same way.
        PutLE32(diagNvr + DIAG_CUTS, 0);
        UpdateDiagNVR();
        return 0;
    case 6:
        PutLE32(diagNvr + DIAG_HEAD_RUN, 0);
        UpdateDiagNVR();
        return 0;
    case 7: WriteParamUL(static_cast<uint32_t>(ThermalHead_HAL_GetBackupBatteryVoltage())); return 0;
    case 8: WriteParamUL(GetLE32(diagNvr + DIAG_CUTS_TOTAL)); return 0;
    case 9: WriteParamUL(GetLE32(diagNvr + DIAG_HEAD_RUN_TOTAL)); return 0;
    default:
        return RESULT_PARAM;
    }
}

// Selector 1 hands out the captured document piece by piece and removes what it sent, so the host
// repeats it until an empty piece comes: 1200 bytes arrive as 500, 500 and 200. Selector 0 empties
// the capture, and other values succeed without doing anything.
uint8_t FnGetLastPrintDoc()
{
    uint16_t selector = 0;
    uint8_t r = ReadParamUShort(&selector, 0);
    if (r)
        return r;
    if (selector == 0) {
        LastPrintedDoc_Reset();
    } else if (selector == 1) {
        uint8_t* data = nullptr;
        uint16_t size = 0;
        LastPrintedDoc_GetBuffer(&data, &size);
        uint16_t n = size < LAST_PRINTED_PIECE ? size : LAST_PRINTED_PIECE;
        WriteParamBuffer(data, n);
        // Must follow the write, because data points at the capture buffer whose front is removed
        // here.
        LastPrintedDoc_CutFront(n);
    }
    return 0;
}

// ---- Clock commands ----

uint8_t FnInit()
{
    uint8_t date[DATE_TIME_SIZE];
    uint8_t r = readDateTime(date);
    if (r)
        return r;
    // Only the dates are compared, so an earlier time on the day of the last operation still
    // passes.
    if (CmpDate(date, nvr + NVR_LAST_OP_DATE) < 0)
        return RESULT_DATE_BEFORE_LAST;
    // Cleared before the drift is checked. After RESULT_CLOCK_DRIFT the start mark is therefore
    // already gone, while the clock keeps its old time.
    Status &= static_cast<uint16_t>(~STATUS_NO_START);
    uint8_t now[DATE_TIME_SIZE];
    DateTime_Get(now);
    int32_t drift = CmpDateTime(date, now);
    if (drift > START_DRIFT_SECONDS || drift < -START_DRIFT_SECONDS)
        return RESULT_CLOCK_DRIFT;
    DateTime_Set(date);
    return 0;
}

uint8_t FnGetDate()
{
    uint8_t now[DATE_TIME_SIZE];
    DateTime_Get(now);
    WriteParam(GetDateString(now));
    WriteParam(GetTimeString(now + 4));
    return 0;
}

uint8_t FnSetDate()
{
    uint8_t date[DATE_TIME_SIZE];
    uint8_t r = readDateTime(date);
    if (r)
        return r;
    if ((r = CommandChecks(0x14)) != 0)
        return r;
    // The date of the last operation binds only a register in fiscal mode. An earlier date also
    // sets the no-start bit, which a later FnInit clears once it is given an acceptable date.
    if (!(Status & STATUS_NOT_FISCAL) && CmpDate(date, nvr + NVR_LAST_OP_DATE) < 0) {
        Status |= STATUS_NO_START;
        return RESULT_DATE_BEFORE_LAST;
    }
    uint8_t now[DATE_TIME_SIZE];
    DateTime_Get(now);
    // Only forward moves count, since a move back gives a negative difference. A date two days
    // ahead (172800 seconds) is answered with RESULT_SHIFT_24H the first time and accepted when
    // the command is repeated.
    if (CmpDateTime(date, now) > SET_DATE_CONFIRM_SECONDS && !g_setDateConfirmed) {
        g_setDateConfirmed = true;
        return RESULT_SHIFT_24H;
    }
    // Used up here, also by a small move, so the next jump of more than a day has to be confirmed
    // again.
    g_setDateConfirmed = false;
    // A clock that cannot be set is not reported as set.
    return DateTime_Set(date) ? 0 : RESULT_STATE;
}

// ---- Service commands ----

uint8_t FnLoadDesigns()
{
    uint32_t size = 0;
    uint8_t r = ReadParamLong(&size, 1);
    if (r)
        return r;
    // The image follows on the channel: its 0x05 bytes are data, not ENQ.
    OnLineFlag &= static_cast<uint16_t>(~ONLINE_ENQ_ANSWERED);
    r = LoadDesigns(size);
    // The result is kept in r so that the bit is set again after a failed load as well as after a
    // good one.
    OnLineFlag |= ONLINE_ENQ_ANSWERED;
    return r;
}

uint8_t FnSetDepMoney()
{
    uint16_t kind = 0, department = 0;
    uint8_t r = ReadParamUShort(&kind, 1);
    if (r)
        return r;
    r = ReadParamUShort(&department, 1);
    if (r)
        return r;
    // Departments are numbered from 1. The check keeps the offset computed below inside the
    // department table.
    if (department < 1 || department > DEPARTMENTS)
        return RESULT_PARAM;
    uint8_t amount[MONEY_SIZE] = {};
    r = ReadParamFix(amount, 1);
    if (r)
        return r;
    // Kind 0 selects the sales and any other value the returns. Department 3 lies 2 * MONEY_SIZE
    // into its table, and the amount replaces the old sum instead of being added to it.
    size_t at = (kind == 0 ? NVR_DEPT_SALES : NVR_DEPT_RETURNS) + MONEY_SIZE * (department - 1);
    std::memcpy(nvr + at, amount, MONEY_SIZE);
    UpdateNVR();
    return 0;
}

uint8_t FnClearing()
{
    uint8_t serial[REGIST_SERIAL_WIDTH];
    // The serial number is copied out before FormatNVR and written back after it, so it survives
    // whatever formatting does to the register record.
    std::memcpy(serial, Reg + REGIST_SERIAL, REGIST_SERIAL_WIDTH);
    uint8_t date[DATE_TIME_SIZE];
    uint8_t r = readDateTime(date);
    if (r)
        return r;
    // The first change is made here, after the fields have been read, so a bad date or time leaves
    // the clock and the records untouched.
    DateTime_Set(date);
    FormatNVR();
    std::memcpy(Reg + REGIST_SERIAL, serial, REGIST_SERIAL_WIDTH);
    UpdateRegist();
    // The given date becomes the date of the last operation, the lower limit that FnInit and
    // FnSetDate check new dates against.
    std::memcpy(nvr + NVR_LAST_OP_DATE, date, DATE_TIME_SIZE);
    PutLE32(nvr + NVR_RECEIPT_COUNTER, 1);
    PutLE32(nvr + NVR_X_REPORT_NUMBER, 1);
    PutLE32(nvr + NVR_SHIFT_DOC_NUMBER, 1);
    UpdateNVR();
    InitDevices();
    PrintCut(0);
    return 0;
}

uint8_t FnOpenCashDrv()
{
    uint32_t pulse = 0;
    // A missing or unreadable pulse is not an error: the drawer is opened with 0.
    if (ReadParamLong(&pulse, 0) != 0)
        pulse = 0;
    Drawer_Open(static_cast<int>(pulse));
    return 0;
}

uint8_t FnGetCashdriver()
{
    // Starts at 0, so the reply is "0" if the query leaves the variable alone.
    uint8_t state = 0;
    Drawer_GetState(&state);
    WriteParam(state ? "1" : "0");
    return 0;
}

uint8_t FnBeep()
{
    uint32_t ms = 0;
    // A value outside 10 to 2000 ms is replaced by the default and not moved to the nearest limit:
    // 5000 gives 100 ms, not 2000.
    if (ReadParamLong(&ms, 0) != 0 || ms < BEEP_MIN_MS || ms > BEEP_MAX_MS)
        ms = BEEP_DEFAULT_MS;
    Beeper_Beep(static_cast<int>(ms));
    return 0;
}

// The dispatcher calls this once for each step; CMD_NEXT_STEP asks for the next one and 0 ends the
// command. Steps 0 to 2 only collect input, so a bad field ends the command before anything is
// changed. The later steps depend on their order: formatting comes before the new serial number
// and counters are written, and saving comes last.
uint8_t FnAvtorization()
{
    uint8_t r;
    switch (curr_active_cmd_step) {
    case 0:
        std::memset(g_authDate, 0, sizeof g_authDate);
        r = readDate(g_authDate);
        return r ? r : CMD_NEXT_STEP;
    case 1:
        r = readTime(g_authDate);
        return r ? r : CMD_NEXT_STEP;
    case 2:
        r = ReadParamStr(g_authSerial, REGIST_SERIAL_WIDTH);
        if (r)
            return r;
        UpdateStrz(g_authSerial, REGIST_SERIAL_WIDTH);
        return CMD_NEXT_STEP;
    case 3: {
        // A debug storage module is cleared for its new register.
        uint8_t type = 0xFF;
        uint32_t fr = FN_GetVersion(nullptr, &type);
        // The type starts as 0xFF, so only a module that really answered 0 is cleared. A failed
        // clearing is logged and does not stop the command.
        if (fr == 0 && type == 0) {
            uint8_t cleared = FnClearFN();
            if (cleared)
                CLOG(LOG_ERROR, "storage module not cleared: %u", static_cast<unsigned>(cleared));
        }
        return CMD_NEXT_STEP;
    }
    case 4:
        DateTime_Set(g_authDate);
        return CMD_NEXT_STEP;
    case 5:
        FormatNVR();
        return CMD_NEXT_STEP;
    case 6:
        std::memcpy(Reg + REGIST_SERIAL, g_authSerial, REGIST_SERIAL_WIDTH);
        // SerialNum is the copy that request 1 of FnGetKKMInfo answers from, so it has to change
        // together with the register record. The copy has a fixed width, hence the NUL set below.
        std::memcpy(SerialNum, g_authSerial, REGIST_SERIAL_WIDTH);
        SerialNum[REGIST_SERIAL_WIDTH] = '\0';
        UpdateRegist();
        // The date and the counters change in memory only; step 7 saves them.
        std::memcpy(nvr + NVR_LAST_OP_DATE, g_authDate, DATE_TIME_SIZE);
        PutLE32(nvr + NVR_RECEIPT_COUNTER, 1);
        PutLE32(nvr + NVR_X_REPORT_NUMBER, 1);
        PutLE32(nvr + NVR_SHIFT_DOC_NUMBER, 1);
        return CMD_NEXT_STEP;
    case 7:
        UpdateNVR();
        return 0;
    default:
        return RESULT_FATAL;
    }
}

// One handler serves both directions: code 0x97 writes and any other code reads. The three leading
// fields are the same for both, and the first one that fails supplies the result.
uint8_t FnSysIO(uint8_t code)
{
    uint16_t kind = 0, size = 0;
    uint32_t address = 0;
    uint8_t r = ReadParamUShort(&kind, 1);
    if (!r)
        r = ReadParamLong(&address, 1);
    if (!r)
        r = ReadParamUShort(&size, 1);
    if (r)
        return r;
    if (size > SYSIO_SIZE_MAX)
        return RESULT_PARAM;
    return code == 0x97 ? memoryWrite(kind, address, size) : memoryRead(kind, address, size);
}

// Unlike most handlers, this one sends its reply itself with SendReturn, on refusal as well as on
// success, because the reply must leave before the port is opened anew.
uint8_t FnSetSpeed()
{
    uint16_t index = 0;
    uint8_t r = ReadParamUShort(&index, 1);
    if (r || index > SPEED_INDEX_MAX) {
        SendReturn(RESULT_PARAM, CmdData, 0);
        return RESULT_PARAM;
    }
    char path[EXTCFG_RS232_PATH_WIDTH];
    r = ReadParamStringOrEmpty(path, EXTCFG_RS232_PATH_WIDTH - 1);
    if (!r && !serialPathAllowed(path)) {
        CLOG(LOG_WARN, "RS-232 device \"%s\" refused", path);
        r = RESULT_PARAM;
    }
    if (r) {
        SendReturn(r, CmdData, 0);
        Timer_Delay(SPEED_REPLY_TICKS);
        return r;
    }
    // Index and path have both been accepted by now, so a refused command leaves the two
    // configuration records unchanged.
    config[CONFIG_BAUD_INDEX] = static_cast<uint8_t>(index);
    UpdateConfig();
    // The whole field is cleared first; otherwise a shorter path would keep the tail of the
    // previous one. The path is at most one character less than the field, so a NUL always
    // remains.
    std::memset(ExtendedConfig + EXTCFG_RS232_PATH, 0, EXTCFG_RS232_PATH_WIDTH);
    std::memcpy(ExtendedConfig + EXTCFG_RS232_PATH, path, std::strlen(path));
    UpdateExtendedConfig();
    // The reply goes out at the old speed, before the port changes.
    SendReturn(0, CmdData, 0);
    Timer_Delay(SPEED_REPLY_TICKS);
    RS232_ServerInit(path, GetHostBaud());
    return 0;
}

// Serves as a command of its own and as part of step 3 of FnAvtorization. The saved record and the
// status bits change only after the module has reported success.
uint8_t FnClearFN()
{
    std::printf("FnClearFn()\n");
    uint32_t r = FN_Clear();
    // Runs once after the clearing, before the result is looked at, and so on failure too.
    Network_Process();
    std::printf("Fn_Clear() err: %d\n", static_cast<int>(r));
    std::fflush(stdout);
    if (r)
        return static_cast<uint8_t>(r);
    UpdateNVR();
    Status |= STATUS_FN_NOT_FISCAL;
    Status &= static_cast<uint16_t>(~STATUS_ARCHIVE_CLOSED);
    return 0;
}

uint8_t FnPrinterDirectCommand()
{
    uint16_t digits = 0;
    uint8_t r = ReadParam(&digits, 2, DIRECT_HEX_MAX);
    if (r)
        return r;
    // Command and answer share one buffer.
    uint8_t bytes[DIRECT_HEX_MAX / 2] = {};
    r = static_cast<uint8_t>(HexParseAscii(Param, bytes, sizeof bytes));
    if (r)
        return r;
    uint32_t limit = 0, timeout = 0;
    r = ReadParamLong(&limit, 0);
    if (!r)
        r = ReadParamLong(&timeout, 0);
    if (r)
        return r;
    HeatprintDirectCommand request;
    request.command = bytes;
    // Two digits make one byte, so a field of 10 digits sends 5 bytes.
    request.commandLength = digits / 2;
    request.answer = bytes;
    // Clipped to the 64 bytes of the shared buffer, since the answer is written over the command.
    request.answerLimit = limit > DIRECT_ANSWER_MAX ? DIRECT_ANSWER_MAX : limit;
    request.answerLength = 0;
    request.timeout = timeout;
    if (Heatprint_API_DirectCommand(&request) != 0)
        return RESULT_PRINTER;
    if (request.answerLength > 0) {
        // The reported length is clipped again before the bytes are read back. An empty answer
        // adds no field to the reply.
        uint32_t n = request.answerLength > sizeof bytes ? sizeof bytes : request.answerLength;
        std::string hex;
        for (uint32_t i = 0; i < n; ++i)
            appendHex(hex, bytes[i]);
        WriteParam(hex.c_str());
    }
    return 0;
}

uint8_t FnGetURL()
{
    char text[CONFIG_OFD_ADDRESS_WIDTH];
    // Copies one byte less than the field and sets the NUL itself, so a stored address that fills
    // the whole field still ends properly.
    std::memcpy(text, config + CONFIG_OFD_ADDRESS, CONFIG_OFD_ADDRESS_WIDTH - 1);
    text[CONFIG_OFD_ADDRESS_WIDTH - 1] = '\0';
    WriteParam(text);
    return 0;
}

uint8_t FnSetURL()
{
    char text[CONFIG_OFD_ADDRESS_WIDTH];
    uint8_t r = ReadParamStringAndClear(text, CONFIG_OFD_ADDRESS_WIDTH - 1);
    if (r)
        return r;
    uint8_t ip[4];
    // Despite its name, IsValidIp4 returns 0 for a good address. The four bytes it yields are
    // stored in the configuration's binary address field, not in the text field that FnGetURL
    // sends.
    if (IsValidIp4(text, ip) != 0)
        return RESULT_PARAM;
    std::memcpy(config + CONFIG_IP_ADDRESS3, ip, sizeof ip);
    UpdateConfig();
    return 0;
}

uint8_t FnCheckOFDConnection()
{
    writeFormat("%u", Network_OfdConnectionState());
    return 0;
}
