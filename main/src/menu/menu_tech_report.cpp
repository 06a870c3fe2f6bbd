// The technical report: the record that item 132 and the production run
// print, filled from the configuration, the fiscal core, the network and the
// goods store, and its scroll screen for the editions without a printout.
#include "bios.h"
#include "constants.h"
#include "filesvo.h"
#include "goods_new.h"
#include "menu.h"
#include "platform/root.h"
#include "sqlWrapper.h"
#include "tech_report_lines.h"

#include <ctime>

namespace {

// An address equal to this text means none was given: TechReportLines then leaves the email out.
const char* const kEmptyCabinetEmail = "<emptyCabinetRegEmail>";

// The caption and the value, each a line.
void addLine(std::vector<std::string>& lines, const char* caption, const std::string& value)
{
    lines.push_back(caption);
    lines.push_back(value);
}

}  // namespace

// Without the goods store, the printer or the fiscal core it returns before the first field, and
// the report stays as the caller passed it.
void Menu::fillTechnicalReportData(Printer::TechnicalReport& report)
{
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!goodsNew || !printer || !rus) {
        logERR_c(0, "%s nullptr!", "fillTechnicalReportData");
        return;
    }
    report.start_time = Convert::getStrFullDateTime(static_cast<time_t>(config.START_TIME));
    report.varno_version = config.VARNO_VERSION;
    report.software_version = kkt_reg_version;
    report.ofd_name = config.OFD_NAME;
    report.ofd_inn = config.OFD_INN;
    report.ofd_server_name = config.OFD_SERVER_ADDRESS;
    report.ofd_server_ip = config.OFD_SERVER_IP;
    report.ofd_server_port = config.OFD_SERVER_PORT;
    report.last_ofd_transfer = Convert::getStrFullDateTime(static_cast<time_t>(config.LAST_MSG_OFD));
    report.cabinet_connected = config.IS_CABINET_ENABLE;
    report.log_level = config.LOG_TYPE;
    report.cabinet_email = config.CABINET_REG_EMAIL;
    report.uuid = config.UUID;
    report.kkt_plant_num = config.KKT_PLANT_NUM;
    report.fn_number = rus->fs_number_get();

    report.fn_connected = rus->fs_status_get();
    // The later checks win: a storage that is both ready and in fiscal mode ends as 2, and the
    // post-fiscal mode overrides both with 4. It stays 0 when the storage does not answer or none
    // of the modes holds. TechReportLines chooses its wording by these numbers.
    report.fn_state = 0;
    if (report.fn_connected) {
        if (rus->isReadyToFiscal_get())
            report.fn_state = 1;
        if (rus->isFiscalMode_get())
            report.fn_state = 2;
        if (rus->isPostFiscalMode_get())
            report.fn_state = 4;
    }

    report.offline_mode = config.KKT_MODE != 0;
    // Called before net_cfg is read for the router, the DNS servers and the manual flag.
    net_data_update();
    // Without a network object the link counts as down.
    report.eth_connected = net && net->getEthernetStatus();
    report.eth_ip.clear();
    // Only the address is cleared beforehand; with the link down the router and DNS fields keep
    // what the caller had in them.
    if (report.eth_connected) {
        report.eth_gateway = net_cfg.router;
        report.eth_dns_main = net_cfg.dns_main;
        report.eth_dns_add = net_cfg.dns_add;
    }
    const std::vector<std::string> ips = Net::getAvailableIPs();
    report.wifi_connected = getRequestStatusWrapper() == Varno_Wifi::WIFI_COMPLETED;
    report.wifi_ip.clear();
    // Needs both link flags set and both addresses cleared, because it fills an address only for a
    // link that is up and never empties one.
    techReportAddresses(report, ips);

    report.eth_manual = net_cfg.eth_manual;
    report.goods_count = goodsNew->numberGoodsInBase();
    report.pending_reregistration.clear();
    JSON::JSON_REGISTRATION task;
    int64_t regDate = 0;
    // The date stays empty when there is no database or no delayed registration, so an empty text
    // means that none is pending.
    if (sqlWrapper && sqlWrapper->getLastDelayedRegistration(task, regDate)) {
        const time_t t = static_cast<time_t>(regDate);
        tm local{};
        // Turns the stored Unix time into the local calendar date, using the caller's buffer and
        // not the shared one of localtime.
        localtime_r(&t, &local);
        report.pending_reregistration = Convert::getStrDate(local);
    }
}

// Shares out the list by position, as it does not say which link an address belongs to. With both
// links up and the list A, B, Ethernet gets A and WiFi gets B; with A alone, both show A.
void Menu::techReportAddresses(Printer::TechnicalReport& report, const std::vector<std::string>& ips)
{
    // With both links up the Ethernet address comes first.
    if (report.eth_connected && ips.empty())
        return;
    // The check above has ruled out an empty list for this case; front() on an empty vector is
    // undefined.
    if (report.eth_connected)
        report.eth_ip = ips.front();
    if (report.wifi_connected && !ips.empty())
        report.wifi_ip = ips.size() == 1 ? ips[0] : ips[1];
}

