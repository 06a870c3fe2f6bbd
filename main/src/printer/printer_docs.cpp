// The Printer's service documents: the factory page, the technical report,
// messages, the X and Z report from the register's counters and the
// re-registration pre-checks. Each builds under the document mutex (except
// message_print) and prints at once.
#include "printer.h"

#include "EncodeConvertor.h"
#include "config.h"
#include "constants.h"
#include "convert.h"
#include "counters.h"
#include "filesvo.h"
#include "logstore/logstore.h"
#include "platform/root.h"

#include <algorithm>

// Literals in the source are UTF-8 and the document holds CP866, one byte per character, which
// printf widths such as %-25s rely on to line up.
#define T(utf8) CP866_TEXT(utf8)

// Each call of printer_set_doc_font starts a new item even when the font stays the same, so the
// page is built of several items. The result of printing is not passed on: the return value is 0
// either way.
int Printer::fabrication_receipt(const std::string& uuid, const std::string& serial)
{
    // Held until the page has been printed, so that another document built under this mutex cannot
    // mix its lines into doc_buffer. print_buffer takes the command mutex inside it; code that
    // needs both must keep this order, docMutex_ first, or two threads could block each other.
    std::lock_guard<std::mutex> doc(docMutex_);
    printer_set_doc_font(FONT_BODY, false);
    printer_space(5);
    printer_buf_load(T("ПРОИЗВОДСТВО ЗАВЕРШЕНО\n\n"));
    printer_space(13);
    printer_buf_load(T("ТЕСТ\n\n"));
    printer_set_doc_font(FONT_BODY, false);
    printer_buf_load(T("ШРИФТ\n"));
    printer_set_doc_font(FONT_SMALL, false);
    printer_buf_load(T("абвгдеёжзийклмнопрстуфхчцщ\nщъыьэюя\n\n"));
    printer_buf_load(T("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЧЦШ\nЩЪЫЬЭЮЯ\n\n"));
    printer_buf_load("ABCDEFGHIGKLMNOPQRSTUVWXYZ\n\n");
    printer_buf_load("abcdefghigklmnopqrstuvwxyz\n\n");
    printer_buf_load("([{1234567890}])\n\n");
    printer_set_doc_font(FONT_BODY, false);
    printer_buf_load(T("ШТРИХ-КОД (ЗН ККТ)\n"));
    printer_buf_load(serial.c_str());
    printer_line_feed(1);
    printer_set_doc_font(FONT_BODY, false);
    printer_buf_load(uuid.c_str());
    printer_line_feed(1);
    print_buffer(false);
    return 0;
}

