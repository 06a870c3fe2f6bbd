// The shift, document, expense and refund items of the main menu: guards on
// the state of the fiscal storage and the shift, then the operation of the
// registration, report or sale flow that does the work. Menu thread only.
#include "EncodeConvertor.h"
#include "ami.h"
#include "bios.h"
#include "constants.h"
#include "crpt_packet.h"
#include "flashMounter.h"
#include "goods.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "platform/system.h"
#include "sqlWrapper.h"

namespace {

// The CRPT packet is saved straight into this directory, while the binary fiscal documents go into
// the folder below it. The two strings are joined by plain concatenation, so both closing slashes
// count: together they give "/Varno/Fiscal_Docs_Bin/".
const char* const kProgramDir = "/Varno/";
const char* const kDocsBinFolder = "Fiscal_Docs_Bin/";

// A missing goods object or position holder is answered like an empty list, so callers may ask
// before any sale was started.
bool positionsInProgress(const Menu& m)
{
    return m.goods && m.goods->positions && !m.goods->positions->positions.empty();
}

}  // namespace

// ---- shift items ----

void Menu::delayedReregistrationCheck(bool& goOn)
{
    // Set first, so that the common case of nothing being due lets the shift open. It turns false
    // only when a re-registration failed and the cashier then declined to go on.
    goOn = true;
    JSON::JSON_REGISTRATION task;
    int64_t regTime = 0;
    // The order matters: regTime is still 0 until the record has been read, so the time test may
    // run only after a successful read.
    if (!sqlWrapper->getLastDelayedRegistration(task, regTime) || !isTimeToDelayReg(regTime))
        return;
    message(CP866_TEXT("Автоматическая"), CP866_TEXT("перерегистрация"), CP866_TEXT("Не выключайте"),
            CP866_TEXT("кассу!"));
    // Only 1 counts as success; any other result is recorded as a failure. Both outcomes are
    // stored under the regTime of the record that was read.
    if (delayedRegistration() == 1) {
        sqlWrapper->updateDelayRegStatus(regTime, sqlWrapper::DELAY_REG_SUCCESS);
        lcd->lcd_draw_info_mess({CP866_TEXT("Касса успешно"), CP866_TEXT("перерегистрир-на")}, NOTIFICATION_OK, "");
        wait(KEY_ENTER, KEY_CANCEL, 5000000);
        return;
    }
    // The failure is stored before the question is put, so it stays on record whichever key the
    // cashier presses.
    sqlWrapper->updateDelayRegStatus(regTime, sqlWrapper::DELAY_REG_FAILED);
    goOn = confirmedMessage(CP866_TEXT("Перерегистрация"), CP866_TEXT("не удалась."),
                            CP866_TEXT("Обратитесь к тех.специалисту"), CP866_TEXT("открыть смену?")) == KEY_ENTER;
}

// Not fiscal after the pre-check: the storage is closed or was never
// registered; either way the message waits for a key.
void Menu::notFiscalMessage()
{
    // Both callers have already made sure that bios and its core exist, so neither is tested here.
    const std::shared_ptr<BIOS::RUS> rus = bios->rus();
    if (rus->isPostFiscalMode_get())
        confirmedMessage(CP866_TEXT("ФН"), CP866_TEXT("закрыт"), " ", " ");
    else
        confirmedMessage(CP866_TEXT("Не фискальный"), CP866_TEXT("режим"), " ", " ");
}

// In fiscal mode the way to the sale passes the storage pre-check, the OFD delay and a delayed
// re-registration that may be due. Outside fiscal mode these are skipped and control goes directly
// to the shift action. Each refusal returns before the scanner flag or the receipt type is
// touched.
void Menu::shiftOpenItem()
{
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!rus) {
        logERR_c(0, "%s Null ptr!", __func__);
        return;
    }
    lcd->lcd_set_loader_strings_default();
    if (rus->isFiscalMode_get()) {
        fsPreCheck();
        // The flag is read again because the outer test saw its value from before the pre-check.
        // The post-fiscal flag refuses the opening even while the fiscal one is still set.
        if (!rus->isFiscalMode_get() || rus->isPostFiscalMode_get()) {
            notFiscalMessage();
            return;
        }
        const OfdDelay delay = ofdDelayWarning();
        if (delay == OfdDelay::ended)
            return;
        // Only a silent delay check leads to the re-registration. A result that is neither ended
        // nor silent skips it and goes on to the opening.
        if (delay == OfdDelay::silent) {
            bool goOn = true;
            delayedReregistrationCheck(goOn);
            if (!goOn)
                return;
        }
    }
    if (item_action_shift() == -1)
        return;
    // A true result ends the item here, without entering the sale.
    if (action_open_shift()) {
        logDBG_c(0, "%s", "REOPEN SHIFT");
        return;
    }
    // Raised for the length of the sale and lowered after it. A return added between the two
    // assignments would leave the flag set.
    scanToInput = 1;
    if (printer)
        printer->operation_kind = Receipt_new::SALE;
    // The printer and the receipt each hold the kind of operation, and the two must agree. The
    // printer may be absent; the receipt is set regardless.
    receipt.type_set(Receipt_new::SALE);
    // Result 4 sends the menu back to its root; after any other result the current node stays as
    // it is.
    if (sale() == 4)
        mainTree.current = mainTree.root;
    scanToInput = 0;
}

