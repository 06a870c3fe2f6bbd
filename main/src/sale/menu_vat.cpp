// The VAT kind of free-price sales and of goods found in the cloud, and the
// Belarusian department and VAT tables edited and chosen from.
#include "EncodeConvertor.h"
#include "bios.h"
#include "constants.h"
#include "filesvo.h"
#include "menu.h"
#include "sqlWrapper.h"

namespace {

// Names of the control unit's tables come padded with blanks.
std::string trimmed(std::string text)
{
    // Only trailing blanks go. A name made wholly of blanks becomes empty, which is how dep_choose
    // and nds_choose_rb recognise an unfilled entry.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

}  // namespace

// Edits the stored VAT kind of free-price sales. The setting is read into editConfig, changed and
// saved there, and only then copied to config, so a cancelled list leaves config as it was.
// Returns the key that closed the list, or KEY_CANCEL when a service is missing or the read fails.
int Menu::nds_free_price()
{
    static const char* kName = "nds_free_price";
    if (!sqlWrapper || !taxes) {
        logERR_c(0, "%s, nullptr!", kName);
        return KEY_CANCEL;
    }
    // With 1 as the first argument the masked field is read into the structure; the same call with
    // 0 below writes it.
    if (sqlWrapper->updateOptimized(1, ::NDS_FREE_PRICE, &editConfig) != 0) {
        logERR_c(0, "%s read NDS free price fail!", kName);
        return KEY_CANCEL;
    }
    static const E_TAXES kinds[] = {TAX_VAT10, TAX_VAT20, TAX_WITHOUT_VAT, TAX_VAT0, TAX_VAT10_110, TAX_VAT20_120};
    std::vector<Lcd::item_selection> items;
    unsigned cursor = 1;
    for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
        // A stored value that matches none of the kinds leaves the cursor on the first line with
        // nothing ticked.
        const bool stored = editConfig.NDS_FREE_PRICE == static_cast<int32_t>(kinds[i]);
        items.emplace_back(std::to_string(i + 1) + "." + taxes->get_tax_name(kinds[i]), stored ? 1 : 0);
        if (stored)
            cursor = static_cast<unsigned>(i + 1);
    }
    const int key = radio_button_cursor(CP866_TEXT("НДС"), items, cursor, true);
    if (key == KEY_ENTER && cursor >= 1 && cursor <= items.size()) {
        loader(true);
        editConfig.NDS_FREE_PRICE = kinds[cursor - 1];
        DYNAMIC_MASK mask = ::NDS_FREE_PRICE;
        sqlWrapper->updateOptimized(0, mask, &editConfig);
        FilesVO::cfg_data_copy(&config, &editConfig, mask);
        loader(false);
    }
    return key;
}

// Picks a VAT kind for the caller without touching the settings. kind is written only when
// KEY_ENTER is returned.
int Menu::nds_choose_f(uint8_t& kind)
{
    static const char* kName = "nds_choose_f";
    if (!taxes) {
        logERR_c(0, "%s, nullptr!", kName);
        return KEY_CANCEL;
    }
    std::vector<Lcd::item_selection> items;
    for (int n = TAX_VAT20; n <= TAX_WITHOUT_VAT; ++n)
        items.emplace_back(std::to_string(n) + "." + taxes->get_tax_name(static_cast<E_TAXES>(n)), 0);
    unsigned cursor = 1;
    const int key = radio_button_cursor(CP866_TEXT("Выберите НДС"), items, cursor, false);
    // The list's title must not stay on the sale screen that follows.
    updateStatusBarName("");
    if (key != KEY_ENTER || cursor < 1 || cursor > items.size())
        return KEY_CANCEL;
    // The line number itself serves as the kind. This holds only while TAX_VAT20 equals 1 and the
    // values up to TAX_WITHOUT_VAT follow without gaps; a change of the enum or of the loop above
    // must keep to that.
    kind = static_cast<uint8_t>(cursor);
    return KEY_ENTER;
}

