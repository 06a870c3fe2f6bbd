// Menu operations of the transport edition's sale: the route sale and its
// tariffs, the free-fare limit, and the ticket sale. A ticket is one sale
// receipt of one tariff position that goes to the purchase queue.
#include "EncodeConvertor.h"
#include "ami.h"
#include "ar_atp.h"
#include "ar_store.h"
#include "constants.h"
#include "gost3411.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "receiptsDb.h"
#include "users.h"

#include <boost/exception/diagnostic_information.hpp>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr long kHoldUs = 80000;  // the long press of "Меню" and "Картой"
constexpr long long kTwoSecondsUs = 2000000;
constexpr long long kThreeSecondsUs = 3000000;

// The ticket being sold lives in the AmI instance rather than in locals, so saleRoute(),
// payTicket() and saleTicket() work on the same record without passing it to each other.
AmI::ATP& ticketState(const Config& config) { return AmI::instance(config.ARTICLE)->atp; }

// Ends one ticket's life. Whatever stays set here would reach the next passenger: an old phone
// changes the wording of the notice and goes into the receipt, and an old card flag sends the
// payment to the terminal. payTicket() calls this on each way out, saleRoute() when an
// administrator leaves.
void clearTicketState(AmI::ATP& atp)
{
    atp.paperTicket = false;
    atp.electronicPayment = false;
    atp.buyerPhone.clear();
    atp.ticketNumberText.clear();
    atp.tariff.clear(Position_new::ALL_FIELDS);
}

// The fiscalized purchases, newest first; Enter on one shows its QR code.
void showPurchaseResults(Menu& m)
{
    std::vector<JSON::JSON_PURCHASE_DOCUMENT_RESULT> results;
    // No receipts database and a failed read end the same way: a log line and a return to the
    // caller, which redraws its own screen.
    if (!m.receiptsDb || m.receiptsDb->readPurchaseResultsDb(results) != 0) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка выгрузки списка результатов фискализации в список!"), "saleRoute");
        return;
    }
    // One item is added per result in the same order, so a position in the menu can be turned
    // straight back into an index in results.
    std::vector<Lcd::item_selection> items;
    for (const JSON::JSON_PURCHASE_DOCUMENT_RESULT& r : results) {
        char sum[48];
        std::snprintf(sum, sizeof sum, CP866_TEXT("%.2f руб"), r.sum);
        char when[96];
        std::snprintf(when, sizeof when, "%s     %02d:%02d", Convert::getFmtPhone(r.phone).c_str(), r.date.hours,
                      r.date.minutes);
        Lcd::item_selection item(sum, 0);
        item.subscript = when;
        items.push_back(item);
    }
    unsigned chosen = 0;
    // The menu counts from 1: choice 1 is results[0], and 0 means nothing was chosen. The range
    // check also covers an empty list, where no choice can pass.
    if (m.radio_button_cursor(CP866_TEXT("Выбор чека:"), items, chosen, false) == KEY_ENTER && chosen >= 1 &&
        chosen <= results.size()) {
        m.OutQrCodeOnScreen(results[chosen - 1]);  // waits for the cancel key itself
    }
}

}  // namespace

