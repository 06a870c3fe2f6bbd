// Weighed positions, the tare settings and choices, the setting that lets
// the cashier type a weight, and the choice of a goods size. Menu thread
// only; errors of the tare table are logged here and never leave.
#include "EncodeConvertor.h"
#include "constants.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "scales.h"
#include "sqlWrapper.h"

// Prices weighed positions, keeps the tare settings, toggles typed weights and offers goods sizes.
// SetPosWeight refuses goods not sold by weight and a weight of 0 before changing anything, then
// gives the list line and the receipt position the same weight and sum. The setting methods read
// their field into config before using it and write only that field back. chooseTare reports
// cancel or failure by a default record, which chooseDefaultTare recognises by id 0.
// cutToCharacters shortens names for titles.
bool Menu::SetPosWeight(Position_new& pos, Positions::Position& line, const uint64_t& weight)
{
    logDBG_c(0, "%s:: WEIGHT = %lld", "SetPosWeight", static_cast<long long>(weight));
    if (!GoodsData::isGoodsWeight(static_cast<uint32_t>(line.goods.goods_type))) {
        logERR_c(0, CP866_TEXT("%s:: Невесовой товар, Выход!"), "SetPosWeight");
        return false;
    }
    if (weight == 0) {
        logERR_c(0, CP866_TEXT("%s:: Неверная величина веса товара, Выход!"), "SetPosWeight");
        return false;
    }
    // Kopecks per kilogram times grams, rounded half up to a kopeck.
    const uint64_t unitPrice = line.price;
    // Adding 500 before the whole-number division does the rounding: 1234 g at 9999 kopecks gives
    // 12338766, plus 500 is 12339266, and the sum is 12339.
    const uint64_t sum = (unitPrice * weight + 500) / 1000;
    logDBG_c(0, "%s:: unit_price = %lld", "SetPosWeight", static_cast<long long>(unitPrice));
    logDBG_c(0, "%s:: totalSum   = %lld", "SetPosWeight", static_cast<long long>(sum));
    weighedQuantity(line) = weight;
    line.total_sum_pos = sum;
    pos.quantity = weight;
    pos.pos_cost = unitPrice;
    pos.total_pos_sum = sum;
    return true;
}

namespace {

void logTareError(const char* name, const ActiveRecord::ActiveRecordException& e)
{
    logERR_c(0, "ATPbase::%s exception:\t%s %ld %s", name, e.what(), e.line(), e.file().c_str());
}

}  // namespace

// Returns true only if the tare was read from the table, which takes scale kind 2, tare use
// switched on and an id other than 0. When it returns false, tare is a default record, so nothing
// of the caller's earlier tare remains.
bool Menu::setScaleTare(AR::ScaleTareBase::Tare& tare, uint64_t id)
{
    tare = AR::ScaleTareBase::Tare();
    if (sqlWrapper)
        sqlWrapper->updateOptimized(1, ::IS_TARE_USE, &config);
    if (scales.scaleKind != 2 || !config.IS_TARE_USE || id == 0)
        return false;
    try {
        tare = AR::ScaleTareBase::instance()->select(id);
        return true;
    } catch (const ActiveRecord::ActiveRecordException& e) {
        logTareError("setScaleTare", e);
    }
    tare = AR::ScaleTareBase::Tare();
    return false;
}

// cursor is the line to start on, counted from 1; 0 asks for the default tare's line instead.
// Cancel, a cursor outside the list and a failed table read give the default record.
AR::ScaleTareBase::Tare Menu::chooseTare(unsigned cursor)
{
    const AR::ScaleTareBase::Tare none;
    try {
        std::vector<AR::ScaleTareBase::Tare> tares;
        AR::ScaleTareBase::instance()->selectAll(tares);
        if (sqlWrapper)
            sqlWrapper->updateOptimized(1, ::TARE_DEFAULT, &config);
        std::vector<Lcd::item_selection> items;
        for (size_t i = 0; i < tares.size(); ++i) {
            items.emplace_back(std::to_string(i + 1) + "." + tares[i].name, 0);
            // The first match moves the cursor off 0, so a later entry cannot replace it, nor can
            // a start line given by the caller be overridden.
            if (cursor == 0 && tares[i].id == config.TARE_DEFAULT)
                cursor = static_cast<unsigned>(i + 1);
        }
        if (radio_button_cursor(CP866_TEXT("Мои тары"), items, cursor, false) != KEY_ENTER || cursor < 1 ||
            cursor > tares.size())
            return none;
        return tares[cursor - 1];
    } catch (const ActiveRecord::ActiveRecordException& e) {
        logTareError("chooseTare", e);
    } catch (const std::exception&) {
        logERR_c(0, "%s Ops!", "chooseTare");
    }
    return none;
}

