// The fiscalization of the sale screen's receipt: the fiscal-core record
// built from the receipt model, the purchase backup around the closing, what
// follows a closed receipt (drawer, counters, LAST_FD, the purchase queue),
// the backup a restart finds, and the completions of card and cloud receipts.
#include "EncodeConvertor.h"
#include "ami.h"
#include "bios.h"
#include "counters.h"
#include "goods.h"
#include "menu.h"
#include "platform/ticks.h"
#include "receiptsDb.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Test tooling for the power-cut tests: a run under a test root
// (REGISTER_ROOT) started with VARNO_KILL_AT=<point> dies at that point, as
// a power cut there would leave it. On the board nothing happens.
void powerCutPoint(const char* point)
{
    if (!std::getenv("REGISTER_ROOT"))
        return;
    const char* at = std::getenv("VARNO_KILL_AT");
    if (at && std::strcmp(at, point) == 0)
        std::raise(SIGKILL);
}

// How long the cashier is shown that a receipt's data were not saved.
constexpr uint32_t kToldMs = 3000;

// The fiscal core's rate index of a VAT kind (the order of its rate table).
uint8_t coreTaxIndex(uint8_t kind)
{
    switch (kind) {
    case TAX_VAT20: return 0;
    case TAX_VAT10: return 1;
    case TAX_VAT0: return 2;
    case TAX_VAT20_120: return 4;
    case TAX_VAT10_110: return 5;
    default: return 3;  // without VAT
    }
}

// The fiscal core's payment index of a payment kind: cash 0, electronic 1,
// prepaid, credit and consideration its fixed 13, 14 and 15 (2..12 are the
// core's configured names, not ours).
int corePaymentIndex(enum Receipt_new::PAYMENT_TYPE kind)
{
    switch (kind) {
    case Receipt_new::PAYMENT_CASH: return 0;
    case Receipt_new::PAYMENT_CASHLESS: return 1;
    case Receipt_new::PAYMENT_PREPAID: return 13;
    case Receipt_new::PAYMENT_CREDIT: return 14;
    default: return 15;
    }
}

int docTypeOf(uint8_t type)
{
    switch (type) {
    case Receipt_new::RETURN: return 3;
    case Receipt_new::PURHASE: return 6;
    case Receipt_new::RETURN_PURHASE: return 7;
    default: return 2;
    }
}

// The bit number of a single tax-system bit, 0 for any other value.
int taxSystemBit(uint8_t systems)
{
    for (int bit = 0; bit < 6; ++bit)
        if (systems == (1u << bit))
            return bit;
    return 0;
}

bool isWeight(const Position_new& p) { return GoodsData::isGoodsWeight(static_cast<uint32_t>(p.goods_type)); }

BiosReceipt biosReceiptOf(const Receipt_new& rec, const Config& config, std::map<int, uint64_t>& payments)
{
    BiosReceipt r;
    r.header.cashier = rec.cashier.CASHIER_NAME.empty() ? r.header.cashier : rec.cashier.CASHIER_NAME;
    r.header.type = docTypeOf(rec.TYPE);
    r.header.taxSystem = taxSystemBit(rec.CUR_TAX_SYSTEM != 0 ? rec.CUR_TAX_SYSTEM : config.CUR_TAX_SYSTEM);
    int number = 0;
    for (const Position_new& p : rec.positions) {
        BiosPosition b;
        b.name = p.goods_name.empty() ? b.name : p.goods_name;
        const double quantity = isWeight(p) ? static_cast<double>(p.quantity) / 1000.0 : static_cast<double>(p.quantity);
        b.quantity = quantity;
        // The line goes at its price after the discount; the discount itself
        // is only printed.
        b.price = quantity > 0 ? static_cast<double>(p.total_pos_sum) / 100.0 / quantity : 0;
        b.taxNumber = coreTaxIndex(p.tax_number);
        b.posNumber = ++number;
        b.calcMethod = Menu::calcMethodOf(p, rec);
        b.department = p.dep_num;
        b.productCode = p.product_code;
        if (p.agent.getAgentType() != Agent::WITHOUT_AGENT)
            b.agent = p.agent;
        if (p.discount != 0) {
            b.discountSum = static_cast<double>(p.discount) / 100.0;
            char text[32];
            std::snprintf(text, sizeof text, "%f", b.discountSum);
            b.discountText = text;
        }
        r.positions.push_back(b);
    }
    payments.clear();
    for (const Receipt_new::Payment& p : rec.payments)
        payments[corePaymentIndex(p.type)] += p.sum;
    // The core takes the cash handed over and prints the change itself.
    if (payments.count(0) != 0 && payments[0] != 0)
        payments[0] += rec.DELIVERY;
    r.payIndex = 16;
    if (rec.agent.getAgentType() != Agent::WITHOUT_AGENT)
        r.agent = rec.agent;
    r.buyer = rec.LEGAL_ENTITY_NAME;
    r.buyerInn = rec.LEGAL_ENTITY_INN;
    r.buyerAddress = !rec.BYER_EMAIL.empty() ? rec.BYER_EMAIL : rec.TEL_NUMBER;
    r.userReqName = rec.add_user_req_name;
    r.userReqValue = rec.add_user_req_value;
    r.addReq = rec.add_receipt_req;
    r.place = rec.ext_calculation_place;
    return r;
}

