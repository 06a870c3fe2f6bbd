// Menu items and trees: navigation, visibility, numbering and the rows of a
// menu level.
#include "MenuTree.h"

#include "logstore/logstore.h"

#include <algorithm>

// Keeps a tree of menu items linked by raw pointers and moves a cursor, current, through it. An
// item built with a parent adds itself there and from then on is deleted with it, so deleting the
// root frees the whole tree. Listing, adding and going down work on the children of current, while
// changes by id search from the root. Captions are numbered over all siblings, hidden ones
// included, but the listed rows hold visible children only. An item with an empty caption is
// refused by AddChild, though its parent pointer stays set.
MenuItem::MenuItem(MenuItem* parent_, const std::string& caption_, ITEM_TYPE type_, MenuId id_,
                   const std::string& subscript_)
    : parent(parent_), id(id_), type(type_), caption(caption_), subscript(subscript_)
{
    if (parent != nullptr)
        parent->AddChild(this);
}

MenuItem::~MenuItem()
{
    // The loop ends because AddChild set each child's parent to this item, so the child's
    // destructor erases its entry here. Taking the last one keeps that erase from shifting others.
    while (!children.empty())
        delete children.back();  // each child leaves this list itself
    if (parent != nullptr) {
        // The search may find nothing: an item its parent refused has a parent pointer but no
        // entry in the list.
        auto it = std::find(parent->children.begin(), parent->children.end(), this);
        if (it != parent->children.end())
            parent->children.erase(it);
    }
}

// Copies the fields and the parent pointer, but not the children, and does not enter the item in
// the new parent's list. The children this item already has stay with it.
MenuItem& MenuItem::operator=(const MenuItem& other)
{
    if (this == &other)
        return *this;
    parent = other.parent;
    id = other.id;
    type = other.type;
    caption = other.caption;
    subscript = other.subscript;
    visible = other.visible;
    return *this;
}

// On success the parent owns the child and deletes it later, so it must come from new and must not
// be in another item's list, which is not updated here. On false the caller keeps the child.
bool MenuItem::AddChild(MenuItem* child)
{
    if (child == nullptr || child->caption.empty())
        return false;
    children.push_back(child);
    child->parent = this;
    return true;
}

// Searches depth first, the item itself before its children, so with duplicate ids the first in
// menu order wins.
MenuItem* MenuItem::FindItmById(MenuId wanted)
{
    if (id == wanted)
        return this;
    for (MenuItem* child : children)
        if (MenuItem* found = child->FindItmById(wanted))
            return found;
    return nullptr;
}

// The number is the place among all siblings from 1, so hiding items does not renumber the rest:
// the third child stays "3." when the first is hidden.
std::string MenuItem::GetStrIndex() const
{
    if (parent == nullptr)
        return "R.";
    const auto& siblings = parent->children;
    auto it = std::find(siblings.begin(), siblings.end(), this);
    if (it == siblings.end()) {
        logERR_c(0, "MenuItem:: GetStrIndex() %s:: Stop. Error, Element didn't found! How!?", caption.c_str());
        return "? ";
    }
    return std::to_string(it - siblings.begin() + 1) + ".";
}

std::string MenuItem::GetNameWithNo() const { return GetStrIndex() + " " + caption; }

// Counts visible siblings up to and including this item, so the first visible one gives 1; the
// root gives -1. With A visible, B hidden and C visible, C gives 2.
int MenuItem::GetIndexOfItm() const
{
    if (parent == nullptr)
        return -1;
    int n = 0;
    for (const MenuItem* sibling : parent->children) {
        if (sibling->visible)
            ++n;
        if (sibling == this)
            break;
    }
    return n;
}

// The root is level 0 and its children level 1. The bound of 99 ends the walk even if parent
// pointers formed a ring.
int MenuItem::GetLvlOfItm() const
{
    int level = 0;
    for (const MenuItem* p = parent; p != nullptr && level < 99; p = p->parent)
        ++level;
    return level;
}