// Builds the text in display order, a caption mostly followed by its value on the next line. It
// reads the prepared report, but takes the current time and the MAC addresses itself.
std::vector<std::string> TechReportLines(const Printer::TechnicalReport& report, Convert& convert, FilesVO& files)
{
    std::vector<std::string> lines;
    // The moment the lines are built, unlike the start time below, which was fixed when the report
    // was filled.
    addLine(lines, CP866_TEXT("Дата и время:"), Convert::getStrFullDateTime(convert.cur_unixtime_get()));
    addLine(lines, CP866_TEXT("Время запуска:"), report.start_time);
    addLine(lines, CP866_TEXT("Версия Varno:"), report.varno_version);
    addLine(lines, CP866_TEXT("ЗН ККТ:"), report.kkt_plant_num);
    addLine(lines, CP866_TEXT("Версия ПО:"), report.software_version);
    // The number decides whether a storage is shown at all; a valid number with a lost connection
    // still gets its block, with the break as its status.
    if (convert.isFnNumberValid(report.fn_number)) {
        addLine(lines, CP866_TEXT("ФН:"), report.fn_number);
        lines.push_back(CP866_TEXT("Статус ФН:"));
        // The connection is tested first, since the state means nothing without it. The OFD
        // details appear in fiscal mode only, and state 0 adds no line under the caption.
        if (!report.fn_connected)
            lines.push_back(CP866_TEXT("ОБРЫВ СВЯЗИ С ФН"));
        else if (report.fn_state == 4)
            lines.push_back(CP866_TEXT("ПОСТФИСКАЛЬНЫЙ РЕЖИМ ФН"));
        else if (report.fn_state == 2) {
            lines.push_back(CP866_TEXT("ФИСКАЛЬНЫЙ РЕЖИМ ФН"));
            // The printout tells the autonomous mode by its flag; the screen does not.
            addLine(lines, CP866_TEXT("Режим работы ККТ:"), CP866_TEXT("неавтономный"));
            addLine(lines, CP866_TEXT("Оператор ОФД:"), report.ofd_name);
            addLine(lines, CP866_TEXT("ИНН оператора ОФД:"), report.ofd_inn);
            addLine(lines, CP866_TEXT("Сервер:"), report.ofd_server_name);
            addLine(lines, CP866_TEXT("Ip адрес:"), report.ofd_server_ip);
            addLine(lines, CP866_TEXT("Порт:"), std::to_string(report.ofd_server_port));
            addLine(lines, CP866_TEXT("Дата последней операции в ОФД:"), report.last_ofd_transfer);
        } else if (report.fn_state == 1)
            lines.push_back(CP866_TEXT("ФН ГОТОВ К ФИСКАЛИЗАЦИИ"));
    } else {
        lines.push_back(CP866_TEXT("ФН НЕ ПОДКЛЮЧЕН"));
    }
    lines.push_back(CP866_TEXT("Подключение к Кабинету Орвика:"));
    if (report.cabinet_connected) {
        lines.push_back(CP866_TEXT("подключен"));
        if (report.cabinet_email != kEmptyCabinetEmail)
            addLine(lines, "Email:", report.cabinet_email);
    } else {
        lines.push_back(CP866_TEXT("не подключен"));
    }
    lines.push_back("Ethernet:");
    if (report.eth_connected) {
        lines.push_back(CP866_TEXT("подключен"));
        addLine(lines, CP866_TEXT("Настройка:"),
                report.eth_manual ? CP866_TEXT("ручная") : CP866_TEXT("автоматическая"));
        addLine(lines, CP866_TEXT("Ip адрес:"), report.eth_ip);
        // Holds pointers to the report's own strings, which outlive the loop. Empty values are
        // dropped together with their captions, while the Ip address above is listed even when
        // empty.
        const std::pair<const char*, const std::string*> optional[] = {
            {CP866_TEXT("Маршрутизатор:"), &report.eth_gateway},
            {CP866_TEXT("DNS основной:"), &report.eth_dns_main},
            {CP866_TEXT("DNS альтернативный:"), &report.eth_dns_add},
        };
        for (const auto& o : optional)
            if (!o.second->empty())
                addLine(lines, o.first, *o.second);
    } else {
        lines.push_back(CP866_TEXT("не подключен"));
    }
    lines.push_back("WiFi:");
    if (report.wifi_connected) {
        lines.push_back(CP866_TEXT("подключен"));
        addLine(lines, CP866_TEXT("Ip адрес:"), report.wifi_ip);
    } else {
        lines.push_back(CP866_TEXT("не подключен"));
    }
    addLine(lines, CP866_TEXT("Уровень логирования:"), std::to_string(report.log_level));
    addLine(lines, CP866_TEXT("Количество товаров:"), std::to_string(report.goods_count));
    // These are the kernel's files for the two interfaces, with Platform_Path applied to each
    // before reading.
    for (const auto& mac : {std::make_pair("Ethernet MAC:", "/sys/class/net/eth0/address"),
                            std::make_pair("Wlan MAC:", "/sys/class/net/wlan0/address")}) {
        std::string text;
        // The text is checked only after a successful read. An interface whose file is missing or
        // holds no valid MAC gets no lines, and the report goes on.
        if (files.strFromFile(Platform_Path(mac.second), text) == FilesVO::FILE_READ_OK && convert.isMacValid(text))
            addLine(lines, mac.first, text);
    }
    addLine(lines, "UUID:", report.uuid);
    return lines;
}

// Returns the key that closed the scroll screen. KEY_CANCEL also stands for a missing display,
// converter or file helper, so a caller cannot tell that case from the operator's cancel.
KEYS Menu::screenTechnicalReport(const Printer::TechnicalReport& report)
{
    if (!lcd || !convert || !files) {
        logERR_c(0, "%s initialization failed!", "screenTechnicalReport");
        return KEY_CANCEL;
    }
    lcd->updateStatusBar(CP866_TEXT("Технический отчёт"));
    const std::vector<std::string> lines = TechReportLines(report, *convert, *files);
    const KEYS key = scrollScreen(lines, Lcd::scrollScreenParam_t{});
    // The title is taken down once the scrolling ends, whichever key ended it.
    lcd->updateStatusBar("");
    return key;
}