// Prints what r holds, apart from the clock and the MAC addresses, which are read here. A label
// and its value are loaded as separate strings that join into one line until printer_line_feed
// ends it.
void Printer::printTechnicalReport(const TechnicalReport& r)
{
    if (!files_ || !convert_) {
        logERR_c(0, "%s Null object ptr!!!", __func__);
        return;
    }
    std::lock_guard<std::mutex> doc(docMutex_);
    tm now{};
    convert_->getDateTime(now);

    printer_set_doc_font(FONT_REPORT_TITLE, false);
    printer_line_feed(3);
    printer_space(2);
    printer_buf_load(T("ТЕХНИЧЕСКИЙ ОТЧЁТ"));
    printer_line_feed(1);

    printer_set_doc_font(FONT_BODY, false);
    printer_buf_load(T("Дата/Время:"));
    printer_buf_load(Convert::getStrFullDateTime(now).c_str());
    printer_line_feed(1);
    printer_buf_load(T("ВРЕМЯ ЗАПУСКА Varno:\n"));
    printer_buf_load(r.start_time.c_str());
    printer_line_feed(1);
    printer_buf_load(T("ВЕРСИЯ Varno "));
    printer_buf_load(r.varno_version.c_str());
    printer_line_feed(1);
    printer_buf_load(T("ЗН ККТ "));
    printer_buf_load(r.kkt_plant_num.c_str());
    printer_line_feed(1);
    if (r.fn_connected) {
        printer_buf_load(T("ФН "));
        printer_buf_load(r.fn_number.c_str());
        printer_line_feed(1);
    }
    printer_buf_load(T("ВЕРСИЯ ПО "));
    printer_buf_load(r.software_version.c_str());
    printer_line_feed(1);

    // fn_state counts only while the FN is connected. A state other than 4, 2 or 1 prints no text,
    // leaving an empty line from the feed below.
    if (!r.fn_connected)
        printer_buf_load(T("ОБРЫВ СВЯЗИ С ФН"));
    else if (r.fn_state == 4)
        printer_buf_load(T("ПОСТФИСКАЛЬНЫЙ РЕЖИМ ФН"));
    else if (r.fn_state == 2)
        printer_buf_load(T("ФИСКАЛЬНЫЙ РЕЖИМ ФН"));
    else if (r.fn_state == 1)
        printer_buf_load(T("ФН ГОТОВ К ФИСКАЛИЗАЦИИ"));
    printer_line_feed(1);

    printer_buf_load(T("РЕЖИМ РАБОТЫ ККТ "));
    // Offline mode has no operator block. In the other branch the last value is left without a
    // line feed, as the one after the branches ends the line in both cases.
    if (r.offline_mode) {
        printer_buf_load(T("АВТОНОМНЫЙ"));
    } else {
        printer_buf_load(T("НЕАВТОНОМНЫЙ"));
        printer_line_feed(1);
        printer_buf_load(T("ОПЕРАТОР ФД: "));
        printer_buf_load(r.ofd_name.c_str());
        printer_line_feed(1);
        printer_buf_load(T("ИНН ОПЕРАТОРА ФД: "));
        printer_buf_load(r.ofd_inn.c_str());
        printer_line_feed(1);
        printer_buf_load(T("СЕРВЕР: "));
        printer_buf_load(r.ofd_server_name.c_str());
        printer_line_feed(1);
        printer_buf_load(T("IP АДРЕС : "));
        printer_buf_load(r.ofd_server_ip.c_str());
        printer_line_feed(1);
        printer_buf_load(T("ПОРТ : "));
        printer_buf_load(r.ofd_server_port, "%d");
        printer_line_feed(1);
        printer_buf_load(T("ВРЕМЯ ПОСЛЕДНЕЙ ПЕРЕДАЧИ В ОФД:\n"));
        printer_buf_load(r.last_ofd_transfer.c_str());
    }
    printer_line_feed(1);

    printer_buf_load(T("К КАБИНЕТУ ОРВИКА: "));
    if (!r.cabinet_connected)
        printer_buf_load(T("НЕ "));
    printer_buf_load(T("ПОДКЛЮЧЕН"));
    printer_line_feed(1);

    printer_buf_load("ETHERNET ");
    if (r.eth_connected) {
        printer_buf_load(T("ПОДКЛЮЧЕН"));
        printer_line_feed(1);
        printer_buf_load(T("НАСТРОЙКА "));
        printer_buf_load(r.eth_manual ? T("РУЧНАЯ") : T("АВТОМАТИЧЕСКАЯ"));
        printer_line_feed(1);
        printer_buf_load(T("IP АДРЕС "));
        printer_buf_load(r.eth_ip.c_str());
        printer_line_feed(1);
        // Pointers to the strings in r avoid copies and stay valid during the call; an empty
        // address drops its whole line, label included.
        const std::pair<const char*, const std::string*> extra[] = {
            {T("МАРШРУТИЗАТОР  "), &r.eth_gateway},
            {T("DNS ОСНОВНОЙ  "), &r.eth_dns_main},
            {T("DNS АЛЬТЕРНАТИВНЫЙ  "), &r.eth_dns_add},
        };
        for (const auto& e : extra) {
            if (e.second->empty())
                continue;
            printer_buf_load(e.first);
            printer_buf_load(e.second->c_str());
            printer_line_feed(1);
        }
    } else {
        printer_buf_load(T("НЕ ПОДКЛЮЧЕН"));
        printer_line_feed(1);
    }

    printer_buf_load("WI-FI ");
    if (r.wifi_connected) {
        printer_buf_load(T("ПОДКЛЮЧЕН"));
        printer_line_feed(1);
        printer_buf_load(T("IP АДРЕС "));
        printer_buf_load(r.wifi_ip.c_str());
        printer_line_feed(1);
    } else {
        printer_buf_load(T("НЕ ПОДКЛЮЧЕН"));
        printer_line_feed(1);
    }

    printer_buf_load(T("УРОВЕНЬ ЛОГГИРОВАНИЯ: "));
    printer_buf_load(static_cast<int>(r.log_level), "%d");
    printer_line_feed(1);
    printer_buf_load(T("КОЛ-ВО ТОВАРОВ: "));
    // A negative count prints as 0. The cast chooses the long long overload to match %lld.
    printer_buf_load(static_cast<long long>(std::max(0, r.goods_count)), "%lld");
    printer_line_feed(1);

    // An email equal to this marker text is not shown, and neither is one while the cabinet is
    // disconnected.
    if (r.cabinet_connected && r.cabinet_email != "<emptyCabinetRegEmail>") {
        printer_buf_load(T("КАБИНЕТ EMAIL: "));
        printer_buf_load(r.cabinet_email.c_str());
        printer_line_feed(1);
    }

    const std::pair<const char*, const char*> macs[] = {
        {"/sys/class/net/eth0/address", "ETH MAC: %s\n"},
        {"/sys/class/net/wlan0/address", "WLAN MAC: %s\n\n"},
    };
    for (const auto& m : macs) {
        std::string mac;
        // An interface whose file cannot be read or whose address fails the check is left out
        // without a message. The blank line after the MACs belongs to the WLAN format, so it goes
        // missing with that address.
        if (files_->strFromFile(Platform_Path(m.first), mac) == FilesVO::FILE_READ_OK && convert_->isMacValid(mac))
            printer_buf_load(m.second, mac.c_str());
    }

    if (!r.pending_reregistration.empty())
        printer_buf_load(T("ОЖИДАЕТ ПЕРЕРЕГИСТРАЦИИ: %s\n\n"), r.pending_reregistration.c_str());

    printer_set_doc_font(FONT_SMALL, false);
    printer_buf_load("UUID: ");
    printer_buf_load(r.uuid.c_str());
    printer_line_feed(1);
    print_buffer(false);
}

