// Benefits of the transport editions: the add/edit dialog, the choice list
// and the menu items that add, edit and delete one. A benefit store that
// throws (a file that is not a database) is logged and the dialog ends as
// cancelled, so the menu goes on. Menu thread only.
#include "EncodeConvertor.h"
#include "logstore/logstore.h"
#include "menu.h"

#include <cstdlib>
#include <vector>

namespace {

// Menu items 54, 55 and 56 enter through benefitItems. Adding passes a blank record straight to
// the dialog, while editing and deleting first get a record from the choice list. The dialog asks
// for a name and then a discount, and writes to the store only after both are accepted. The store
// is read afresh by each list and dialog, so no list of benefits is kept between menu items.
std::string quotedKeys()
{
    return std::string("\"") + CP866_TEXT("Отмена") + "\" \\ \"" + CP866_TEXT("Ввод") + "\"";
}

// The comparison is exact, so names differing only in case or spaces count as different.
bool nameTaken(const std::vector<Privileges::Privilege>& all, const std::string& name)
{
    for (const Privileges::Privilege& p : all)
        if (p.name == name)
            return true;
    return false;
}

void logStoreException(const char* fn, const ActiveRecord::ActiveRecordException& e)
{
    logERR_c(0, "%s exception:\t%s %ld %s", fn, e.what(), e.line(), e.file().c_str());
}

}  // namespace

// Returns KEY_ENTER only after the record has been written; cancelling the name, an empty discount
// and a store exception all return 0. The loop lets the user step back from the discount to the
// name.
int Menu::privilegeInsert(const Privileges::Privilege& privilege, bool edit)
{
    try {
        Privileges* store = Privileges::instance();
        std::vector<Privileges::Privilege> all;
        store->selectAll(all);
        Privileges::Privilege work;
        // The id travels with the working copy so that an edit updates the chosen record.
        work.id = privilege.id;
        for (;;) {
            CorrectionData d;
            d.caption = "1/" + std::to_string(2) + CP866_TEXT(" Введите название льготы:");
            d.keypadMode = 7;
            d.maxLength = 256;
            d.kind = 0;
            // Each pass refills the field from the original record, so a name typed before
            // stepping back is not offered again.
            d.value = edit ? privilege.name : std::string();
            if (getDataPro(d, false) != KEY_ENTER)
                return 0;
            work.name = d.value;
            // When editing, the list also holds the record itself; without the comparison to its
            // old name, keeping that name would be refused as a duplicate.
            if ((!edit || work.name != privilege.name) && nameTaken(all, work.name)) {
                logINFO_c(0, "There is already a benefit with this name");
                lcd->lcd_draw_info_mess(CP866_TEXT("Задайте"), CP866_TEXT("другое название"), CP866_TEXT("для этой"),
                                        CP866_TEXT("льготы"), "");
                wait(KEY_ENTER, KEY_CANCEL, 0);
                continue;
            }
            CorrectionData n;
            n.caption = "2/" + std::to_string(2) + CP866_TEXT(" Введите скидку:");
            n.keypadMode = 4;
            n.value = edit ? std::to_string(privilege.discount) : std::string();
            n.screen.lb_top_left = n.caption;
            n.screen.lb_bottom_center_1 = CP866_TEXT("Сохранить льготу ") + quotedKeys();
            if (getFracNumber(n, "100", "", 100) != KEY_ENTER)
                continue;  // back to the name
            if (n.value.empty()) {
                logERR_c(0, "wrong discount");
                return 0;
            }
            work.discount = std::strtoll(n.value.c_str(), nullptr, 10);
            logINFO_c(0, "%s, final id %d discount %d!", __PRETTY_FUNCTION__, static_cast<int>(work.id),
                      static_cast<int>(work.discount));
            break;
        }
        if (edit)
            store->update(work);
        else
            store->insert(work);
        logINFO_c(0, CP866_TEXT("%s, Льгота добавлена!"), __PRETTY_FUNCTION__);
        lcd->lcd_draw_info_mess({edit ? CP866_TEXT("Льгота обновлена") : CP866_TEXT("Льгота добавлена")},
                                NOTIFICATION_OK, "");
        wait(KEY_ENTER, KEY_CANCEL, 0);
        return KEY_ENTER;
    } catch (const ActiveRecord::ActiveRecordException& e) {
        logStoreException(__PRETTY_FUNCTION__, e);
        return 0;
    }
}

// The output record is assigned only when KEY_ENTER is returned, so callers must check the key
// before using it.
int Menu::privilegePrintList(bool withDiscount, Privileges::Privilege& privilege)
{
    std::vector<Privileges::Privilege> all;
    try {
        Privileges::instance()->selectAll(all);
    } catch (const ActiveRecord::ActiveRecordException& e) {
        logStoreException(__PRETTY_FUNCTION__, e);
        return 0;
    }
    if (all.empty()) {
        lcd->lcd_draw_info_mess(CP866_TEXT("На"), CP866_TEXT("Кассе"), CP866_TEXT("нет"), CP866_TEXT("льгот"), "");
        wait(KEY_ENTER, KEY_CANCEL, 0);
        return 0;
    }
    std::vector<Lcd::item_selection> items;
    // Items are added in the order of the records, which lets the chosen number index the same
    // vector afterwards.
    for (const Privileges::Privilege& p : all)
        items.emplace_back(withDiscount ? p.name + ":" + std::to_string(p.discount) + "%" : p.name, 0);
    unsigned chosen = 0;
    const int key = radio_button_cursor(CP866_TEXT("Льготы:"), items, chosen, false);
    if (key != KEY_ENTER)
        return key;
    // The choice counts from 1 and 0 means none. With three benefits, 3 picks all[2], while 4 is
    // refused before it can index past the end.
    if (chosen == 0 || chosen > all.size())
        return 0;
    privilege = all[chosen - 1];
    return KEY_ENTER;
}

void Menu::benefitItems(Lcd::MENU_ID id)
{
    switch (static_cast<int>(id)) {
    case 54:
        logINFO_c(0, "SYSTEM_PRIVILEGES_ADD");
        privilegeInsert(Privileges::Privilege(), false);
        // Runs whatever the dialog returned, so a cancelled add also refreshes the tree.
        Correct_tree_visibility(nullptr);
        break;
    case 55: {
        Privileges::Privilege chosen;
        if (privilegePrintList(false, chosen) != KEY_ENTER)
            break;
        logINFO_c(0, "SYSTEM_PRIVILEGES_EDIT id: %d", static_cast<int>(chosen.id));
        privilegeInsert(chosen, true);
        break;
    }
    case 56: {
        Privileges::Privilege chosen;
        if (privilegePrintList(false, chosen) != KEY_ENTER)
            break;
        lcd->lcd_draw_info_mess(CP866_TEXT("Вы"), CP866_TEXT("хотите удалить"), CP866_TEXT("эту"),
                                CP866_TEXT("льготу?"), "");
        // Deleting needs a second Enter after the choice; any other result leaves the record and
        // the tree alone.
        if (wait(KEY_ENTER, KEY_CANCEL, 0) != KEY_ENTER)
            break;
        try {
            Privileges::instance()->del(chosen.id);
        } catch (const ActiveRecord::ActiveRecordException& e) {
            // The exception stops here, so the tree is refreshed even after a failed delete.
            logStoreException(__PRETTY_FUNCTION__, e);
        }
        Correct_tree_visibility(nullptr);
        break;
    }
    default: break;
    }
}