// The register's counters of a fiscalized receipt's payments, once: the
// counters' own mark tells a receipt they hold; in a store from before the
// mark, every receipt up to LAST_FD, which is written after them. False when
// the save failed (the values are counted all the same).
bool countPayments(Counters& counters, const Receipt_new& rec, uint64_t lastFd)
{
    const uint64_t fd = rec.FD_NUMBER > 0 ? static_cast<uint64_t>(rec.FD_NUMBER) : 0;
    if (fd != 0 && counters.counted().fd == 0 && lastFd >= fd)
        return true;
    std::vector<Counters::Payment> payments;
    for (const Receipt_new::Payment& p : rec.payments)
        payments.push_back({p.type == Receipt_new::PAYMENT_CASH, p.sum});
    return counters.countDocument(rec.FS_NUMBER, fd, static_cast<uint8_t>(rec.TYPE), payments) >= 0;
}

// How many documents after the last known one are looked at for the
// receipt: a shift's close or a cash document may have come after it.
constexpr uint64_t kDocsLooked = 8;

// The last document the module had made before the backup's receipt was
// sent: kept in the backup, else the one LAST_FD had then.
uint64_t knownBeforeOf(Menu& menu, const Receipt_new& backup)
{
    return backup.FD_NUMBER > 0 ? static_cast<uint64_t>(backup.FD_NUMBER) : menu.getLastPurchaseNumCfg();
}

bool isReceiptDocument(const std::vector<Requisites::Requisite>& reqs)
{
    for (const Requisites::Requisite& r : reqs)
        if (r.tag == 1054)
            return true;
    return false;
}

// The fiscal data of a closed receipt, as the core's close answered them.
void takeCloseData(Receipt_new& rec, const BiosReceipt& r, Convert* convert)
{
    rec.FD_NUMBER = static_cast<int32_t>(r.fdNumber);
    rec.FPD_NUMBER = r.fiscalSign;
    rec.RECEIPT_NUM = static_cast<int32_t>(r.receiptNumber);
    if (r.shiftNumber != 0)
        rec.SHIFT_NUM = static_cast<int32_t>(r.shiftNumber);
    Convert::DATE_ISO_8601 date{};
    if (convert && convert->DateISO8601Create(date, r.date + r.time, true)) {
        rec.DAY = date.day;
        rec.MONTH = date.month;
        rec.YEAR = date.year;
        rec.HOURS = date.hours;
        rec.MINUTES = date.minutes;
        rec.SECONDS = date.seconds;
        rec.TIMEZONE = date.time_zone;
    }
}

