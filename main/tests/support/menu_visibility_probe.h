// A probe of the main tree's visibility rules: a tree that holds every id a
// rule can name as a child of its root, so the hidden set is exactly what
// the rules name; and the configuration a registered register starts from.
#pragma once
#include "constants.h"
#include "menu.h"
#include "users.h"
#include "sqlWrapper.h"

#include <set>
#include <string>

namespace visprobe {

using IdSet = std::set<MenuId>;

// The ids of the state tables, with the two general rules that read the
// cached fiscal mode (208 the web shop, 77 the cancel of the cloud
// registration).
inline const IdSet& FiscalStateIds()
{
    static const IdSet ids = {2,  3,  4,  5,  6,  7,  16, 17, 18, 22, 23, 26, 27, 30, 68,  69,
                              70, 71, 73, 75, 76, 77, 78, 133, 135, 136, 208};
    return ids;
}

// Runs the main tree's rules on a flat tree of every id; the hidden ids.
inline IdSet HiddenByMainRules(Menu& m)
{
    MenuTree t;
    for (MenuId id = 1; id <= 260; ++id) {
        if (id != MENU_ROOT_ID && id != MENU_NO_ITEM_ID)
            t.CreateSubMenu("item " + std::to_string(id), ITEM_ACTION, id);
    }
    m.Correct_tree_visibility(&t);
    IdSet hidden;
    for (const MenuItem* child : t.root->children) {
        if (!child->visible)
            hidden.insert(child->id);
    }
    return hidden;
}

inline IdSet Within(const IdSet& ids, const IdSet& of)
{
    IdSet out;
    for (MenuId id : ids) {
        if (of.count(id))
            out.insert(id);
    }
    return out;
}

// The fiscal stage with OFD exchange, two tax systems and one agent kind in
// the configuration database, the cabinet on, a cloud registration status
// that hides 77 only in fiscal mode, an administrator logged in; every
// state-table row is then decided by the cached fiscal state.
inline bool ConfigureRegistered(Menu& m)
{
    m.config.STAGE = 2;
    m.config.FS_NUMBER_COUNT = 0;
    m.config.KKT_MODE = 0;
    m.config.FS_REPLACE_MODE = 0;
    m.config.SHIFT_TIMER = 0;
    m.config.IS_CABINET_ENABLE = true;
    m.config.CLOUD_REG_STATUS = 6;
    m.config.TAX_SYSTEMS = 0x03;
    m.config.AGENT_MASK = 0x04;
    m.receipt.positions.clear();
    m.user = Users::getDefaultAdministrator();
    return m.sqlWrapper->updateOptimized(0, ::TAX_SYSTEMS, &m.config) == 0 &&
           m.sqlWrapper->updateOptimized(0, ::AGENT_MASK, &m.config) == 0;
}

}  // namespace visprobe