// Picks the sale by edition. A bus edition with a route set and a cashier logged in gets the route
// sale. Otherwise only a courier edition goes on, to the ordinary sale; a bus edition without a
// route or a cashier therefore falls through to the courier test.
void Menu::saleRouteWrapper()
{
    AmI* edition = AmI::instance(config.ARTICLE);
    if (edition->aBus() && !config.CURRENT_ROUTE.empty() && Users::instance()->isCashier(user.password)) {
        // Long presses are switched on just for the route sale, which tells them from short ones
        // by KEYPAD_HOLD. saleRoute() catches what its key loop throws, so the matching deinit
        // calls below are still reached.
        if (keypad) {
            keypad->key_hold_init(KEY_MENU, kHoldUs);
            keypad->key_hold_init(KEY_CARD, kHoldUs);
        }
        // Without a goods store the list stays empty, and saleRoute() then logs the null pointer
        // and returns.
        Goods_new::DEPARTMENT_GOODS tariffs;
        if (goodsNew)
            tariffs = goodsNew->getGoodsFromDepartment(config.CURRENT_ROUTE, config.SORT_TARIF);
        saleRoute(tariffs);
        if (keypad) {
            keypad->key_hold_deinit(KEY_MENU);
            keypad->key_hold_deinit(KEY_CARD);
        }
        return;
    }
    if (!edition->aCourier())
        return;
    // The ordinary sale, opened as the menu loop opens it.
    scanToInput = 1;
    if (printer)
        printer->operation_kind = 1;
    receipt.type_set(Receipt_new::SALE);
    // sale() is called again after each result except two: 4 ends the loop normally and -1 ends it
    // with a warning.
    for (;;) {
        const int result = sale();
        if (result == 4)
            break;
        if (result == -1) {  // a screen that cannot run would be called for ever
            logWARN_c(0, "%s sale screen unavailable", "saleRouteWrapper");
            break;
        }
    }
    scanToInput = 0;
}

