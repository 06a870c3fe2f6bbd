// The pre-checks of registration, cloud registration and correction: the
// data the cashier entered, step by step, on paper before the fiscal
// operation. Each builds under the document mutex and prints at once.
#include "printer.h"

#include "EncodeConvertor.h"
#include "config.h"
#include "convert.h"
#include "logstore/logstore.h"

#include <string>

// Cyrillic literals go to the print buffer through this macro; text taken from config or
// fiscal_data is loaded without it.
#define T(utf8) CP866_TEXT(utf8)

// The counter is joined into one string first, so step 3 of 17 prints as 3/17. Nothing is counted
// here: the caller owns the number and raises it.
void Printer::stepHead(int k, int total)
{
    const std::string step = std::to_string(k) + "/" + std::to_string(total);
    printer_buf_load(T("Шаг %s\n"), step.c_str());
}

// Value 2 prints as 1.05 and 3 as 1.1; every other value, 0 included, prints as not selected.
void Printer::ffdLine(const Config* config)
{
    if (config->FFD_KKT_VER == 2)
        printer_buf_load(T("Версия 1.05\n"));
    else if (config->FFD_KKT_VER == 3)
        printer_buf_load(T("Версия 1.1\n"));
    else
        printer_buf_load(T("Версия не выбрана\n"));
}

// Prints nothing unless the bit with mask 4 is set in KKT_SIGNS. Both registration pre-checks call
// it only when FFD_KKT_VER is 3, after the line that shows the same bit.
void Printer::automatLines(const Config* config)
{
    if (config->KKT_SIGNS & 4) {
        printer_buf_load(T("Автомат: "));
        printer_buf_load(config->AUTO_PRINTER_NUM.c_str());
        printer_line_feed(2);
    }
}

// The steps both registration pre-checks share: the format version, the
// tax systems and the register's signs up to the agents.
void Printer::registrationSignSteps(const Config* config, int& n, int total)
{
    // n comes in as the number of the last step printed and goes out three higher, so the caller
    // can carry on from it: 11 becomes 14 in the cloud pre-check, 6 becomes 9 in offline
    // registration.
    stepHead(++n, total);
    printer_buf_load(T("Версия ФФД: \n"));
    ffdLine(config);
    printer_line_feed(2);

    stepHead(++n, total);
    printer_buf_load(T("Система налогообложения: \n"));
    // These lines come from fiscal_data, not from config, so they must be filled before the
    // pre-check; an empty list leaves the heading alone.
    for (const std::string& line : fiscal_data.tax_systems) {
        printer_buf_load(line.c_str());
        printer_line_feed(1);
    }
    printer_line_feed(1);

    // One step number covers all the signs and the agent lines. Another signLine changes no count,
    // but another stepHead would mean raising the totals in both callers.
    stepHead(++n, total);
    printer_buf_load(T("Признаки "));
    printer_line_feed(2);
    signLine(T("Признак шифрования: \n"), config->ENCRYPTION_SIGN);
    signLine(T("Признак подакцизного товара: \n"), config->EXCISABLE_SIGN);
    signLine(T("Признак расчёта за услуги: \n"), config->CLC_SERVICE_SIGN);
    signLine(T("Признак проведения азартных игр:\n"), config->GAMBLING_SIGN);
    signLine(T("Признак проведения лотереи: \n"), config->LOTTERY_SIGN);
    agentLines(config->PAYING_AGENT_SIGN);
}

