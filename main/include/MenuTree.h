// The cashier's menu trees: MenuItem nodes owned by a MenuTree, which also
// holds the item the cashier is in. Items are numbered by their place among
// all their siblings (hidden ones too), so a hidden item leaves a gap.
#pragma once
#include <string>
#include <vector>

// Item ids are the screen layer's menu ids (Lcd::MENU_ID); they travel as int
// so that the tree needs nothing of the screen layer.
using MenuId = int;
constexpr MenuId MENU_ROOT_ID = 244;     // every tree's root
constexpr MenuId MENU_NO_ITEM_ID = 245;  // an index that names no item

enum ITEM_TYPE { ITEM_SUBMENU = 0, ITEM_ACTION = 1 };

class MenuItem {
public:
    // Attaches itself to `parent` (when given) through AddChild.
    MenuItem(MenuItem* parent, const std::string& caption, ITEM_TYPE type, MenuId id,
             const std::string& subscript = std::string());
    // Deletes the subtree and leaves the parent's list.
    ~MenuItem();
    MenuItem(const MenuItem&) = delete;
    // Copies parent pointer, id, type, caption, subscript and visibility; not
    // the children.
    MenuItem& operator=(const MenuItem& other);

    // False, changing nothing, for a child without a caption.
    bool AddChild(MenuItem* child);
    // Pre-order search: this item, then each child's subtree.
    MenuItem* FindItmById(MenuId id);
    // "N." (1-based among all siblings), "R." for the root, "? " when the
    // parent does not list it.
    std::string GetStrIndex() const;
    std::string GetNameWithNo() const;
    // Position among the visible siblings (1-based); -1 for the root.
    int GetIndexOfItm() const;
    int GetLvlOfItm() const;
    void SetVisibleRecursiveUp();
    void SetVisibleRecursiveDown();
    void SetInvisibleRecursiveDown();
    void OutInfo() const;

    MenuItem* parent = nullptr;
    std::vector<MenuItem*> children;  // owned
    MenuId id = 0;
    ITEM_TYPE type = ITEM_SUBMENU;
    std::string caption;  // CP866
    std::string subscript;
    bool visible = true;
};

// One row of a drawn menu level.
struct MenuItemData {
    MenuItemData(const std::string& name_, const std::string& subscript_, bool active_)
        : name(name_), subscript(subscript_), active(active_)
    {
    }
    std::string name;  // the numbered caption
    std::string subscript;
    bool active;
};

class MenuTree {
public:
    MenuTree();
    ~MenuTree();
    MenuTree(const MenuTree&) = delete;
    MenuTree& operator=(const MenuTree&) = delete;

    // A new last child of the current item; the current item stays.
    bool CreateSubMenu(const std::string& caption, ITEM_TYPE type, MenuId id,
                       const std::string& subscript = std::string());
    bool AddSubMenu(MenuItem* item);
    bool GoUp();
    // Hidden children can be entered.
    bool GoDown(MenuId id);
    // By the exact numbered caption ("3. Caption").
    bool GoDown(const std::string& numberedCaption);
    bool GoRight();
    bool GoLeft();
    // Id of the n-th child (hidden ones counted); 245 out of range.
    MenuId GetSubMenuIDByIndex(int n) const;
    bool IsSubMnuItmVisbl(unsigned n) const;
    // No children, or none visible: the item runs as an action.
    bool IsEnd() const;
    int NumOfChilds() const;
    std::vector<MenuId> GetSubMenuIdList() const;
    std::vector<std::string> GetSubMenuNames() const;
    std::vector<MenuItemData> GetSubMenuNamesWithIncative() const;
    bool getActive(const MenuItem* item) const;
    bool isSubMenuItemActive(unsigned n) const;
    // Shows each found item and its ancestors; false when an id is missing.
    bool TreeSetVisibleItems(const std::vector<MenuId>& ids);
    // Hides each found item and its subtree; false when an id is missing.
    bool TreeSetInvisibleItems(const std::vector<MenuId>& ids);
    void updateSubscriptById(MenuId id, const std::string& subscript) const;

    MenuItem* root = nullptr;     // owned
    MenuItem* current = nullptr;  // always an item of the tree
};