// The cashier's key loop. A ticket is chosen by digits, adjusted by the card, benefit and phone
// keys, then handed to payTicket(), after which the loop waits for the next one. The normal way
// out is an administrator logging in through a held menu key; an exception or a missing service
// also ends it.
void Menu::saleRoute(const Goods_new::DEPARTMENT_GOODS& tariffs)
{
    if (!goodsNew || !lcd || !keypad) {
        logERR_c(0, "%s:: Null ptr!", "saleRoute");
        return;
    }
    AmI::ATP& atp = ticketState(config);
    try {
        checkDriver();
        // Zero means that no ticket is chosen, and the payment, phone and benefit keys test for
        // that. With listed tariffs it is the 1-based tariff number; with free prices it is merely
        // set to 1 as a mark.
        uint32_t number = 0;
        Lcd::TRANSPORT_SCREEN screen = Lcd::TRANSPORT_ROUTE;
        bool redraw = true;
        // Resets the loop's three locals and nothing else; the ticket record is cleared separately
        // by clearTicketState().
        const auto newTicket = [&] {
            number = 0;
            screen = Lcd::TRANSPORT_ROUTE;
            redraw = true;
        };
        for (;;) {
            if (redraw) {
                drawSaleRouteScreen(screen);
                redraw = false;
            }
            const int key = keypad->key1_get(0);
            const bool held = keypad->keyState == KEYPAD_HOLD;
            switch (key) {
            case KEY_ENTER:
            case KEY_CASH:
                if (number == 0)
                    break;
                // Both keys take the payment, and the key decides only about paper: Cash prints a
                // ticket, Enter does not. Whether the money is cash or card depends on the flag
                // toggled by the card key.
                atp.paperTicket = key == KEY_CASH;
                payTicket();
                newTicket();
                break;
            case KEY_CARD:
                // The held key is tested first, so in terminal mode 4 a long press opens the
                // terminal's menu even with a ticket chosen. Any other press toggles card payment,
                // provided a ticket is chosen and the terminal mode is not 0.
                if (held && config.TERMINAL_MODE == 4) {
                    menuCycle(bankTerminalTree);
                    redraw = true;
                } else if (number != 0 && config.TERMINAL_MODE != 0) {
                    atp.electronicPayment = !atp.electronicPayment;
                    redraw = true;
                }
                break;
            case KEY_PLUS:
                atpReport();
                redraw = true;
                break;
            case KEY_MENU:
                if (held) {
                    bool isAdmin = false;
                    bool isUserChanged = false;
                    // A function set in peripheryCalls takes the place of the menu's own method.
                    // payTicket() picks its terminal calls the same way.
                    const bool loggedIn = peripheryCalls.authorization
                                              ? peripheryCalls.authorization(isAdmin, isUserChanged)
                                              : authorization(isAdmin, isUserChanged);
                    if (!loggedIn) {
                        screen = Lcd::TRANSPORT_ROUTE;
                    } else if (isAdmin) {
                        // The record outlives this method, so an unfinished ticket has to be
                        // dropped before leaving, or it would still be there at the next entry.
                        clearTicketState(atp);
                        return;
                    } else {
                        checkDriver();
                    }
                    redraw = true;
                } else if (number != 0) {
                    // A phone number leads straight to payment, without waiting for Enter. An
                    // empty answer keeps the ticket and returns to the sum screen, where Enter or
                    // Cash will set the paper flag anew.
                    atp.buyerPhone = getBuyerPhoneNumber();
                    atp.paperTicket = AmI::instance(config.ARTICLE)->phoneByCashKey != 0;
                    if (!atp.buyerPhone.empty()) {
                        payTicket();
                        newTicket();
                    } else {
                        screen = Lcd::TRANSPORT_SUM;
                        redraw = true;
                    }
                }
                break;
            case KEY_CANCEL:
                if (number != 0)
                    newTicket();
                break;
            case KEY_GOODS:
                // The list of purchases opens only from the route screen; while a sum is shown the
                // key merely redraws it.
                if (screen == Lcd::TRANSPORT_SUM) {
                    redraw = true;
                    break;
                }
                showPurchaseResults(*this);
                redraw = true;
                break;
            case KEY_MULTIPLY:
                if (number == 0)
                    break;
                // The outer handlers stand outside the key loop, so an exception from the benefit
                // list would end the whole route sale. Caught here, it costs only this key press.
                try {
                    Privileges::Privilege benefit{0, "", 0};
                    if (privilegePrintList(true, benefit) == KEY_ENTER) {
                        // A second benefit replaces the first: always off the full price.
                        atp.tariff.discountType = 0;
                        atp.tariff.discountSum = static_cast<uint64_t>(benefit.discount);
                        // payTicket() charges pos_sum_display, so the reduced price must be stored
                        // there. unit_price keeps the full price until payment.
                        atp.tariff.pos_sum_display = atp.tariff.getFinalPrice();
                    }
                } catch (...) {
                    logERR_c(0, "%s:: Exeption. exit", "saleRoute");
                }
                redraw = true;
                break;
            default:
                if (!keypad->isInteger(key))
                    break;
                if (!config.FREE_PRICE_SALE) {
                    const int digit = keypad->cmd_code_to_int_convert(key, false);
                    // A leading zero is ignored, since tariffs are numbered from 1 and zero
                    // already means that nothing is chosen.
                    if (digit < 0 || (number == 0 && digit == 0))
                        break;
                    // Digits build the number one by one, and each step is checked and shown at
                    // once. With 12 tariffs, key 1 selects tariff 1, then key 2 gives 1 * 10 + 2 =
                    // 12. A further 5 gives 125, which is over 12, so a notice appears and the
                    // choice starts again. The 64-bit sum keeps the multiplication from wrapping
                    // before the check.
                    const uint64_t typed = static_cast<uint64_t>(number) * 10 + static_cast<uint64_t>(digit);
                    if (typed > tariffs.size()) {
                        char quoted[32];
                        std::snprintf(quoted, sizeof quoted, "\"%llu\"", static_cast<unsigned long long>(typed));
                        lcd->lcd_draw_info_mess({CP866_TEXT("Тарифа"), CP866_TEXT("под номером ") + std::string(quoted),
                                                 CP866_TEXT("нет")},
                                                NOTIFICATION_WARNING, "");
                        wait(KEY_ENTER, KEY_CANCEL, kTwoSecondsUs);
                        newTicket();
                        break;
                    }
                    number = static_cast<uint32_t>(typed);
                    // The whole position is replaced at each digit, so a benefit applied before
                    // another digit is typed is lost with the old tariff.
                    atp.tariff = getTariff(tariffs, number);
                    screen = Lcd::TRANSPORT_SUM;
                    redraw = true;
                    break;
                }
                const int digit = keypad->cmd_code_to_int_convert(key, false);
                if (digit < 0)
                    break;
                calculatorStartValue = true;
                isAddFromDbToSalesList = 1;
                // The key that opened the calculator also supplies its first value: key 5 gives
                // 500 kopecks, which is 5 roubles.
                int64_t fare = static_cast<int64_t>(digit) * 100;  // the calculator holds kopecks
                // The limit is tested only after Enter, so a cancelled entry brings up no notice
                // about the maximum. Both a cancelled and an excessive fare fall back to the route
                // screen.
                if (calculator(config.CURRENT_ROUTE, fare, true) == KEY_ENTER &&
                    !isFreePriceSaleMaxSumOver(static_cast<uint64_t>(fare))) {
                    logINFO_c(0, "call createFreePriceTariff");
                    createFreePriceTariff(atp.tariff, static_cast<uint64_t>(fare));
                    number = 1;
                    screen = Lcd::TRANSPORT_SUM;
                } else {
                    newTicket();
                }
                calculatorStartValue = false;
                isAddFromDbToSalesList = 0;
                redraw = true;
                break;
            }
        }
    } catch (const ActiveRecord::ActiveRecordException& e) {
        // These handlers lie outside the loop: an exception that gets this far is logged and ends
        // the route sale, and control returns to the caller.
        AR::logException("saleRoute", e);
    } catch (const boost::exception& e) {
        logERR_c(0, "%s Ops!\t%s", "saleRoute", boost::diagnostic_information(e).c_str());
    } catch (...) {
        // The ticket-counter file stays: removing it would restart the
        // ticket numbers and lose the shift's totals.
        logERR_c(0, "%s:: undefined exeption!", "saleRoute");
    }
}