// Returns -1 only when convert_ or config is null, before the lock is taken or anything is
// buffered. The mode, the operator's name and the tax systems are read from fiscal_data, the other
// values from config.
int Printer::test_receipt_print(const Config* config)
{
    if (!convert_ || !config) {
        logERR_c(0, "%s nullptr!", __func__);
        return -1;
    }
    // A std::mutex can't be locked twice by one thread, so the helpers that run under it, such as
    // stepHead and registrationSignSteps, must not take it themselves.
    std::lock_guard<std::mutex> doc(docMutex_);
    preCheckHead(T("\"Регистрация ККТ в ОФД\""), 3);

    int total = config->KKT_MODE == 1 ? 10 : (config->OFD_CHOOSE == 16 ? 17 : 16);
    int n = 0;
    stepHead(1, total);
    printer_buf_load(T("Передача данных в ОФД: \n"));
    if (!fiscal_data.offline_mode) {
        printer_buf_load(T("Вкл"));
        printer_line_feed(2);
        stepHead(2, total);
        printer_buf_load(T("Оператор фискальных данных: \n"));
        for (const std::string& line : fiscal_data.ofd_name) {
            printer_buf_load(line.c_str());
            printer_line_feed(1);
        }
        printer_line_feed(1);
        stepHead(3, total);
        printer_buf_load(T("ОФД - ИНН: "));
        printer_buf_load(config->OFD_INN.c_str());
        printer_line_feed(2);
        stepHead(4, total);
        printer_buf_load(T("ОФД - адрес сервера: \n"));
        printer_buf_load(config->OFD_SERVER_ADDRESS.c_str());
        printer_line_feed(2);
        stepHead(5, total);
        printer_buf_load(T("ОФД - порт сервера: "));
        printer_buf_load(static_cast<int>(config->OFD_SERVER_PORT), "%d");
        printer_line_feed(2);
        stepHead(6, total);
        printer_buf_load(T("ОФД - адрес проверки чека: \n"));
        printer_buf_load(config->CHECK_RECEIPT_ADDRESS.c_str());
        printer_line_feed(2);
        // From here n is the number of the next step, the organisation's INN, not of the last one
        // printed: 7 here, 8 after the extra КЭП step, 2 when offline. That step prints n as it is
        // and the later ones raise it first, so an INN at 7 is followed by texts 8 to 11.
        n = 7;
        if (config->OFD_CHOOSE == 16) {
            stepHead(7, total);
            printer_buf_load(T("КЭП: \n"));
            printer_buf_load(T("Через ЛК ОФД"));
            printer_line_feed(2);
            n = 8;
        }
    } else {
        printer_buf_load(T("Выкл"));
        printer_line_feed(2);
        // Offline leaves out the five operator steps, which makes ten: 1 for this switch, 2 for
        // the INN, 3 to 6 for the four texts, 7 to 9 for the shared steps and 10 for the sender's
        // e-mail.
        total = 10;
        n = 2;
    }

    stepHead(n, total);
    printer_buf_load(T("ИНН организации: "));
    printer_buf_load(config->ORGANIZATION_INN.c_str());
    printer_line_feed(2);
    // The pairs point at the strings in config and copy nothing, so config must stay unchanged
    // until the loop ends. The order of the table is the order on paper.
    const std::pair<const char*, const std::string*> texts[] = {
        {T("Наименование организации: \n"), &config->ORGANIZATION_NAME},
        {T("Адрес осуществления расчётов: \n"), &config->CALCULATION_ADDRESS},
        {T("Место осуществления расчётов: \n"), &config->CALCULATION_PLACE},
        {T("Регистрационный номер ККТ: \n"), &config->KKT_REG_NUM},
    };
    for (const auto& t : texts) {
        stepHead(++n, total);
        printer_buf_load(t.first);
        printer_buf_load(t.second->c_str());
        printer_line_feed(2);
    }
    registrationSignSteps(config, n, total);
    // The masked value is 16 or 0, not 1 or 0, so it has to be read as zero or nonzero.
    signLine(T("Признак БСО: \n"), config->KKT_SIGNS & 16);
    signLine(T("Признак использ. в интернет: \n"), config->KKT_SIGNS & 32);
    if (config->FFD_KKT_VER == 3) {
        signLine(T("Признак автомат. режима: \n"), config->KKT_SIGNS & 4);
        signLine(T("Принтер в автомате: \n"), config->ADD_KKT_SIGNS & 8);
        automatLines(config);
    }

    stepHead(++n, total);
    printer_buf_load(T("Элеткронный адрес отправителя чеков: \n"));
    printer_buf_load(config->REC_SENDER_EMAIL.c_str());
    printer_line_feed(1);
    printer_line_feed(6);
    print_buffer(false);
    return 0;
}