void Menu::chooseDefaultTare()
{
    const AR::ScaleTareBase::Tare tare = chooseTare(0);
    // Id 0 means nothing was chosen, so the stored default stays.
    if (tare.id == 0 || !sqlWrapper)
        return;
    config.TARE_DEFAULT = tare.id;
    sqlWrapper->updateOptimized(0, ::TARE_DEFAULT, &config);
}

void Menu::useTareSwitch()
{
    if (!sqlWrapper) {
        logERR_c(0, "%s Null ptr!", "useTareSwitch");
        return;
    }
    sqlWrapper->updateOptimized(1, ::IS_TARE_USE, &config);
    std::vector<Lcd::item_selection> items = {Lcd::item_selection(CP866_TEXT("1.Включить"), 0),
                                              Lcd::item_selection(CP866_TEXT("2.Выключить"), 0)};
    // The cursor starts on the entry that changes the setting.
    unsigned chosen = config.IS_TARE_USE ? 2 : 1;
    if (radio_button_cursor(CP866_TEXT("Использовать тару"), items, chosen, false) != KEY_ENTER)
        return;
    config.IS_TARE_USE = chosen == 1;
    sqlWrapper->updateOptimized(0, ::IS_TARE_USE, &config);
}

void Menu::chooseEnterWeight()
{
    if (!sqlWrapper) {
        logERR_c(0, "%s Null ptr!", "chooseEnterWeight");
        return;
    }
    // The stored value is read first so that the inversion starts from what is saved and not from
    // an older copy in config.
    sqlWrapper->updateOptimized(1, ::ENTER_WEIGHT, &config);
    config.ENTER_WEIGHT = !config.ENTER_WEIGHT;
    sqlWrapper->updateOptimized(0, ::ENTER_WEIGHT, &config);
    lcd->lcd_draw_info_mess({CP866_TEXT("Настройка"), CP866_TEXT("сохранена")}, NOTIFICATION_OK, "");
    wait(KEY_ENTER, KEY_CANCEL, 3000000);
}

// Returns the first member of the chosen pair, 0 on cancel and -1 for an empty list. Ids in sizes
// should therefore be neither 0 nor -1, or the caller could not tell them from these outcomes.
int Menu::chooseGoodsSize(std::string name, std::vector<std::pair<int, std::string>>& sizes)
{
    if (sizes.empty()) {
        logERR_c(0, CP866_TEXT("%s: vector<pair<int,string>> не содержит ни одного элемента!"), __PRETTY_FUNCTION__);
        return -1;
    }
    std::vector<Lcd::item_selection> items;
    for (size_t i = 0; i < sizes.size(); ++i)
        items.emplace_back(std::to_string(i + 1) + "." + sizes[i].second, 0);
    const std::string title = CP866_TEXT("Выберите размер ") + cutToCharacters(name, 32);
    unsigned chosen = 1;
    if (radio_button_cursor(title, items, chosen, false) != KEY_ENTER || chosen < 1 || chosen > sizes.size()) {
        logERR_c(0, "%s: KEY_CANCEL !", __PRETTY_FUNCTION__);
        return 0;
    }
    const int id = sizes[chosen - 1].first;
    logINFO_c(0, "%s: SELECTED ID = %d", __PRETTY_FUNCTION__, id);
    return id;
}

// Returns the longest beginning of text that has at most count characters and at most maxBytes
// bytes. A first pass decides whether the whole text is well-formed; a single bad sequence makes
// each byte count as one character. The second pass then measures the cut.
std::string Menu::cutToCharacters(const std::string& text, size_t count, size_t maxBytes)
{
    // Texts are CP866, one byte a character; a UTF-8 text keeps its
    // sequences whole.
    auto utf8Length = [&](size_t at) -> size_t {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const size_t n = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        // A continuation byte in first place, or a sequence running past the end of the text,
        // gives 0, meaning not UTF-8.
        if (n == 0 || at + n > text.size())
            return 0;
        // Each following byte must have the top bits 10: 0x9F masked with 0xC0 gives 0x80 and
        // passes, 0x41 gives 0x40 and fails.
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80)
                return 0;
        return n;
    };
    bool utf8 = true;
    for (size_t at = 0; at < text.size() && utf8;) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const size_t n = utf8Length(at);
        // A length of 0 would not move at forward, so clearing utf8 is also what ends the loop.
        utf8 = n != 0;
        at += n;
    }
    size_t at = 0;
    for (size_t chars = 0; at < text.size() && chars < count; ++chars) {
        const size_t n = utf8 && static_cast<unsigned char>(text[at]) >= 0x80 ? utf8Length(at) : 1;
        // A character that would cross the byte limit is left out whole: with maxBytes 5 and
        // two-byte letters, two letters or 4 bytes remain.
        if (at + n > maxBytes)
            break;
        at += n;
    }
    return text.substr(0, at);
}