void Menu::drawSaleRouteScreen(Lcd::TRANSPORT_SCREEN screen)
{
    lcd->lcd_clear();
    switch (screen) {
    case Lcd::TRANSPORT_ROUTE: lcd->drawBusRouteScreen(config.CURRENT_ROUTE, config.FREE_PRICE_SALE); break;
    case Lcd::TRANSPORT_SUM: lcd->lcd_draw_route_sum_screen(); break;
    default:
        // The display has already been cleared, so an unknown screen type leaves it blank with
        // only a log line to explain it.
        logERR_c(0, CP866_TEXT("%s:: Неизвестный тип экрана! step = %u"), "drawSaleRouteScreen",
                 static_cast<unsigned>(screen));
        break;
    }
}

// Turns a typed number into a position ready for sale: number 3 is the element at index 2. A
// number outside the list, zero included, gives a default position and a log line instead of an
// exception from at().
Position_new Menu::getTariff(const Goods_new::DEPARTMENT_GOODS& tariffs, uint32_t number)
{
    Position_new tariff;
    const uint32_t index = number - 1;  // 0 wraps to the largest index
    if (index >= tariffs.size()) {
        logERR_c(0, "%s Stack overflow!!! index : %u", "getTariff", index);
        return tariff;
    }
    tariff = tariffs.at(index);
    // The sums start equal to the list price, so a ticket without a benefit already has the right
    // pos_sum_display when payTicket() reads it.
    tariff.pos_cost = tariff.unit_price;
    tariff.total_pos_sum = tariff.unit_price;
    tariff.pos_sum_display = tariff.unit_price;
    tariff.goods_type = 4;  // a service
    return tariff;
}