void Menu::shiftCloseItem()
{
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!rus) {
        logERR_c(0, "%s Null ptr!", __func__);
        return;
    }
    // A flag is used instead of a return, so that a closing refused by the mode check still
    // reaches the receipt cleaning at the end.
    bool close = true;
    // Below the fiscal stage there is no storage state to respect, so the closing starts without
    // the pre-check.
    if (!belowFiscalStage()) {
        fsPreCheck();
        if (!rus->isFiscalMode_get() || rus->isPostFiscalMode_get()) {
            notFiscalMessage();
            close = false;
        }
    }
    if (close) {
        if (item_action_shift() == -1)
            return;
        action_close_shift();
    }
    // Also after a refused closing: the receipt is not to outlive the shift.
    clean_receipt();
}

void Menu::shiftItems(Lcd::MENU_ID id)
{
    switch (static_cast<int>(id)) {
    case 3: shiftOpenItem(); break;
    case 4: shiftCloseItem(); break;
    case 5: xReport(); break;
    case 6: res_insert(::RESERVE); break;
    case 7: res_insert(::INSERTION); break;
    case 9: printFiscalDocFromDB(true); break;
    case 10: printFiscalDocFromDB(false); break;
    default: break;
    }
}

// ---- document items ----

void Menu::stateReportItem()
{
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    if (!rus) {
        logERR_c(0, "%s Null ptr!", __func__);
        return;
    }
    fsPreCheck();
    if (shiftTooOld())
        return;
    if (rus->isPostFiscalMode_get()) {
        confirmedMessage(CP866_TEXT("ФН"), CP866_TEXT("закрыт"), " ", " ");
        return;
    }
    // Only an ended delay stops the report; the other results let it go on.
    if (ofdDelayWarning() == OfdDelay::ended)
        return;
    loader(true);
    rus->getFSshiftParam();
    const bool printed = rus->calcStateReport(std::string(user.name));
    loader(false);
    if (!printed) {
        confirmedMessage(CP866_TEXT("Ошибка"), CP866_TEXT("выполнения"), CP866_TEXT("операции"), " ");
        return;
    }
    // The core has finished its calculation by now, so a register without a printer just ends
    // here.
    if (!printer)
        return;
    // A reference, so the assignments land in the printer's own state. They run only after a
    // successful calculation; a failed one leaves the previous figures in place.
    Printer::FsState& s = printer->fs_state;
    s.first_unsent_number = rus->ofdFirstUnsentNumber;
    s.first_unsent_date = rus->ofdFirstUnsentDate;
    s.fs_number = rus->fs_number_get();
    s.last_fd_number = rus->fd_number_get();
    s.last_fiscal_sign = rus->fpd_number_get();
    s.unsent_count = rus->getUndelegatedDocsCnt();
    // The field has 16 bits: 65535 still fits, while 65536 would be stored as 0.
    s.shift_number = static_cast<uint16_t>(rus->shift_num_get());
}

// A stick that is there and writable; otherwise the cashier is told and the
// item ends. `noStick` is the item's own wording.
bool Menu::stickReady(const std::vector<std::string>& noStick, bool loaderOn)
{
    // The caller must pass at least four strings in noStick, as indexes 0 to 3 are read without a
    // size check. With loaderOn the loader is taken down before a refusal is drawn, but on success
    // it is left running and the caller has to stop it.
    FlashMounter& stick = stickInUse();
    if (!stick.isMounted()) {
        if (loaderOn)
            loader(false);
        confirmedMessage(noStick[0], noStick[1], noStick[2], noStick[3]);
        return false;
    }
    if (!stick.getModeWrite()) {
        if (loaderOn)
            loader(false);
        lcd->lcd_draw_mess(CP866_TEXT("Формат"), CP866_TEXT("накопителя не"), CP866_TEXT("поддерживается"), " ", 0);
        wait(KEY_ENTER, KEY_CANCEL, 0);
        return false;
    }
    return true;
}

// The stick is checked before the choice of documents, so the cashier does not choose something
// that has nowhere to go.
void Menu::docsToStickItem()
{
    fsPreCheck();
    if (!stickReady({CP866_TEXT("Чтобы записать"), CP866_TEXT("информацию,"), CP866_TEXT("нужно вставить"),
                     CP866_TEXT("флеш накопитель")},
                    false))
        return;
    // The result serves only as a gate: zero or less ends the item, and a positive value is not
    // passed on to the saving.
    const int saved = fiscal_docs_bin_save_mode();
    if (saved <= 0)
        return;
    fiscal_docs_bin_in_flash_save(std::string(kProgramDir) + kDocsBinFolder);
}