// Edits one department's name. index runs from 0 to 15, while the stored department numbers and
// dep_name_write count from 1, so index 0 is department 1. KEY_ENTER means the name was passed on
// for writing.
int Menu::dep_man_get(unsigned index)
{
    logINFO_c(0, "%s", "DEPARTMENT MAN GET");
    if (index > 15) {
        logERR_c(0, "%s", "WRONG DEPARTMENT NUM!!!");
        return KEY_CANCEL;
    }
    const std::shared_ptr<BIOS::BEL> bel = bios ? bios->bel() : nullptr;
    if (!bel) {
        logERR_c(0, "%s, nullptr!", "dep_man_get");
        return KEY_CANCEL;
    }
    // Grows a short table so that deps[index] exists: with 2 entries and index 4, entries numbered
    // 3, 4 and 5 are added. They stay, unnamed, even if the input is then cancelled.
    while (bel->deps.size() <= index) {
        BIOS::BEL::DEP dep;
        dep.index = static_cast<uint8_t>(bel->deps.size() + 1);
        bel->deps.push_back(dep);
    }
    CorrectionData d;
    d.caption = CP866_TEXT("Наименование отдела");
    d.keypadMode = 7;
    d.maxLength = 256;
    d.value = trimmed(bel->deps[index].name);
    do {
        // The first four departments must have a name, so an empty entry is asked for again until
        // it is filled or cancelled. From the fifth on an empty name is accepted, and dep_choose
        // then leaves that department out.
        if (getDataPro(d, index > 3) != KEY_ENTER)
            return KEY_CANCEL;
    } while (index <= 3 && d.value.empty());
    bel->deps[index].name = d.value;
    bel->dep_name_write(d.value, static_cast<int>(index + 1));
    return KEY_ENTER;
}

// Edits the name and rate of one VAT entry, index 0 to 5. Both are gathered in a local entry that
// reaches the table only once the rate is above 0, so cancelling the name leaves the stored entry
// untouched. Unlike dep_name_write, nds_write is given the index counted from 0.
int Menu::nds_man_get(unsigned index)
{
    logINFO_c(0, "NDS %d MAN GET", static_cast<int>(index));
    if (index > 5) {
        logERR_c(0, "%s", "WRONG NDS NUM!!!");
        return KEY_CANCEL;
    }
    const std::shared_ptr<BIOS::BEL> bel = bios ? bios->bel() : nullptr;
    if (!bel) {
        logERR_c(0, "%s, nullptr!", "nds_man_get");
        return KEY_CANCEL;
    }
    while (bel->ndss.size() <= index)
        bel->ndss.push_back(BIOS::BEL::NDS());
    BIOS::BEL::NDS entry;
    do {
        // Each pass starts from the stored name and rate, so a rate of 0 brings both inputs back
        // with the stored values, not those just typed.
        CorrectionData d;
        d.caption = CP866_TEXT("Наименование НДС");
        d.keypadMode = 5;
        d.maxLength = 256;
        d.value = trimmed(bel->ndss[index].name);
        if (getDataPro(d, false) != KEY_ENTER)
            return KEY_CANCEL;
        GET_SCREEN_CFG cfg;
        cfg.caption = CP866_TEXT("Введите НДС");
        cfg.precision = 2;
        cfg.maxInteger = 99;
        cfg.maxFraction = 99;
        cfg.value = bel->ndss[index].value;
        entry.name = d.value;
        entry.value = get_value(&cfg);
    } while (!(entry.value > 0));
    lcd->lcdSetLoaderStrings({CP866_TEXT("Сохранение"), CP866_TEXT("НДС")}, NOTIFICATION_LOADING);
    loader(true);
    bel->nds_write(static_cast<int>(index), entry);
    // nds_choose_rb lists from this table, so it has to change along with the written entry.
    bel->ndss[index] = entry;
    loader(false);
    return KEY_ENTER;
}