int Printer::printMessage(const std::string& text, font_t font, int n)
{
    std::lock_guard<std::mutex> doc(docMutex_);
    printer_set_doc_font(font, false);
    printer_line_feed(n);
    printer_buf_load(text.c_str());
    printer_line_feed(n);
    print_buffer(false);
    return 0;
}

// Does not take docMutex_, so a caller already holding it can use this without blocking itself.
// One that does not hold it has to make sure that no other document is being built, since both
// fill doc_buffer.
int Printer::message_print(const std::string& text)
{
    printer_set_doc_font(FONT_TITLE, false);
    printer_buf_load(text.c_str());
    printer_line_feed(10);
    print_buffer(false);
    return 0;
}

// Builds the X and the Z report from the same counters and the same rows; x only changes the title
// and the closing date line. The totals are read, not reset: REPORT_CNT is the one counter written
// here.
int Printer::x_z_report_print(bool x, Counters& counters)
{
    if (!convert_) {
        logERR_c(0, "%s nullptr!", __func__);
        return -1;
    }
    std::lock_guard<std::mutex> doc(docMutex_);
    // Both kinds of report take a number, though only the X report prints it: from a stored 41,
    // the next X report is #42. It is stored before printing, so the number is used up whatever
    // the printer does.
    const long long reportCount = counters.get(REPORT_CNT) + 1;
    counters.set(REPORT_CNT, reportCount);
    tm now{};
    convert_->getDateTime(now);

    auto sum = [&](const DYNAMIC_MASK& field) { return Convert::sumToString(static_cast<int64_t>(counters.get(field))); };
    // Widths add up to 32 characters: 16 + 2 + 3 + 2 + 9. A sum over nine characters or a count
    // over three digits widens the line instead of being cut.
    auto head = [&](const char* name, const DYNAMIC_MASK& count, const DYNAMIC_MASK& total) {
        loadFormatted(__func__, "%-16s *%3lld =%9s", name, counters.get(count), sum(total).c_str());
        printer_line_feed(1);
    };
    // 1 + 25 + 2 + 3 + 2 + 9 gives 42 characters, with the equals sign in column 33.
    auto counted = [&](const char* name, const DYNAMIC_MASK& count, const DYNAMIC_MASK& total) {
        loadFormatted(__func__, " %-25s *%3lld =%9s", name, counters.get(count), sum(total).c_str());
        printer_line_feed(1);
    };
    // The name field takes over the place of the count: 1 + 29 + 2 puts the equals sign in column
    // 33 too, so the sums line up with those of counted.
    auto summed = [&](const char* name, const DYNAMIC_MASK& total) {
        loadFormatted(__func__, " %-29s  =%9s", name, sum(total).c_str());
        printer_line_feed(1);
    };

    printer_set_doc_font(FONT_REPORT_TITLE, false);
    printer_space(6);
    if (x) {
        printer_buf_load(T("ОТЧЁТ X #"));
        printer_buf_load(static_cast<unsigned long>(reportCount), "%lu\n");
    } else {
        printer_buf_load(T("ОТЧЁТ Z\n"));
    }
    printer_space(1);
    printer_buf_load(T("ПЛАТЁЖНЫЕ СРЕДСТВА\n"));
    head(T("НАЛИЧНЫЕ"), CASH_CNT, CASH);

    printer_set_doc_font(FONT_BODY, false);
    summed(T("На начало в кассе"), CASH_ON_TOP);
    counted(T("Приход"), ADVENT_CNT, ADVENT);
    counted(T("Расход"), CONSUMPTION_CNT, CONSUMPTION);
    counted(T("Возврат прихода"), ADVENT_RETURN_CNT, ADVENT_RETURN);
    counted(T("Возврат расхода"), CONSUMPTION_RETURN_CNT, CONSUMPTION_RETURN);
    counted(T("Внесение"), INSERTION_CNT, INSERTION);
    counted(T("Изъятие"), RESERVE_CNT, RESERVE);
    summed(T("Сумма в кассе"), CASH_IN_FINAL);

    printer_set_doc_font(FONT_REPORT_TITLE, false);
    // The temporary string lives until head returns, and head has copied the text into scratch_
    // before that, so the pointer stays good. With no taxes_ the name column is blank.
    head(getCashlessName(true).c_str(), CARD_CNT, CARD);
    printer_set_doc_font(FONT_BODY, false);
    counted(T("Приход"), ADVENT_CARD_CNT, ADVENT_CARD);
    counted(T("Возврат прихода"), ADVENT_RETURN_CARD_CNT, ADVENT_RETURN_CARD);
    counted(T("Расход"), CONSUMPTION_CARD_CNT, CONSUMPTION_CARD);
    counted(T("Возврат расхода"), RET_CONSUMPTION_CARD_CNT, RET_CONSUMPTION_CARD);

    // totals, shift and lasting are matched by index: entry 2 is the returned income in all three.
    // A new total needs an entry in each and a higher bound in both loops.
    const char* totals[] = {T("ИТОГО ПРИХОДА"), T("ИТОГО РАСХОДА"), T("ИТОГО ВОЗВРАТ ПРИХОДА"),
                            T("ИТОГО ВОЗВРАТ РАСХОДА"), T("ИТОГО РЕАЛИЗАЦИЯ")};
    const DYNAMIC_MASK* shift[] = {&ADVENT_TOTAL, &CONSUMPTION_TOTAL, &ADVENT_RETURN_TOTAL,
                                   &CONSUMPTION_RETURN_TOTAL, &REALIZATION_TOTAL};
    const DYNAMIC_MASK* lasting[] = {&ADVENT_TOTAL_ABS, &CONSUMPTION_TOTAL_ABS, &ADVENT_RETURN_TOTAL_ABS,
                                     &CONSUMPTION_RETURN_TOTAL_ABS, &REALIZATION_TOTAL_ABS};
    printer_set_doc_font(FONT_REPORT_TITLE, false);
    printer_buf_load(T("ЗА СМЕНУ"));
    printer_line_feed(1);
    printer_set_doc_font(FONT_BODY, false);
    for (size_t i = 0; i < 5; ++i)
        summed(totals[i], *shift[i]);
    printer_set_doc_font(FONT_REPORT_TITLE, false);
    printer_buf_load(T("НАРАСТАЮЩИЕ ИТОГИ"));
    printer_line_feed(1);
    printer_set_doc_font(FONT_BODY, false);
    for (size_t i = 0; i < 5; ++i)
        summed(totals[i], *lasting[i]);

    if (x) {
        printer_space(6);
        printer_buf_load(Convert::getStrDateTime(now).c_str());
    }
    printer_line_feed(6);
    // The Z report goes out at once too: left in the buffer it would be glued
    // to the next document.
    print_buffer(false);
    return 0;
}