void Menu::crptToStickItem()
{
    lcd->lcdSetLoaderStrings({CP866_TEXT("Идёт"), CP866_TEXT("подготовка"), CP866_TEXT("к записи")},
                             NOTIFICATION_LOADING);
    loader(true);
    fsPreCheck();
    // The first letter of the first line is the Latin H, as the register has it.
    if (!stickReady({CP866_TEXT("Hужно"), CP866_TEXT("вставить"), CP866_TEXT("флеш"), CP866_TEXT("накопитель")},
                    true))
        return;
    // stickReady stops the loader only when it refuses, so the successful way has to do it here.
    loader(false);
    // A failure while building or saving empties crptPacket, so that no partial packet is left
    // behind for the next attempt.
    if (!createCRPTPacket()) {
        logERR_c(0, "%s", "ERROR! FAIL WHILE CREATING CRPT PACKET!");
        crptPacket.clear();
        return;
    }
    if (!saveCRPTPacket(kProgramDir)) {
        logERR_c(0, "%s", "ERROR! FAIL WHILE SAVEING CRPT PACKET!");
        crptPacket.clear();
        return;
    }
    logINFO_c(0, "%s", "\nCRPT to flash upload OK!\n");
}

void Menu::correctionItem()
{
    // Below the fiscal stage the correction opens at once, without the shift and receipt guards
    // that follow.
    if (belowFiscalStage()) {
        receipt_correction_mode();
        return;
    }
    fsPreCheck();
    if (shiftTooOld())
        return;
    const std::shared_ptr<BIOS::RUS> rus = bios ? bios->rus() : nullptr;
    // A missing core counts as a closed shift, so the correction is refused rather than started
    // without it.
    const bool shiftOpen = rus && rus->isShiftOpen_get();
    if (!shiftOpen)
        message(CP866_TEXT("Смена"), CP866_TEXT("закрыта"), " ", " ");
    const bool inProgress = positionsInProgress(*this);
    // Both obstacles are reported when both exist: a closed shift with two positions entered draws
    // two messages, followed by the single wait at the end.
    if (inProgress)
        message(CP866_TEXT("Открыт"), CP866_TEXT("чек"), CP866_TEXT("продажи"), " ");
    if (shiftOpen && !inProgress) {
        receipt_correction_mode();
        return;
    }
    wait(KEY_ENTER, KEY_CANCEL, 0);
}

void Menu::documentItems(Lcd::MENU_ID id)
{
    switch (static_cast<int>(id)) {
    case 17: stateReportItem(); break;
    case 19:
        fsPreCheck();
        fs_one_doc_unload_mode();
        break;
    case 20:
        // Whatever the FN-OK flag says: every document is read from it.
        valid_fn_test();
        fs_all_doc_unload_mode();
        break;
    case 21: docsToStickItem(); break;
    case 22: crptToStickItem(); break;
    case 25:
        logDBG_c(0, "%s", "DOCS_ID_DOC_FISCAL_RESULT_ALL");
        fsPreCheck();
        fiscal_result_all_mode();
        break;
    case 26: correctionItem(); break;
    default: break;
    }
}

// ---- expense and refund items ----

void Menu::expenseRefundItems(Lcd::MENU_ID id)
{
    const int item = static_cast<int>(id);
    Receipt_new::REC_TYPE kind;
    switch (item) {
    case 28:
        logDBG_c(0, "%s", "CONSUMPTION_ID");
        kind = Receipt_new::PURHASE;
        break;
    case 30:
        logDBG_c(0, "%s", "REVERT_ID_REV_COM");
        kind = Receipt_new::RETURN;
        break;
    case 31:
        logDBG_c(0, "%s", "REVERT_ID_REV_CON");
        kind = Receipt_new::RETURN_PURHASE;
        break;
    // Leaving here for any other id guarantees that kind has a value in everything below.
    default: return;
    }
    // The courier exemption covers item 30 alone, and the edition is not even asked for the
    // others. Items 28 and 31 therefore go through the pre-check whenever the register is at the
    // fiscal stage.
    const bool courier = item == 30 && AmI::instance("")->aCourier();
    if (!courier && !belowFiscalStage()) {
        fsPreCheck();
        if (shiftTooOld())
            return;
    }
    // Only item 30 is refused over entered positions; 28 and 31 go on.
    if (item == 30 && positionsInProgress(*this)) {
        lcd->lcd_draw_info_mess({CP866_TEXT("Открыт"), CP866_TEXT("чек"), CP866_TEXT("продажи")},
                                NOTIFICATION_WARNING, "");
        wait(KEY_ENTER, KEY_CANCEL, 0);
        return;
    }
    scanToInput = 1;
    if (printer)
        printer->operation_kind = kind;
    receipt.type_set(kind);
    // The expense runs through the sale flow and both refunds share revert(), which is why the
    // kind has to be set in the receipt and the printer beforehand.
    if (item == 28)
        sale();
    else
        revert();
    scanToInput = 0;
}