// Shows the item and its ancestors, without which it could not be reached from the root; siblings
// and descendants keep their state.
void MenuItem::SetVisibleRecursiveUp()
{
    for (MenuItem* p = this; p != nullptr; p = p->parent)
        p->visible = true;
}

void MenuItem::SetVisibleRecursiveDown()
{
    visible = true;
    for (MenuItem* child : children)
        child->SetVisibleRecursiveDown();
}

// Hides the whole branch. Showing one descendant afterwards with SetVisibleRecursiveUp brings back
// just the path to it.
void MenuItem::SetInvisibleRecursiveDown()
{
    visible = false;
    for (MenuItem* child : children)
        child->SetInvisibleRecursiveDown();
}

void MenuItem::OutInfo() const
{
    const char* name = caption.c_str();
    logDBG_c(0, "-----------");
    logDBG_c(0, "MenuItem:: OutInfo() %s:: ID = %llu", name, static_cast<unsigned long long>(id));
    logDBG_c(0, "MenuItem:: OutInfo() %s:: Type = %d", name, static_cast<int>(type));
    logDBG_c(0, "MenuItem:: OutInfo() %s:: Full name(with Number) = %s", name, GetNameWithNo().c_str());
    logDBG_c(0, "MenuItem:: OutInfo() %s:: Visible = %s", name, visible ? "true" : "false");
    logDBG_c(0, "MenuItem:: OutInfo() %s:: Num Of Childs = %d", name, static_cast<int>(children.size()));
    logDBG_c(0, "-----------");
}

// current is initialised from root, so the class must declare root before current.
MenuTree::MenuTree() : root(new MenuItem(nullptr, "root", ITEM_SUBMENU, MENU_ROOT_ID)), current(root) {}

MenuTree::~MenuTree() { delete root; }

bool MenuTree::CreateSubMenu(const std::string& caption, ITEM_TYPE type, MenuId id, const std::string& subscript)
{
    // The constructor has already tried to add the item to current, so the lookup below tells
    // whether it was kept. Deleting a refused item leaves the parent's list untouched.
    MenuItem* item = new MenuItem(current, caption, type, id, subscript);
    // An item without a caption is refused by its parent and not kept.
    if (std::find(current->children.begin(), current->children.end(), item) == current->children.end())
        delete item;
    return true;
}

bool MenuTree::AddSubMenu(MenuItem* item) { return current->AddChild(item); }

bool MenuTree::GoUp()
{
    if (current->parent == nullptr)
        return false;
    current = current->parent;
    return true;
}

// Looks at direct children only and enters a hidden one too; when nothing matches, current stays
// where it was.
bool MenuTree::GoDown(MenuId id)
{
    for (MenuItem* child : current->children) {
        if (child->id == id) {
            current = child;
            return true;
        }
    }
    return false;
}

// The text must equal a row of GetSubMenuNames, number included, such as "2. Settings". The "NO
// ITEMS" row matches no child and gives false.
bool MenuTree::GoDown(const std::string& numberedCaption)
{
    for (MenuItem* child : current->children) {
        if (child->GetNameWithNo() == numberedCaption) {
            current = child;
            return true;
        }
    }
    return false;
}

bool MenuTree::GoRight()
{
    if (current->parent == nullptr)
        return false;
    // The position counts from 1, so it is also the zero-based index of the next sibling: for the
    // second of three visible items p is 2, and siblings[2] is the third.
    const int p = current->GetIndexOfItm();
    const auto& siblings = current->parent->children;
    if (p < 0 || static_cast<size_t>(p) >= siblings.size())
        return false;
    current = siblings[static_cast<size_t>(p)];
    return true;
}

bool MenuTree::GoLeft()
{
    if (current->parent == nullptr)
        return false;
    const int p = current->GetIndexOfItm();
    if (p < 2)
        return false;
    // One step back from a position counted from 1 is index p - 2: from the third of three visible
    // items, index 1 is the second. The check above stops at the first.
    current = current->parent->children[static_cast<size_t>(p - 2)];
    return true;
}