// ---- re-registration pre-checks ----

void Printer::preCheckHead(const char* title, int titleBlanks)
{
    // The callers have tested convert_ and hold docMutex_; neither is checked again here.
    tm now{};
    convert_->getDateTime(now);
    printer_set_doc_font(FONT_TITLE, false);
    printer_space(10);
    printer_buf_load(T("Предчек\n"));
    printer_space(titleBlanks);
    printer_buf_load(title);
    printer_line_feed(1);
    printer_buf_load("--------------------------------\n");
    printer_space(6);
    printer_buf_load(Convert::getStrDateTime(now).c_str());
    printer_line_feed(2);
    // Leaves the body font open, so that the steps the caller loads next follow in it.
    printer_set_doc_font(FONT_BODY, false);
}

// set also receives masked bits: signs & 16 is 16 or 0, and a non-zero value converts to true.
void Printer::signLine(const char* title, bool set)
{
    printer_buf_load(title);
    printer_buf_load(set ? T("Используется") : T("Не используется"));
    printer_line_feed(2);
}

// Prints from fiscal_data as it stands at the call, so the caller must have filled in the
// organisation, address and place first; an empty string leaves a blank line under its heading.
int Printer::reg_data_change_print()
{
    if (!convert_) {
        logERR_c(0, "%s nullptr!", __func__);
        return -1;
    }
    std::lock_guard<std::mutex> doc(docMutex_);
    preCheckHead(T("\"Перерегистрация ККТ в ОФД\""), 0);
    printer_buf_load(T("Шаг 1/3\n"));
    printer_buf_load(T("Наименование организации: \n"));
    printer_buf_load(fiscal_data.organization_name.c_str());
    printer_line_feed(2);
    printer_buf_load(T("Шаг 2/3\n"));
    printer_buf_load(T("Адрес осуществления расчётов: \n"));
    printer_buf_load(fiscal_data.calculation_address.c_str());
    printer_line_feed(2);
    printer_buf_load(T("Шаг 3/3\n"));
    printer_buf_load(T("Место осуществления расчётов: \n"));
    printer_buf_load(fiscal_data.calculation_place.c_str());
    printer_line_feed(6);
    print_buffer(false);
    return 0;
}