// Has no offline branch: data transfer is printed as on without looking at offline_mode. The fixed
// total of 17 is made of 11 steps before the shared ones, the 3 shared ones and 3 for the cloud
// signature, so a step added or removed must change it too.
int Printer::test_cloud_receipt_print(const Config* config)
{
    if (!convert_ || !config) {
        logERR_c(0, "%s nullptr!", __func__);
        return -1;
    }
    std::lock_guard<std::mutex> doc(docMutex_);
    preCheckHead(T("\"Регистрация ККТ в ОФД\""), 3);
    const int total = 17;
    int n = 0;
    // Captures n by reference, so these steps, the direct stepHead calls and registrationSignSteps
    // all advance one counter. The value may be a temporary, such as the port's text, because it
    // is used up before the call returns.
    auto step = [&](const char* title, const std::string& value, int feeds) {
        stepHead(++n, total);
        printer_buf_load(title);
        printer_buf_load(value.c_str());
        printer_line_feed(feeds);
    };
    step(T("Передача данных в ОФД: \n"), T("Вкл"), 2);
    stepHead(++n, total);
    printer_buf_load(T("Оператор фискальных данных: \n"));
    for (const std::string& line : fiscal_data.ofd_name) {
        printer_buf_load(line.c_str());
        printer_line_feed(1);
    }
    printer_line_feed(1);
    step(T("ОФД - ИНН: "), config->OFD_INN, 2);
    step(T("ОФД - адрес сервера: \n"), config->OFD_SERVER_ADDRESS, 2);
    step(T("ОФД - порт сервера: "), std::to_string(config->OFD_SERVER_PORT), 2);
    step(T("ОФД - адрес проверки чека: \n"), config->CHECK_RECEIPT_ADDRESS, 2);
    step(T("КЭП: "), T("Через ККТ"), 2);
    step(T("ИНН организации: "), config->ORGANIZATION_INN, 2);
    step(T("Наименование организации: \n"), config->ORGANIZATION_NAME, 2);
    step(T("Адрес осуществления расчётов: \n"), config->CALCULATION_ADDRESS, 2);
    step(T("Место осуществления расчётов: \n"), config->CALCULATION_PLACE, 2);
    registrationSignSteps(config, n, total);
    // Here the БСО and internet signs depend on version 1.1 as well, while test_receipt_print
    // prints those two for every version.
    if (config->FFD_KKT_VER == 3) {
        signLine(T("Признак БСО: \n"), config->KKT_SIGNS & 16);
        signLine(T("Признак автомат. режима: \n"), config->KKT_SIGNS & 4);
        signLine(T("Признак использ. в интернет: \n"), config->KKT_SIGNS & 32);
        signLine(T("Принтер в автомате: \n"), config->ADD_KKT_SIGNS & 8);
        automatLines(config);
    }
    // The PIN itself never reaches the paper: only as many asterisks.
    step(T("КЭП ПИН: \n"), std::string(config->CLOUD_PIN.size(), '*'), 2);
    step(T("№ нал. пост. орг/ИП: \n"), config->CLOUD_ORG_FNS_NUM, 2);
    step(T("№ нал. пост. на учёт ККТ: \n"), config->CLOUD_KKT_FNS_NUM, 6);
    print_buffer(false);
    return 0;
}