// The same read back from the module's document.
void takeDocumentData(Receipt_new& rec, const Receipt_new& doc)
{
    rec.FD_NUMBER = doc.FD_NUMBER;
    rec.FPD_NUMBER = doc.FPD_NUMBER;
    rec.RECEIPT_NUM = doc.RECEIPT_NUM;
    if (doc.SHIFT_NUM != 0)
        rec.SHIFT_NUM = doc.SHIFT_NUM;
    rec.DAY = doc.DAY;
    rec.MONTH = doc.MONTH;
    rec.YEAR = doc.YEAR;
    rec.HOURS = doc.HOURS;
    rec.MINUTES = doc.MINUTES;
    rec.SECONDS = doc.SECONDS;
    rec.TIMEZONE = doc.TIMEZONE;
}

}  // namespace

int Menu::receipt_send_rf(Positions* positions, Receipt_new* rec)
{
    static const char* kName = "receipt_send_rf";
    if (!positions || !rec || !bios || !bios->rus() || !receiptsDb || !lcd) {
        logERR_c(0, "%s Null ptr!", kName);
        return -1;
    }
    // A receipt an earlier write or an unanswered close left behind goes
    // first: a backup is never pushed aside by the next one.
    if (!settleLeftBackup()) {
        logERR_c(0, "%s the receipt left behind is not settled", kName);
        return -1;
    }
    const std::shared_ptr<BIOS::RUS> rus = bios->rus();
    BiosReceipt r = biosReceiptOf(*rec, config, rus->payments);

    // The backup keeps the last document number known before the closing:
    // a restart that finds the core past it knows the receipt was closed.
    Receipt_new backup = *rec;
    backup.FD_NUMBER = static_cast<int32_t>(getLastPurchaseNumBios());
    if (createPurchaseBackup(backup) != 0) {
        // Without it a close whose reply is lost, or a power cut, leaves a
        // receipt nobody can settle: it is not sent, and stays on the screen.
        logERR_c(0, "%s purchase backup not saved, the receipt is not sent", kName);
        tellNotSaved();
        return -1;
    }
    const uint64_t knownBefore = knownBeforeOf(*this, backup);
    powerCutPoint("backup");

    // The alcohol module hears of the receipt before the core closes it. The
    // copy is what was sent: the receipt's own cheque keeps its prices for a
    // later try, whatever its kind turns them into.
    const bool utm = !rec->utm_cheque.bottles.empty();
    EGAIS::Utm::Cheque cheque = rec->utm_cheque;
    if (utm) {
        logINFO_c(0, "%s send UTM(EGAIS) cheque ...", kName);
        prepareUtmCheque(cheque, static_cast<Receipt_new::REC_TYPE>(rec->TYPE));
        if (!sendUtmCheque(cheque)) {
            receiptsDb->deleteAllPurchasesBackup();
            return -1;
        }
        rec->utm_cheque.url = cheque.url;
        rec->utm_cheque.sign = cheque.sign;
    }

    // A failed call may still have closed the receipt in the module (its
    // reply lost with the core): the module is asked before anything is
    // sent again or given up, and a receipt it holds is sold.
    bool settled = false;
    for (bool sent = false; !sent && !settled;) {
        auto watch = std::make_shared<PaperWatch>();
        std::thread([this, watch] { paperWatchdog(watch); }).detach();
        sent = bios->receipt_send_rf_bios(&r, config);
        {
            std::lock_guard<std::mutex> lock(watch->mutex);
            watch->callFinished = true;
        }
        watch->cv.notify_all();
        while (!sent && !settled) {
            lcd->lcd_draw_fs_connect_error();
            const bool again = wait(KEY_ENTER, KEY_CANCEL, 0) == KEY_ENTER;
            const int held = fiscalizedInModule(*rec, knownBefore);
            if (held == 1) {
                settled = true;
                logWARN_c(0, "%s the module holds the receipt as %d: completed", kName, rec->FD_NUMBER);
            } else if (held == 0 && again) {
                // Not in the module: what the core may hold open of it goes,
                // and it is sent again.
                bios->cancelDocBIOS();
                break;
            } else if (held == 0) {
                // The cashier gives up: nothing stays open, nothing is
                // offered again at the next start; the receipt stays on the
                // screen.
                bios->cancelDocBIOS();
                if (utm) {
                    // The module was told of a sale that did not happen.
                    logINFO_c(0, "%s cancel UTM(EGAIS) cheque ...", kName);
                    ~cheque;
                    sendUtmCheque(cheque);
                    ~cheque;
                }
                receiptsDb->deleteAllPurchasesBackup();
                logWARN_c(0, "%s fiscalization given up", kName);
                return -1;
            } else if (!again) {
                // The module cannot be asked: the backup stays, and the next
                // start or sale settles it.
                logWARN_c(0, "%s left unsettled, the backup is kept", kName);
                return -1;
            }
        }
    }
    powerCutPoint("closed");

    if (!settled)
        takeCloseData(*rec, r, convert.get());
    openDrawer();
    if (AmI::instance("")->aBus()) {
        // The bus edition counts through the queue.
        if (counters)
            countPayments(*counters, *rec, getLastPurchaseNumCfg());
        rec->IS_BACKUP = false;
        setLastPurchaseNum(r.fdNumber);
        receiptsDb->deleteAllPurchasesBackup();
        addPurchaseInQueue(*rec);
    } else {
        commitFiscalized(*rec);
    }
    // Its paper: a settled receipt's print went with the core's lost reply.
    if (settled)
        bios->printFnDocs(static_cast<unsigned>(rec->FD_NUMBER));
    if (utm && config.PRINT_EGAIS && printer) {
        printer->printEGAISslip(cheque);
        rus->printQRcode(cheque.url);
    }

    if (AmI::instance("")->aCourier() && std::this_thread::get_id() != taskThread.load()) {
        // Polls come often while the cabinet's answer to this purchase is
        // awaited; the wait ends when a result is stored, or after 60 s.
        {
            std::lock_guard<std::mutex> lock(purchaseResultMutex);
            purchaseResultStored = false;
        }
        setPollTime(5);
        {
            std::unique_lock<std::mutex> lock(purchaseResultMutex);
            Platform_TickWaitFor(purchaseResultCondition, lock, Platform_MsToTicks(60000),
                                 [this] { return purchaseResultStored; });
        }
        setPollTime(60);
    }
    return 0;
}