// With both pointers given, the choice goes to that sale line alone; with either one null, it
// becomes the current department in config. Returns the department number counted from 1, the
// current one if the list is cancelled, or 0 if no department has a name.
unsigned Menu::dep_choose(Positions::Position* pos, Position_new* posNew)
{
    const std::shared_ptr<BIOS::BEL> bel = bios ? bios->bel() : nullptr;
    std::vector<Lcd::item_selection> items;
    std::vector<unsigned> places;  // the table position of each item
    unsigned cursor = 1;
    if (bel) {
        for (size_t i = 0; i < bel->deps.size(); ++i) {
            const std::string name = trimmed(bel->deps[i].name);
            // Skipped entries make screen numbers differ from table numbers, which is why places
            // is kept. With departments 1 and 3 named and 2 blank, the second line on the screen
            // stands for department 3.
            if (name.empty())
                continue;
            const bool current = static_cast<size_t>(config.CUR_DEPARTMENT) == i + 1;
            if (current) {
                logDBG_c(0, "%s", "NDS SWITCH ON");
                // The entry is not in items yet, so its line number is the present size plus 1.
                cursor = static_cast<unsigned>(items.size() + 1);
            }
            items.emplace_back(std::to_string(items.size() + 1) + "." + name, current ? 1 : 0);
            places.push_back(static_cast<unsigned>(i + 1));
        }
    }
    if (items.empty()) {
        logERR_c(0, "%s", "CHOOSE DEP LIST IS EMPTY!!!");
        lcd->lcd_draw_info_mess(CP866_TEXT("Таблица"), CP866_TEXT("отделов"), CP866_TEXT("пуста"), " ", "");
        wait(KEY_ENTER, 0);
        return 0;
    }
    if (radio_button_cursor(CP866_TEXT("Отдел"), items, cursor, true) != KEY_ENTER || cursor < 1 ||
        cursor > items.size())
        return config.CUR_DEPARTMENT;
    const unsigned number = places[cursor - 1];
    if (!pos || !posNew) {
        config.CUR_DEPARTMENT = static_cast<uint8_t>(number);
        if (sqlWrapper)
            sqlWrapper->updateOptimized(0, ::CUR_DEPARTMENT, &config);
    } else {
        pos->dep_num = static_cast<uint8_t>(number);
        posNew->dep_num = static_cast<uint8_t>(number);
    }
    logINFO_c(0, "CURRENT DEPARTMENT NUM %u", number);
    return number;
}

// Works like dep_choose, but always for the settings, never for a sale line. Returns the table
// number counted from 1, the current one if cancelled, or 0 if no entry has a name.
unsigned Menu::nds_choose_rb()
{
    const std::shared_ptr<BIOS::BEL> bel = bios ? bios->bel() : nullptr;
    std::vector<Lcd::item_selection> items;
    std::vector<unsigned> places;
    unsigned cursor = 1;
    if (bel) {
        for (size_t i = 0; i < bel->ndss.size(); ++i) {
            const std::string name = trimmed(bel->ndss[i].name);
            if (name.empty())
                continue;
            const bool current = static_cast<size_t>(config.CUR_TAX_SYSTEM) == i + 1;
            if (current) {
                logDBG_c(0, "%s", "NDS SWITCH ON");
                cursor = static_cast<unsigned>(items.size() + 1);
            }
            items.emplace_back(std::to_string(items.size() + 1) + "." + name, current ? 1 : 0);
            places.push_back(static_cast<unsigned>(i + 1));
        }
    }
    if (items.empty()) {
        logERR_c(0, "%s", "CHOOSE NDS LIST IS EMPTY!!!");
        lcd->lcd_draw_info_mess(CP866_TEXT("Таблица"), CP866_TEXT("НДС"), CP866_TEXT("пуста"), " ", "");
        wait(KEY_ENTER, 0);
        return 0;
    }
    if (radio_button_cursor(CP866_TEXT("НДС"), items, cursor, true) != KEY_ENTER || cursor < 1 ||
        cursor > items.size())
        return config.CUR_TAX_SYSTEM;
    const unsigned number = places[cursor - 1];
    config.CUR_TAX_SYSTEM = static_cast<uint8_t>(number);
    // The free-price VAT follows the chosen entry, so both fields change here and are saved under
    // one mask; saving just one would leave the stored pair in disagreement.
    config.NDS_FREE_PRICE = static_cast<int32_t>(number);
    if (sqlWrapper)
        sqlWrapper->updateOptimized(0, ::CUR_TAX_SYSTEM | ::NDS_FREE_PRICE, &config);
    logINFO_c(0, "CURRENT NDS NUM %u", number);
    return number;
}