// Apart from the date in the head this page is fixed text; nothing is taken from fiscal_data.
int Printer::fs_offline_mode_print()
{
    if (!convert_) {
        logERR_c(0, "%s nullptr!", __func__);
        return -1;
    }
    std::lock_guard<std::mutex> doc(docMutex_);
    preCheckHead(T("\"Перерегистрация ККТ в ОФД\""), 0);
    printer_buf_load(T("Шаг 1/1\n"));
    printer_buf_load(T("Режим работы ККТ: \n"));
    printer_buf_load(T("Автономный\n"));
    printer_line_feed(7);
    print_buffer(false);
    return 0;
}

int Printer::ofd_data_change_print()
{
    if (!convert_) {
        logERR_c(0, "%s nullptr!", __func__);
        return -1;
    }
    std::lock_guard<std::mutex> doc(docMutex_);
    preCheckHead(T("\"Перерегистрация ККТ в ОФД\""), 0);
    printer_buf_load(T("Шаг 1/5\n"));
    printer_buf_load(T("Оператор фискальных данных: \n"));
    // ofd_name is already broken into lines, which are printed one below the other; the feed after
    // the loop adds the blank line that other steps get from printer_line_feed(2).
    for (const std::string& line : fiscal_data.ofd_name) {
        printer_buf_load(line.c_str());
        printer_line_feed(1);
    }
    printer_line_feed(1);
    printer_buf_load(T("Шаг 2/5\n"));
    printer_buf_load(T("ОФД - ИНН: "));
    printer_buf_load(fiscal_data.ofd_inn.c_str());
    printer_line_feed(2);
    printer_buf_load(T("Шаг 3/5\n"));
    printer_buf_load(T("ОФД - адрес сервера: \n"));
    printer_buf_load(fiscal_data.ofd_server_address.c_str());
    printer_line_feed(2);
    printer_buf_load(T("Шаг 4/5\n"));
    printer_buf_load(T("ОФД - порт сервера: "));
    printer_buf_load(fiscal_data.ofd_server_port.c_str());
    printer_line_feed(2);
    printer_buf_load(T("Шаг 5/5\n"));
    printer_buf_load(T("ОФД - адрес проверки чека: \n"));
    printer_buf_load(fiscal_data.check_receipt_address.c_str());
    printer_line_feed(2);
    printer_line_feed(6);
    print_buffer(false);
    return 0;
}