int Menu::fiscalizedInModule(Receipt_new& rec, uint64_t knownBefore)
{
    static const char* kName = "fiscalizedInModule";
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!rus || !rus->last_fd_num_ask()) {
        logWARN_c(0, "%s the module's last document is not known", kName);
        return -1;
    }
    const uint64_t last = rus->getLastFdNum();
    for (uint64_t fd = knownBefore + 1; fd <= last && fd <= knownBefore + kDocsLooked; ++fd) {
        std::vector<Requisites::Requisite> reqs;
        if (!rus->getDocSTLV(static_cast<int>(fd), reqs)) {
            logWARN_c(0, "%s document %llu not read", kName, static_cast<unsigned long long>(fd));
            return -1;
        }
        if (!isReceiptDocument(reqs))
            continue;
        const Receipt_new doc(reqs);
        // Another receipt (a cloud task's) is not this one.
        if (rec.TOTAL_SUM_RECEIPT != 0 && doc.TOTAL_SUM_RECEIPT != rec.TOTAL_SUM_RECEIPT)
            continue;
        takeDocumentData(rec, doc);
        logWARN_c(0, "%s receipt %llu of %02d.%02d.%04d %02d:%02d", kName, static_cast<unsigned long long>(fd),
                  rec.DAY, rec.MONTH, rec.YEAR, rec.HOURS, rec.MINUTES);
        return 1;
    }
    if (last > knownBefore)
        logERR_c(0, "%s no receipt of %llu kopecks among documents %llu..%llu", kName,
                 static_cast<unsigned long long>(rec.TOTAL_SUM_RECEIPT),
                 static_cast<unsigned long long>(knownBefore + 1), static_cast<unsigned long long>(last));
    return 0;
}

