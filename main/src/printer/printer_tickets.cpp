// The transport ticket, the card plug-in's cheque, the alcohol module's slip,
// a receipt's SMS text and the clearing of a receipt's fiscal data.
#include "printer.h"

#include "EncodeConvertor.h"
#include "activerecord/activerecord.h"
#include "ami.h"
#include "ar_atp.h"
#include "bios.h"
#include "cardplug.h"
#include "config.h"
#include "convert.h"
#include "fcclient/fclib.h"
#include "logstore/logstore.h"
#include "positions.h"
#include "utm.h"

#include <ctime>

// Literals built into the ticket and the cheque use this macro; the SMS text does not, as it stays
// UTF-8 until its own conversion.
#define T(utf8) CP866_TEXT(utf8)

// The addresses are product data, set at build time like the other sites.
#ifndef VARNO_TICKET_CHECK_ADDRESS
#define VARNO_TICKET_CHECK_ADDRESS "https://check.ofd.example/ticket"
#endif
#ifndef VARNO_RECEIPT_CHECK_ADDRESS
#define VARNO_RECEIPT_CHECK_ADDRESS "https://check.nalog.example"
#endif

namespace {
constexpr unsigned kTicketWidth = 42;
// A full line of the slip holds 8 groups of 4 characters with 7 spaces between them, 39 characters
// in all.
constexpr unsigned kSignGroup = 4;
constexpr size_t kSignGroupsPerLine = 8;

std::string centred(const std::string& text)
{
    return Convert::alignCenter(text, kTicketWidth);
}
}  // namespace

std::string Printer::defaultTicketCheckAddress()
{
    return VARNO_TICKET_CHECK_ADDRESS;
}

std::string Printer::defaultReceiptCheckAddress()
{
    return VARNO_RECEIPT_CHECK_ADDRESS;
}

// Builds the whole text before loading any of it into the buffer, then prints it. Returns true
// only if print_buffer gave 0, and only then is ticketNumberText filled, so a nonempty number
// stands for a printed ticket.
bool Printer::printTicket(const Config& config, const Users::User& user)
{
    std::lock_guard<std::mutex> doc(docMutex_);
    AmI* ami = AmI::instance(config.ARTICLE, &config);
    // Cleared before anything can fail, or the sale could pick up the previous ticket's number.
    ami->atp.ticketNumberText.clear();
    printer_set_doc_font(FONT_BODY, false);
    try {
        AR::ATPbase* atp = AR::ATPbase::instance();
        const std::string number = std::to_string(atp->get<int64_t>(AR::ATPbase::TICKET_NUMBER));
        const std::string transport = toCp866(atp->get<std::string>(AR::ATPbase::TRANSPORT_TYPE));

        std::string text = centred(config.ORGANIZATION_NAME);
        text += centred(T("БИЛЕТ № ") + number) + "\n";
        text += centred(T("ИНН ") + config.ORGANIZATION_INN);
        text += centred(T("Серия ") + config.KKT_PLANT_NUM);
        text += centred(T("Номер ") + number);
        // Until the clock has been synchronised the ticket carries no date line at all.
        if (ami->timeSynchronised.load()) {
            tm now{};
            convert_->getDateTime(now);
            text += centred(Convert::getStrDateTime(now)) + "\n";
        }
        const Position_new& tariff = ami->atp.tariff;
        text += T("Цена ") + Convert::sumToString(static_cast<int64_t>(tariff.unit_price)) + T(" руб.\n");
        text += T("Маршрут \"") + config.CURRENT_ROUTE + "\"\n";
        if (!tariff.goods_name.empty())
            text += T("Тариф \"") + tariff.goods_name + "\"\n";
        text += transport + "\n";
        text += T("Водитель ") + user.tabNumber + " " + user.name + "\n";
        text += T("Фискальный чек по ссылке:\n") + ticketCheckAddress + "\n";

        printer_buf_load(text.c_str());
        printer_line_feed(5);
        if (print_buffer(false) != 0)
            return false;
        // The sale sends this number to the cloud as the receipt's ticket number.
        ami->atp.ticketNumberText = number;
        return true;
    } catch (const ActiveRecord::ActiveRecordException& e) {
        // The database exception has its own handler because it also carries the line and file to
        // log.
        logERR_c(0, "ATPbase::%s exception:\t%s %ld %s", "printTicket", e.what(), e.line(), e.file().c_str());
    } catch (const std::exception& e) {
        logERR_c(0, "%s Ops!\t%s", "printTicket", e.what());
    }
    // Nothing of the ticket may go out with the next document.
    doc_buffer.clear();
    // Reached only after an exception, since every path through the try block returns by itself.
    return false;
}