int Printer::fs_change_kkt_mode_print(const Config* config)
{
    if (!convert_) {
        logERR_c(0, "%s nullptr!", __func__);
        return -1;
    }
    std::lock_guard<std::mutex> doc(docMutex_);
    preCheckHead(T("\"Перерегистрация ККТ в ОФД\""), 0);
    const unsigned total = fiscal_data.offline_mode ? 4 : 9;
    auto head = [&](const char* step) {
        printer_buf_load(step);
        printer_buf_load(total, "%u\n");
    };
    head(T("Шаг 1/"));
    printer_buf_load(T("Система налогообложения: \n"));
    for (const std::string& line : fiscal_data.tax_systems) {
        printer_buf_load(line.c_str());
        printer_line_feed(1);
    }
    printer_line_feed(1);

    head(T("Шаг 2/"));
    printer_buf_load(T("Признаки "));
    printer_line_feed(2);
    signLine(T("Признак шифрования: \n"), fiscal_data.encryption_sign);
    signLine(T("Признак подакцизного товара: \n"), fiscal_data.excisable_sign);
    signLine(T("Признак расчёта за услуги: \n"), fiscal_data.clc_service_sign);
    signLine(T("Признак проведения азартных игр:\n"), fiscal_data.gambling_sign);
    signLine(T("Признак проведения лотереи: \n"), fiscal_data.lottery_sign);
    agentLines(fiscal_data.paying_agent_sign);
    // Without a config both masks are 0, so the lines below read as not used. With KKT_SIGNS = 20,
    // the mask 16 matches and 32 does not: the first line shows used, the second not used.
    const uint8_t signs = config ? config->KKT_SIGNS : 0;
    const uint8_t addSigns = config ? config->ADD_KKT_SIGNS : 0;
    signLine(T("Признак БСО: \n"), signs & 16);
    signLine(T("Признак использ. в интернет: \n"), signs & 32);
    // The config is read here, so the null test must come first; with another version these lines
    // are missing from the page. AUTO_PRINTER_NUM is printed only when the mask 4 matches in
    // KKT_SIGNS, while the last line tests 8 in the other field, ADD_KKT_SIGNS.
    if (config && config->FFD_KKT_VER == 3) {
        printer_buf_load(T("Признак автомат. режима: \n"));
        if (signs & 4) {
            printer_buf_load(T("Используется\n\nАвтомат: "));
            printer_buf_load(config->AUTO_PRINTER_NUM.c_str());
        } else {
            printer_buf_load(T("Не используется"));
        }
        printer_line_feed(2);
        signLine(T("Принтер в автомате: \n"), addSigns & 8);
    }

    head(T("Шаг 3/"));
    printer_buf_load(T("Электронный адрес отправителя чеков :\n"));
    // A local copy, so that the c_str() pointer below stays valid with or without a config. A
    // missing config and an empty address both print as not set.
    const std::string email = config ? config->REC_SENDER_EMAIL : std::string();
    printer_buf_load("%s", email.empty() ? T("не задан") : email.c_str());
    printer_line_feed(6);
    print_buffer(false);
    return 0;
}

// Relies on the caller for docMutex_. The agents list is read only when the sign is set, and an
// empty list then leaves just the word for used. The feed at the end serves both branches.
void Printer::agentLines(bool set)
{
    printer_buf_load(T("Признак платёжного агента: \n"));
    if (set) {
        printer_buf_load(T("Используется\n"));
        for (const std::string& line : fiscal_data.agents) {
            printer_buf_load(line.c_str());
            printer_line_feed(1);
        }
    } else {
        printer_buf_load(T("Не используется"));
    }
    printer_line_feed(2);
}