// Builds a position for a fare typed by the cashier, in kopecks. There is no goods record behind
// it, so the name is made from the sum, while the tax and the department come from the
// configuration. Clearing first removes what the previous ticket left, such as its discount.
void Menu::createFreePriceTariff(Position_new& tariff, uint64_t sum)
{
    logINFO_c(0, "%s", "createFreePriceTariff");
    tariff.clear(Position_new::ALL_FIELDS);
    tariff.goods_name = CP866_TEXT("Тариф ") + Convert::sumToString(static_cast<int64_t>(sum)) + CP866_TEXT(" руб.");
    tariff.goods_type = 4;
    tariff.unit_price = sum;
    tariff.pos_cost = sum;
    tariff.total_pos_sum = sum;
    tariff.pos_sum_display = sum;
    // Only the low eight bits of the setting are kept: 258 would become 2.
    tariff.tax_number = static_cast<uint8_t>(config.NDS_FREE_PRICE & 0xFF);
    tariff.dep_name = config.CURRENT_ROUTE;
}

// Shows the notice itself, so a caller that gets true only has to drop the fare. A fare equal to
// the limit passes. With a limit of 10000 kopecks, a fare of 12550 is refused as 2550 over. The
// early return also ensures that the unsigned subtraction below cannot wrap.
bool Menu::isFreePriceSaleMaxSumOver(uint64_t sum)
{
    const uint64_t limit = config.FREE_PRICE_SALE_MAX_SUM;
    if (sum <= limit)
        return false;
    lcd->lcd_draw_info_mess({CP866_TEXT("Макс. сумма"), CP866_TEXT("тарифа"), CP866_TEXT("превышена на"),
                             Convert::sumToString(static_cast<int64_t>(sum - limit)) + CP866_TEXT(" руб.")},
                            NOTIFICATION_WARNING, "");
    wait(KEY_ENTER, KEY_CANCEL, kThreeSecondsUs);
    return true;
}

void Menu::setFreePriceSaleMaxSum()
{
    static const char* const kName = "setFreePriceSaleMaxSum";
    lcd->updateStatusBar(CP866_TEXT("Макс. стоимость"));
    // The edit starts from the value just read into editConfig; if the read fails, the screen is
    // not opened and the status bar is emptied again.
    if (!readSetting(::FREE_PRICE_SALE_MAX_SUM, kName, "%s read FREE_PRICE_SALE_MAX_SUM fail!")) {
        lcd->updateStatusBar("");
        return;
    }
    GET_SCREEN_CFG entry;
    entry.caption = std::string(CP866_TEXT("Макс. стоимость")) +
                    (AmI::instance(config.ARTICLE)->aBus() ? CP866_TEXT(" билета, руб.:") : CP866_TEXT(" руб.:"));
    entry.precision = 2;
    entry.maxInteger = 9999;
    entry.maxFraction = 99;
    // The setting is held in kopecks and edited in roubles: 150050 is shown as 1500.50. The two
    // maxima above cap the entry at 9999.99.
    entry.value = static_cast<double>(editConfig.FREE_PRICE_SALE_MAX_SUM) / 100.0;
    const uint64_t was = editConfig.FREE_PRICE_SALE_MAX_SUM;
    for (;;) {
        const uint64_t limit = Convert::doubleToUint64ArithmeticRound(get_value(&entry));
        if (entry.key == KEY_CANCEL)
            break;
        // Zero is not accepted, as it would make isFreePriceSaleMaxSumOver() refuse every fare
        // above nothing. The loop then opens the entry again with the value just typed.
        if (entry.key == KEY_ENTER && limit != 0) {
            editConfig.FREE_PRICE_SALE_MAX_SUM = limit;
            // If storing fails, the old limit is put back, so that editConfig does not show a
            // value that was not saved.
            if (!storeSetting(::FREE_PRICE_SALE_MAX_SUM, kName))
                editConfig.FREE_PRICE_SALE_MAX_SUM = was;
            break;
        }
        entry.value = static_cast<double>(limit) / 100.0;
    }
    lcd->updateStatusBar("");
}

