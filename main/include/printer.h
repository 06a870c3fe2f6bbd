// Printer: the register's non-fiscal documents (reports, pre-checks,
// messages) built as a list of font-tagged text items and printed as one
// service document of the fiscal core; each printed item is mirrored as a
// PRINTER event to the test server when one is attached. Also the small
// number and text helpers that the receipt model and the menu flows share.
//
// Locks: the document operations hold the document mutex while they build
// and print; print_buffer holds the fiscal-core command mutex for the whole
// open-print-close exchange. Order: document mutex, then command mutex.
// Loading items takes no lock: one thread builds a document at a time.
#pragma once

#include "fiscal_doc.h"
#include "receipt.h"
#include "requisites.h"
#include "users.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Cardplug {
struct OperationResult;
}
namespace EGAIS {
namespace Utm {
class Cheque;
}
}  // namespace EGAIS

enum KEYS : int;

class BIOS;
class Config;
class Keypad;
class Lcd;
class Convert;
class Counters;
class FilesVO;
class Positions;
class Taxes;
class VARNO_TEST_API;

class Printer {
public:
    // Document fonts; print_buffer maps them to the core's text attributes.
    enum font_t : uint8_t {
        FONT_BODY = 0,
        FONT_SMALL = 1,
        FONT_REPORT_TITLE = 8,
        FONT_TITLE = 16,
        FONT_STORED_WIDE = 32,
        FONT_STORED_SMALL = 128,
    };

    // What the technical report prints; the menu fills it.
    struct TechnicalReport {
        int32_t reserved = 0;
        std::string start_time;
        std::string varno_version;
        std::string software_version;
        std::string ofd_name;
        std::string ofd_inn;
        std::string ofd_server_name;
        std::string ofd_server_ip;
        int ofd_server_port = 0;
        int ofd_reserved = 0;
        std::string last_ofd_transfer;
        bool cabinet_connected = false;
        uint8_t log_level = 0;
        std::string cabinet_email;
        std::string uuid;
        std::string kkt_plant_num;
        std::string fn_number;
        bool fn_connected = false;
        bool fn_flag_1 = false;
        bool fn_flag_2 = false;
        float printer_supply = 0.0f;
        uint8_t fn_state = 0;  // 0 none, 1 ready for fiscalization, 2 fiscal, 4 post-fiscal
        bool offline_mode = false;
        bool eth_connected = false;
        std::string eth_ip;
        bool eth_manual = false;
        std::string eth_gateway;
        std::string eth_dns_main;
        std::string eth_dns_add;
        bool wifi_connected = false;
        std::string wifi_ip;
        int goods_count = 0;
        std::string pending_reregistration;
    };

    static constexpr int PRINTER_BUF_SIZE = 2048;
    // The cut mode every document is closed with.
    static constexpr int CLOSE_CUT_MODE = 2;

    explicit Printer(std::shared_ptr<VARNO_TEST_API> testServer);
    ~Printer();
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    void setTaxes(std::shared_ptr<Taxes> taxes);
    // The menu's fiscal-core client replaces the printer's own.
    void setBios(std::shared_ptr<BIOS> bios) { bios_ = std::move(bios); }
    // Tests replace the converter (its clock) or take it away.
    void setConvert(std::unique_ptr<Convert> convert);
    void user_init(const Users::User* user);
    Requisites getReqToPrint() const;
    // The current shift number, set by the menu after login.
    uint16_t shiftNumber = 0;
    int getPrinter_buf_size() const { return PRINTER_BUF_SIZE; }

    // ---- building a document (no lock) ----
    void printer_push_doc_string(const char* text, int len);
    void printer_push_doc_qrcode(const char* text);
    void printer_set_doc_font(font_t font, bool mode);
    void setFont(font_t font, bool mode) { printer_set_doc_font(font, mode); }
    void printer_space(int n);
    void printer_line_feed(int n);
    // 0, or -1 when refused (logged).
    int printer_buf_load(const char* text);
    int printer_buf_load(const char* format, const char* text);
    int printer_buf_load(const char* text, int n);
    int printer_buf_load(const unsigned char* data, unsigned short len);
    int printer_buf_load(const unsigned char* data, unsigned short len, const char* format);
    int printer_buf_load(int value, const char* format);
    int printer_buf_load(unsigned int value, const char* format);
    int printer_buf_load(unsigned long value, const char* format);
    int printer_buf_load(unsigned long long value, const char* format);
    int printer_buf_load(long long value, const char* format);
    int print_barcode_39(const char* data);
    int print_qr_code(const char* text);

    // Prints the document buffer as one service document and empties it:
    // 0 for an empty buffer, the open's code, else the close's result.
    int print_buffer(bool flag);
    // The core's text attribute (FONTS) of a document font.
    static int fontAttributes(uint8_t font);

    // ---- paper and keys ----
    // 1 when the board's status byte has its no-paper bit, else 0.
    static int isPaperOutSimple();
    // The same test; with no paper the cashier is asked to insert it and the
    // call returns 1 on the cancel key only.
    static int isPaperOut(Lcd* lcd, Keypad* keypad);
    // Reads keys until `key` comes.
    static void waitkey(KEYS key, Keypad* keypad);

    // ---- names ----
    std::string getCashlessName(bool upper) const;
    std::string payment_name_get();