bool Menu::commitFiscalized(Receipt_new& rec)
{
    rec.IS_BACKUP = false;
    const uint64_t fd = rec.FD_NUMBER > 0 ? static_cast<uint64_t>(rec.FD_NUMBER) : 0;
    // Counted once, whenever the run stopped before. A failed save keeps the
    // values, which the next save takes.
    const uint64_t lastFd = getLastPurchaseNumCfg();
    if (counters && !countPayments(*counters, rec, lastFd))
        logERR_c(0, "%s counters of purchase # %llu not saved", "commitFiscalized",
                 static_cast<unsigned long long>(fd));
    powerCutPoint("counted");
    if (fd == 0 || lastFd < fd)
        setLastPurchaseNum(fd);
    powerCutPoint("lastfd");
    // The backup goes in the row's own write: a receipt whose row is not
    // stored keeps it. None is left when an earlier try removed it.
    const bool backedUp = receiptsDb->hasPurchaseBackup() == 1;
    if (storeFiscalized(rec, backedUp))
        return true;
    logERR_c(0, "%s purchase # %llu not saved, its backup is kept", "commitFiscalized",
             static_cast<unsigned long long>(fd));
    tellNotSaved();
    return false;
}

int Menu::settleFromModule(Receipt_new& backup, const char* who, bool& committed)
{
    const int held = fiscalizedInModule(backup, knownBeforeOf(*this, backup));
    committed = false;
    if (held == 1) {
        // Closed before the reply or the power went: never sent again. Its
        // date and fiscal data are the module's document's.
        logWARN_c(0, "%s fiscalized as %d, saved", who, backup.FD_NUMBER);
        backup.ID = 0;
        committed = commitFiscalized(backup);
    }
    return held;
}

bool Menu::settleLeftBackup()
{
    Receipt_new left;
    if (receiptsDb->loadPurchaseBackup(left) < 1)
        return true;
    bool committed = false;
    const int held = settleFromModule(left, "settleLeftBackup", committed);
    if (held < 0) {
        lcd->lcd_draw_fs_connect_error();
        wait(KEY_ENTER, KEY_CANCEL, 0);
        return false;
    }
    if (held == 0) {
        // Given up while the module could not be asked, and never closed.
        logWARN_c(0, "%s the backup's receipt is not in the module: removed", "settleLeftBackup");
        receiptsDb->deleteAllPurchasesBackup();
        return true;
    }
    return committed;
}

void Menu::tellNotSaved()
{
    lcd->lcd_draw_info_mess({CP866_TEXT("Данные"), CP866_TEXT("чека"), CP866_TEXT("не"), CP866_TEXT("сохранены")},
                            NOTIFICATION_WARNING, "");
    // Shown for its time, taking no key: the flow's own screens and keys
    // come after it unchanged.
    Platform_SleepTicks(Platform_MsToTicks(kToldMs));
}

void Menu::restorePurchaseBackup()
{
    static const char* kName = "restorePurchaseBackup";
    if (!receiptsDb || !bios || !bios->rus() || !lcd) {
        logERR_c(0, "%s Null ptr!", kName);
        return;
    }
    Receipt_new backup;
    if (receiptsDb->loadPurchaseBackup(backup) < 1) {
        logINFO_c(0, "%s: no purchase backup", kName);
        return;
    }
    logWARN_c(0, "%s backup found", kName);
    bool committed = false;
    const int held = settleFromModule(backup, kName, committed);
    if (held == 1)
        return;
    if (held < 0) {
        // Nothing is sent while the module cannot tell: the next sale asks again.
        logWARN_c(0, "%s the module cannot be asked, the backup is kept", kName);
        return;
    }
    lcd->lcd_draw_info_mess({CP866_TEXT("Чек не напечатан"), CP866_TEXT("Ввод - печать"), CP866_TEXT("Отмена - отказ")},
                            NOTIFICATION_WARNING, "");
    if (wait(KEY_ENTER, KEY_CANCEL, 0) != KEY_ENTER) {
        bios->cancelDocBIOS();
        receiptsDb->deleteAllPurchasesBackup();
        logWARN_c(0, "%s cancelled", kName);
        return;
    }
    receiptsDb->deleteAllPurchasesBackup();
    Positions list;
    backup.ID = 0;
    backup.IS_BACKUP = false;
    backup.taxes = taxes;
    if (receipt_send_rf(&list, &backup) == 0 && backup.TYPE == Receipt_new::SALE)
        logWARN_c(0, "%s printed again", kName);
}