// Completes the chosen ticket in a fixed order: settle the price, take the card payment, print,
// record, then clear. Payment comes before printing and recording, so a refused card leaves no
// paper, no queued receipt and no used ticket number.
void Menu::payTicket()
{
    AmI::ATP& atp = ticketState(config);
    const std::vector<std::string> done =
        atp.buyerPhone.empty()
            ? std::vector<std::string>{CP866_TEXT("Оплата"), CP866_TEXT("отправлена")}
            : std::vector<std::string>{CP866_TEXT("Оплата успешно"), CP866_TEXT("совершена. Чек"),
                                       CP866_TEXT("будет отправлен"), CP866_TEXT("на номер.")};
    Position_new& tariff = atp.tariff;
    // The displayed sum becomes the real price. If a benefit brought a 5000 kopeck tariff down to
    // 4000, the terminal, the receipt and the shift total all work with 4000.
    tariff.unit_price = tariff.pos_sum_display;
    tariff.pos_cost = tariff.pos_sum_display;
    tariff.total_pos_sum = tariff.pos_sum_display;

    if (atp.electronicPayment) {
        bool paid = false;
        switch (config.TERMINAL_MODE) {
        case 2:
        case 3:
            paid = (peripheryCalls.payByPax ? peripheryCalls.payByPax(1, tariff.pos_cost)
                                            : payByPax(1, tariff.pos_cost)) != 0;
            break;
        case 4: {
            Brisel::TermFuncData request(Brisel::PURCHASE);  // roubles by default
            request.setAmount(tariff.pos_cost);
            const Brisel::Response answer =
                peripheryCalls.briselWrapper ? peripheryCalls.briselWrapper(request) : briselWrapper(request);
            // Two answer codes, 0 and 2, count as paid; with any other the ticket is dropped.
            paid = answer.code == 0 || answer.code == 2;
            break;
        }
        default:
            // With other terminal modes no amount is sent from here: the payment counts as made
            // when extTermMsg() returns Enter.
            logERR_c(0, "%s unknown pinpad type!", "payTicket");
            paid = (peripheryCalls.extTermMsg ? peripheryCalls.extTermMsg() : extTermMsg()) == KEY_ENTER;
            break;
        }
        if (!paid) {
            clearTicketState(atp);
            return;
        }
    }

    // A missing printer is treated as a failed print. Printing is tried only when paper was asked
    // for.
    if (atp.paperTicket && !(printer && printer->printTicket(config, user))) {
        logERR_c(0, "%s Print ticket FAILED!", "payTicket");
        lcd->lcd_draw_info_mess({CP866_TEXT("Ошибка"), CP866_TEXT("печати"), CP866_TEXT("билета")},
                                NOTIFICATION_WARNING, "");
        wait(KEY_ENTER, KEY_CANCEL, kTwoSecondsUs);
        // After a failed print a cash ticket is abandoned before saleTicket(), so nothing is
        // queued or counted. A card ticket goes on without its number text.
        if (!atp.electronicPayment) {
            clearTicketState(atp);
            return;
        }
        // The money went through the terminal: the ticket is still recorded.
        atp.ticketNumberText.clear();
    }

    if (saleTicket()) {
        lcd->lcd_draw_info_mess(done, NOTIFICATION_OK, "");
    } else {
        lcd->lcd_draw_info_mess({CP866_TEXT("Ошибка"), CP866_TEXT("выполнения"), CP866_TEXT("операции")},
                                NOTIFICATION_WARNING, "");
    }
    wait(KEY_ENTER, KEY_CANCEL, kTwoSecondsUs);
    clearTicketState(atp);
}