    // ---- service and registration documents (printer_docs.cpp) ----
    int fabrication_receipt(const std::string& uuid, const std::string& serial);
    void printTechnicalReport(const TechnicalReport& report);
    int printMessage(const std::string& text, font_t font, int n);
    int message_print(const std::string& text);
    int x_z_report_print(bool x, Counters& counters);
    int reg_data_change_print();
    int fs_offline_mode_print();
    int ofd_data_change_print();
    int fs_change_kkt_mode_print(const Config* config);

    // ---- registration and correction pre-checks (printer_prechecks.cpp) ----
    int test_receipt_print(const Config* config);
    int test_cloud_receipt_print(const Config* config);
    int test_correction_print(unsigned short total);

    // ---- tickets, card cheques, alcohol slips, SMS text (printer_tickets.cpp) ----
    // The transport ticket of the ticket row's number; leaves that number in
    // AmI's ticketNumberText. True when printed.
    bool printTicket(const Config& config, const Users::User& user);
    // The card plug-in's cheque: 0 without printing when the result has
    // neither cheque text nor result text, else print_buffer's result.
    int printNexGoCheque(const Cardplug::OperationResult& result, bool extraFeed);
    // The alcohol module's slip (URL and signature), driven under the
    // command mutex; true when printed and closed, else cancelled.
    bool printEGAISslip(const EGAIS::Utm::Cheque& cheque);
    // The receipt's short text for an SMS, in CP1251; empty without a converter.
    std::string prepareTextForSMS(const Positions& positions);
    // Clears the receipt's numbers, cashier, payment flags and fiscal results.
    void sale_receipt_data_erase(Receipt::Fiscal_data& data);
    // Where the buyer checks a ticket's receipt (the OFD's site) and a
    // receipt (the tax service's site); settings with built-in defaults.
    static std::string defaultTicketCheckAddress();
    static std::string defaultReceiptCheckAddress();
    std::string ticketCheckAddress = defaultTicketCheckAddress();
    std::string receiptCheckAddress = defaultReceiptCheckAddress();

    // Byte strings from fiscal tags and module answers as numbers.
    // Big-endian, at most 4 bytes (more: -1); 0 for no bytes.
    static int64_t uchar_to_int64_convert(const unsigned char* data, unsigned short n);
    // Little-endian, at most 8 bytes (more: -1); 0 for no bytes.
    static int64_t uchar_le_to_int64_convert(const unsigned char* data, unsigned short n);
    // The leading decimal number of a text; 0 when there is none.
    static uint64_t str_to_uint64_convert(const std::string& text);

    // Padding to a width; a text already as long or longer comes back as it is.
    static std::string zero_left_complite(const std::string& text, unsigned short width);
    static std::string symbol_left_complite(const std::string& text, unsigned char ch, unsigned short width);
    static std::string symbol_right_complite(const std::string& text, unsigned char ch, unsigned short width);

    // The document being built; the menu loads stored documents into it.
    std::vector<fiscal_doc> doc_buffer;
    // The fiscal data of the receipt in progress and the registration and
    // correction data the pre-checks print; the flows write it directly.
    Receipt::Fiscal_data fiscal_data;
    // Set by the sale flow; 2 and 4 refuse a discount or margin on the receipt.
    uint8_t sale_state = 0;
    // The operation the next receipt is for: 1 sale, 2 return, 3 purchase,
    // 4 purchase return; set before a sale or refund screen.
    uint8_t operation_kind = 0;
    // The fiscal storage's state as the last state report left it.
    struct FsState {
        uint32_t first_unsent_number = 0;
        std::string fs_number;
        uint32_t last_fd_number = 0;
        uint32_t last_fiscal_sign = 0;
        std::string first_unsent_date;
        uint32_t unsent_count = 0;
        uint16_t shift_number = 0;
    };
    FsState fs_state;
    // Given at start-up: the registered tax systems (bits 1, 2, 4, 8, 16,
    // 32) and the one in use (0 when none).
    uint8_t tax_systems = 0;
    uint8_t cur_tax_system = 0;
    // The one the tax-system dialog left.
    uint8_t chosen_tax_system = 0;

private:
    // Appends the scratch buffer's first n bytes and clears them again.
    int flushScratch(int n);
    int loadFormatted(const char* fn, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void addEvent(const std::vector<std::string>& lines);
    // The head shared by the re-registration and registration pre-checks.
    void preCheckHead(const char* title, int titleBlanks);
    void signLine(const char* title, bool set);
    // The paying-agent sign with the agents' name lines when it is set.
    void agentLines(bool set);
    // The FFD version line of the registration pre-checks.
    void ffdLine(const Config* config);
    // The signs of an automatic register (format 1.1).
    void automatLines(const Config* config);
    void registrationSignSteps(const Config* config, int& n, int total);
    // "Шаг k/total", as the registration and correction pre-checks head steps.
    void stepHead(int k, int total);

    std::shared_ptr<VARNO_TEST_API> testServer_;
    std::shared_ptr<Taxes> taxes_;
    std::shared_ptr<BIOS> bios_;
    std::unique_ptr<FilesVO> files_;
    std::unique_ptr<Convert> convert_;
    std::mutex docMutex_;
    std::vector<char> scratch_;
    Requisites requisites_;
};