// With both texts empty it returns 0 without printing, the same value as a successful print;
// otherwise the result is that of print_buffer.
int Printer::printNexGoCheque(const Cardplug::OperationResult& result, bool extraFeed)
{
    if (result.chequeText.empty() && result.resultText.empty())
        return 0;
    std::lock_guard<std::mutex> doc(docMutex_);
    const std::string hashes(30, '#');
    // Drops whatever an earlier document left in the buffer, so the cheque starts clean.
    doc_buffer.clear();
    printer_set_doc_font(FONT_BODY, false);
    // The text begins with the hash line, so text.back() further down always has a character to
    // look at.
    std::string text = hashes + "\n";
    if (!result.chequeText.empty())
        text += toCp866(result.chequeText);
    // A zero code or RRN counts as absent and is left out: originalCode 0 with rrn 123 adds only
    // the RRN line. With a nonzero resultCode neither is printed, and resultText takes their place
    // if there is one.
    if (result.resultCode == 0) {
        if (result.originalCode != 0)
            text += T("\nКод оплаты: ") + std::to_string(result.originalCode) + "\n";
        if (result.rrn != 0)
            text += "RRN: " + std::to_string(result.rrn) + "\n";
    } else if (!result.resultText.empty()) {
        text += "\n" + toCp866(result.resultText) + "\n";
    }
    // The closing line starts a line of its own after a text without a line end.
    if (text.back() != '\n')
        text += "\n";
    text += hashes + "\n";
    printer_push_doc_string(text.data(), static_cast<int>(text.size()));
    if (extraFeed)
        printer_line_feed(3);
    return print_buffer(true);
}

// Sends its lines straight to the device library and does not touch doc_buffer, so it holds the
// BIOS command mutex instead of docMutex_, from opening the document to closing or cancelling it.
bool Printer::printEGAISslip(const EGAIS::Utm::Cheque& cheque)
{
    std::lock_guard<std::mutex> command(BIOS::commandMutex());
    // Gathers the steps in a lambda so that each failure, a failed close included, leads to the
    // one cancel call below.
    auto printed = [&]() {
        if (libOpeNotFiscalDoc(false) != 0)
            return false;
        if (libPrintNotFiscalStr(cheque.url.c_str(), FONT_1) != 0)
            return false;
        // Eight groups of four a line; the last, shorter line is printed too.
        const std::vector<std::string> groups = Convert::splitStringLength(cheque.sign, kSignGroup);
        // A sign of 70 characters makes 18 groups, the last of 2 characters, printed as lines of
        // 8, 8 and 2 groups.
        for (size_t at = 0; at < groups.size(); at += kSignGroupsPerLine) {
            std::string line;
            for (size_t i = at; i < groups.size() && i < at + kSignGroupsPerLine; ++i)
                line += (i > at ? " " : "") + groups[i];
            if (libPrintNotFiscalStr(line.c_str(), FONT_1) != 0)
                return false;
        }
        return libCloseNotFiscalDoc(CLOSE_CUT_MODE) == 0;
    };
    if (printed())
        return true;
    libCancelDocument();
    return false;
}

// Takes the register number and fiscal sign from fiscal_data, so it has to run before
// sale_receipt_data_erase is applied to that data and sets the sign to 0. Without convert_ it
// returns an empty string.
std::string Printer::prepareTextForSMS(const Positions& positions)
{
    if (!convert_) {
        logERR_c(0, "%s nullptr!", "prepareTextForSMS");
        return std::string();
    }
    tm now{};
    convert_->getDateTime(now);
    // Latin letters where they look like the Cyrillic ones, as the SMS
    // gateway expects.
    const std::string utf8 = "KKT " + fiscal_data.kkt_reg_num + " ИTOГO " +
                             Convert::sumToString(static_cast<int64_t>(positions.get_total_sum_receipt())) +
                             " ДАTA " + Convert::getStrDate(now) + " BPEMЯ " + Convert::getStrTime(now) + " ФП " +
                             std::to_string(fiscal_data.fiscal_sign) + " A " + receiptCheckAddress;
    EncodeConvertor encode;
    int err = 0;
    // The conversion comes last, over the complete text, so every part joined above must be UTF-8;
    // the log gets the text as it was before conversion.
    const std::string text = encode.UTF8toCP1251(utf8, &err);
    logINFO_c(0, "%s", utf8.c_str());
    return text;
}

// Resets only what belongs to a single receipt. Fields not named here, such as kkt_reg_num,
// ofd_name and the correction values, keep their contents, so a new per-receipt field must be
// added to this list or it will carry over into the next receipt.
void Printer::sale_receipt_data_erase(Receipt::Fiscal_data& data)
{
    data.receipt_number = 0;
    data.shift_number = 0;
    data.doc_type = 0;
    data.doc_name.clear();
    data.cashier_name.clear();
    data.cashier_inn.clear();
    data.change_flag = false;
    data.cash = false;
    data.cashless = false;
    data.prepaid = false;
    data.credit = false;
    data.other_consideration = false;
    data.fd_number = 0;
    data.fiscal_sign = 0;
}