// Turns the shared ticket into a receipt with one line and one payment and offers it to the
// purchase queue. The result tells whether the queue took it; database and standard exceptions are
// logged here and do not reach payTicket().
bool Menu::saleTicket()
{
    logINFO_c(0, "%s", "saleTicket");
    AmI::ATP& atp = ticketState(config);
    bool queued = false;
    try {
        AR::ATPbase* counters = AR::ATPbase::instance();
        Receipt_new ticket;
        if (taxes)
            ticket.setTaxes(taxes);
        const int64_t number = counters->get<int64_t>(AR::ATPbase::TICKET_NUMBER);
        // The counter is 64 bits wide and the receipt field 32, so only the low half is kept:
        // 4294967297 would give 1.
        ticket.RECEIPT_NUM = static_cast<int32_t>(static_cast<uint32_t>(number));
        ticket.TICKET_NUMBER = atp.ticketNumberText;
        ticket.cashier.CASHIER_NAME = user.name;
        ticket.cashier.CASHIER_INN = user.inn;
        ticket.cashier.CASHIER_TAB_NUMBER = user.tabNumber;
        // The user store keeps this digest of the password; never logged.
        ticket.cashier.CASHIER_PASSWORD = Hash::GOST3411::hash(Hash::GOST3411::CRYPTOPRO, user.password);
        ticket.CUR_TAX_SYSTEM = 1;
        ticket.KKT_PLANT_NUM = config.KKT_PLANT_NUM;
        ticket.TYPE = Receipt_new::SALE;
        ticket.IS_PAID_CARD = atp.electronicPayment;
        ticket.IS_PAID_CASH = !atp.electronicPayment;
        const enum Receipt_new::PAYMENT_TYPE kind =
            atp.electronicPayment ? Receipt_new::PAYMENT_CASHLESS : Receipt_new::PAYMENT_CASH;
        ticket.PAYMENT_TYPE = static_cast<uint8_t>(kind);
        ticket.TEL_NUMBER = atp.buyerPhone;
        // Works on a copy, so the line number and quantity set for the receipt do not touch the
        // shared ticket.
        Position_new line = atp.tariff;
        line.pos_num = 1;
        line.quantity = 1;
        ticket.add_position(&line);
        ticket.calc(1);
        // The single payment covers the receipt's total, so it has to be added after calc().
        ticket.payments.push_back({kind, ticket.TOTAL_SUM_RECEIPT});
        // Without a converter the system clock supplies the time, and the zone is recorded as 0.
        const time_t now = convert ? convert->cur_unixtime_get() : std::time(nullptr);
        Convert::dateTimeToDDate(now, &ticket.YEAR, &ticket.MONTH, &ticket.DAY, &ticket.HOURS, &ticket.MINUTES,
                                 &ticket.SECONDS);
        ticket.TIMEZONE = convert ? convert->getTimeZone() : 0;

        // The printed number is never given twice, whatever the queue does.
        counters->set<int64_t>(AR::ATPbase::TICKET_NUMBER, number + 1);
        // The counter has already moved on: if ticket 41 is refused, the next one is still 42, and
        // the numbering has a gap rather than a repeat.
        queued = addPurchaseInQueue(ticket);
        if (queued) {
            // Only what the queue took counts in the shift report.
            counters->set<int64_t>(AR::ATPbase::TICKETS_AMOUNT,
                                   counters->get<int64_t>(AR::ATPbase::TICKETS_AMOUNT) + 1);
            // Adds the price actually charged, after any benefit. With 10 tickets and 50000
            // kopecks so far, a 4000 kopeck ticket makes it 11 and 54000.
            counters->set<int64_t>(AR::ATPbase::TICKETS_SUM, counters->get<int64_t>(AR::ATPbase::TICKETS_SUM) +
                                                                  static_cast<int64_t>(line.pos_cost));
        }
    } catch (const ActiveRecord::ActiveRecordException& e) {
        AR::logException("saleTicket", e);
    } catch (const std::exception& e) {
        logERR_c(0, "%s Ops!\t%s", "saleTicket", e.what());
    }
    logWARN_c(0, "%s %s", "saleTicket", queued ? "success" : "failed!");
    return queued;
}