// The caller supplies the total, but the body always prints 17 step heads: 7 up to the
// counter-provision sum, 1 for the correction type, 3 for its basis and 6 for the tax rates. The
// last one reads 17/17 only if total is 17.
int Printer::test_correction_print(unsigned short total)
{
    std::lock_guard<std::mutex> doc(docMutex_);
    const Receipt::Fiscal_data& d = fiscal_data;
    printer_set_doc_font(FONT_TITLE, false);
    printer_space(5);
    printer_buf_load(T("Предчек \"Коррекция\" \n"));
    printer_set_doc_font(FONT_BODY, false);
    printer_line_feed(1);

    int n = 0;
    // Splits a sum held in hundredths into roubles and kopecks with integer arithmetic: 12305
    // gives 123 and 05. The %02d keeps the leading zero, without which 5 kopecks would look like
    // 50. The remainder is at most 99, so the cast to int loses nothing.
    auto sumLine = [&](const std::string& text, int feeds) {
        const uint64_t sum = str_to_uint64_convert(text);
        const std::string rubles = symbol_left_complite("= " + std::to_string(sum / 100), ' ', 12) + ".";
        printer_buf_load(rubles.c_str());
        printer_buf_load(static_cast<int>(sum % 100), "%02d\n");
        printer_line_feed(feeds);
    };
    auto sumStep = [&](const char* title, const std::string& text, int feeds) {
        stepHead(++n, total);
        printer_buf_load(title);
        sumLine(text, feeds);
    };

    stepHead(++n, total);
    printer_buf_load(T("Тип чека коррекции \n"));
    // Only 1 means a correction of income; every other value prints as a correction of expense.
    printer_buf_load(d.cor_receipt_type == 1 ? T("Коррекция прихода \n") : T("Коррекция расхода \n"));
    printer_line_feed(1);

    stepHead(++n, total);
    printer_buf_load(T("Система налогооблажения: \n"));
    // The position in this array is the bit number in cor_tax_systems: a mask of 5 has bits 0 and
    // 2 set and prints the first and third names. The loop limit of 6 is the array's length, so
    // both have to change together.
    const char* systems[] = {T("Общая"), T("Упрощенная"), T("УСН дох. /расх."), T("ЕНВД"), T("ЕСХН"), T("Патентная")};
    for (int bit = 0; bit < 6; ++bit) {
        if (d.cor_tax_systems & (1u << bit)) {
            printer_buf_load(systems[bit]);
            printer_line_feed(1);
        }
    }
    printer_line_feed(1);

    sumStep(T("Наличными \n"), d.cor_cash, 1);
    // This title is looked up at run time and gets its line end here, so the step is put together
    // from stepHead and sumLine instead of sumStep.
    stepHead(++n, total);
    printer_buf_load("%s \n", getCashlessName(false).c_str());
    sumLine(d.cor_cashless, 1);
    sumStep(T("Аванс \n"), d.cor_advance, 1);
    sumStep(T("Кредит \n"), d.cor_credit, 1);
    sumStep(T("Встречным представлением \n"), d.cor_consideration, 1);

    stepHead(++n, total);
    printer_buf_load(T("Тип коррекции: \n"));
    // The two bits are tested separately: 3 prints both lines and 0 prints neither.
    if (d.cor_type & 1) {
        printer_buf_load(T("Самостоятельная"));
        printer_line_feed(1);
    }
    if (d.cor_type & 2) {
        printer_buf_load(T("По предписанию"));
        printer_line_feed(1);
    }
    printer_line_feed(1);

    const std::pair<const char*, const std::string*> basis[] = {
        {T("Основание для коррекции: \n"), &d.cor_basis},
        {T("Дата основания для коррекции: \n"), &d.cor_basis_date},
        {T("Номер документа основания для коррекции: \n"), &d.cor_basis_number},
    };
    for (const auto& b : basis) {
        stepHead(++n, total);
        printer_buf_load(b.first);
        printer_buf_load(b.second->c_str());
        printer_line_feed(2);
    }

    sumStep(T("Сумма по ставке 18% \n"), d.cor_nds18, 1);
    sumStep(T("Сумма по ставке 10% \n"), d.cor_nds10, 1);
    sumStep(T("Сумма по ставке 0% \n"), d.cor_nds0, 1);
    sumStep(T("Сумма по ставке без налога \n"), d.cor_nds_free, 1);
    sumStep(T("Сумма по ставке 18/118 \n"), d.cor_nds18_118, 1);
    sumStep(T("Сумма по ставке 10/110 \n"), d.cor_nds10_110, 7);
    print_buffer(false);
    return 0;
}