int Menu::pay_by_card_success(unsigned receiptKind, unsigned long long sum, unsigned kind)
{
    if (!goods || !goods->positions || !lcd) {
        logERR_c(0, "%s Null ptr!", "pay_by_card_success");
        return 0;
    }
    if (receiptKind != 0 && receiptKind != receipt.TYPE)
        receipt.type_set(static_cast<Receipt_new::REC_TYPE>(receiptKind));
    fill_receipt_payment_method(kind);
    fill_chech_data_struct();
    receipt.payments = {{static_cast<enum Receipt_new::PAYMENT_TYPE>(kind), sum}};
    receipt.PAYMENT_TYPE = static_cast<uint8_t>(kind);
    receipt.CASH_SUM = 0;
    receipt.CASHLESS_SUM = sum;
    receipt.IS_PAID_CARD = kind == Receipt_new::PAYMENT_CASHLESS;
    if (receipt_send_rf(goods->positions.get(), &receipt) != 0)
        return 0;  // the failure was shown before the cashier gave up
    send_receipt_in_sms();
    msg_enough_money(0);
    wait(KEY_ENTER, KEY_CANCEL, 0);
    clean_receipt();
    goods->positions->clean_receipt();
    saleCurrent = 0;
    saleFirst = saleLast = 0;
    return 4;
}

int Menu::pay_by_card_success_ease(unsigned receiptKind, unsigned long long sum, unsigned kind)
{
    if (!bios || !lcd || !goods || !goods->positions) {
        logERR_c(0, "%s Null ptr!", "pay_by_card_success_ease");
        return 0;
    }
    if (receiptKind != 0 && receiptKind != receipt.TYPE)
        receipt.type_set(static_cast<Receipt_new::REC_TYPE>(receiptKind));
    fill_receipt_payment_method(kind);
    fill_chech_data_struct();
    receipt.payments = {{static_cast<enum Receipt_new::PAYMENT_TYPE>(kind), sum}};
    receipt.CASHLESS_SUM = sum;
    std::map<int, uint64_t>& payments = bios->rus()->payments;
    BiosReceipt r = biosReceiptOf(receipt, config, payments);
    if (!bios->receipt_send_rf_bios(&r, config)) {
        lcd->lcd_draw_fs_connect_error();
        wait(KEY_ENTER, KEY_CANCEL, 0);
        return 0;
    }
    send_receipt_in_sms();
    clean_receipt();
    goods->positions->clean_receipt();
    saleCurrent = 0;
    return 4;
}

int Menu::ExternalReceiptTask(JSON::JSON_EXTERNAL_PURCHASE* purchase, Receipt_new* rec, std::string& text)
{
    static const char* kName = "ExternalReceiptTask";
    if (!purchase || !rec) {
        text = "Null argument";
        logERR_c(0, "%s ERROR PURCHASE", kName);
        return 2;
    }
    rec->clear(Receipt_new::ALL_FIELDS);
    rec->taxes = taxes;
    rec->convert = convert;
    rec->requisites_update(&config);
    if (rec->ExternalReceiptInit(purchase, text) != 0) {
        logERR_c(0, "%s ERROR PURCHASE", kName);
        return 2;
    }
    // The purchase document names the storage that holds the receipt, as a
    // sale's does: without it the cabinet gets none of its fiscal data.
    if (config.STAGE != 0 && config.STAGE != 1 && bios && bios->rus())
        rec->FS_NUMBER = bios->rus()->fs_number_get();
    Positions list;
    if (receipt_send_rf(&list, rec) != 0) {
        text = "Fiscalization failed";
        logERR_c(0, "%s ERROR PURCHASE", kName);
        return 2;
    }
    text = "OK";
    return 0;
}