// n counts from 0 over all children, hidden ones included, so it is not a row number of
// GetSubMenuIdList once a child is hidden.
MenuId MenuTree::GetSubMenuIDByIndex(int n) const
{
    if (n < 0 || static_cast<size_t>(n) >= current->children.size())
        return MENU_NO_ITEM_ID;
    return current->children[static_cast<size_t>(n)]->id;
}

bool MenuTree::IsSubMnuItmVisbl(unsigned n) const
{
    return n < current->children.size() && current->children[n]->visible;
}

// A level whose children are all hidden counts as an end, just like one without children.
bool MenuTree::IsEnd() const { return NumOfChilds() == 0; }

int MenuTree::NumOfChilds() const
{
    return static_cast<int>(std::count_if(current->children.begin(), current->children.end(),
                                          [](const MenuItem* c) { return c->visible; }));
}

std::vector<MenuId> MenuTree::GetSubMenuIdList() const
{
    std::vector<MenuId> out;
    for (const MenuItem* child : current->children)
        if (child->visible)
            out.push_back(child->id);
    return out;
}

// Rows follow the order of GetSubMenuIdList, but an empty level gives one "NO ITEMS" row here and
// an empty list there.
std::vector<std::string> MenuTree::GetSubMenuNames() const
{
    std::vector<std::string> out;
    for (const MenuItem* child : current->children)
        if (child->visible)
            out.push_back(child->GetNameWithNo());
    if (out.empty())
        out.push_back("NO ITEMS");
    return out;
}

std::vector<MenuItemData> MenuTree::GetSubMenuNamesWithIncative() const
{
    std::vector<MenuItemData> out;
    for (const MenuItem* child : current->children)
        if (child->visible)
            out.emplace_back(child->GetNameWithNo(), child->subscript, getActive(child));
    if (out.empty())
        out.emplace_back("NO ITEMS", "", true);
    return out;
}

// Any item that exists counts as active; only a null pointer does not.
bool MenuTree::getActive(const MenuItem* item) const
{
    if (item == nullptr) {
        logERR_c(0, "%s menuItem == nullptr!", "getActive");
        return false;
    }
    return true;
}

bool MenuTree::isSubMenuItemActive(unsigned n) const
{
    if (current == nullptr || n >= current->children.size())
        return false;
    const MenuItem* child = current->children[n];
    if (child == nullptr) {
        logERR_c(0, "%s menuItem == nullptr", "isSubMenuItemActive");
        return false;
    }
    return getActive(child);
}

namespace {
// Applies `change` to each item found by id; a missing id is logged under
// `who` and makes the result false, the others are still handled.
bool changeItems(MenuItem* root, const std::vector<MenuId>& ids, void (MenuItem::*change)(), const char* who)
{
    bool all = true;
    for (MenuId id : ids) {
        if (MenuItem* item = root->FindItmById(id)) {
            (item->*change)();
        } else {
            logDBG_c(0, "MenuTree::%s: Can't find ID = %d", who, id);
            all = false;
        }
    }
    return all;
}
}  // namespace

bool MenuTree::TreeSetVisibleItems(const std::vector<MenuId>& ids)
{
    return changeItems(root, ids, &MenuItem::SetVisibleRecursiveUp, "TreeSetVisibleItems");
}

bool MenuTree::TreeSetInvisibleItems(const std::vector<MenuId>& ids)
{
    return changeItems(root, ids, &MenuItem::SetInvisibleRecursiveDown, "TreeSetInvisibleItems");
}

// Can be const because it changes the item found, not the tree's own pointers. An unknown id is
// ignored without a log line.
void MenuTree::updateSubscriptById(MenuId id, const std::string& subscript) const
{
    if (root == nullptr)
        return;
    if (MenuItem* item = root->FindItmById(id))
        item->subscript = subscript;
}
