// Menu trees: numbering with hidden siblings, navigation, visibility, rows
// and ownership.
#include "MenuTree.h"

#include "log_root_test.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// root
//   1 Sale (10)           action
//   2 Reports (20)        submenu: 1 X (21), 2 Z (22)
//   3 Settings (30)       submenu: 1 Net (31) submenu: 1 Wifi (32)
std::unique_ptr<MenuTree> BuildTree()
{
    // New items go under the current one, so the builder steps into 20 and back up before it steps
    // into 30 and then 31. Creating X without that step would put it beside Reports.
    auto tree = std::make_unique<MenuTree>();
    tree->CreateSubMenu("Sale", ITEM_ACTION, 10);
    tree->CreateSubMenu("Reports", ITEM_SUBMENU, 20);
    tree->CreateSubMenu("Settings", ITEM_SUBMENU, 30, "on");
    tree->GoDown(20);
    tree->CreateSubMenu("X", ITEM_ACTION, 21);
    tree->CreateSubMenu("Z", ITEM_ACTION, 22);
    tree->GoUp();
    tree->GoDown(30);
    tree->CreateSubMenu("Net", ITEM_SUBMENU, 31);
    tree->GoDown(31);
    tree->CreateSubMenu("Wifi", ITEM_ACTION, 32);
    // Building ends inside Net, two levels down; each case expects to start at the root.
    tree->current = tree->root;
    return tree;
}

class MenuTreeTest : public LogRootTest {};

TEST_F(MenuTreeTest, EdgeCases)
{
    // Each case changes a tree in act and examines it in check. The check may move through the
    // tree or change it further, so its statements depend on their order.
    struct Case {
        const char* name;
        std::function<void(MenuTree&)> act;
        std::function<void(MenuTree&)> check;
    } cases[] = {
        {"a hidden sibling leaves a numbering gap",
         [](MenuTree& t) { t.TreeSetInvisibleItems({20}); },
         [](MenuTree& t) {
             EXPECT_EQ((std::vector<std::string>{"1. Sale", "3. Settings"}), t.GetSubMenuNames());
             EXPECT_EQ((std::vector<MenuId>{10, 30}), t.GetSubMenuIdList());
             // Lookup by index counts hidden items too: place 1 is still 20, though the visible id
             // list goes straight from 10 to 30. Indexes outside the list, 3 and -1 here, give
             // MENU_NO_ITEM_ID.
             EXPECT_EQ(20, t.GetSubMenuIDByIndex(1));
             EXPECT_EQ(MENU_NO_ITEM_ID, t.GetSubMenuIDByIndex(3));
             EXPECT_EQ(MENU_NO_ITEM_ID, t.GetSubMenuIDByIndex(-1));
             // The index starts at 0 and the caption's number at 1, so Settings has index 2 and
             // reads "3. Settings".
             EXPECT_EQ(2, t.root->FindItmById(30)->GetIndexOfItm());
             EXPECT_FALSE(t.IsSubMnuItmVisbl(1));
             EXPECT_EQ(2, t.NumOfChilds());
             // GoRight from Sale lands on the hidden item's list place by the visible count.
             t.GoDown(10);
             EXPECT_TRUE(t.GoRight());
             EXPECT_EQ(20, t.current->id);
         }},
        {"GoUp at the root", [](MenuTree&) {},
         [](MenuTree& t) {
             // The root has no parent and no siblings: moving up or right fails and leaves it
             // current, and its index is -1.
             EXPECT_FALSE(t.GoUp());
             EXPECT_EQ(t.root, t.current);
             EXPECT_EQ("R.", t.root->GetStrIndex());
             EXPECT_EQ(-1, t.root->GetIndexOfItm());
             EXPECT_FALSE(t.GoRight());
         }},
        {"GoDown by id enters a hidden child", [](MenuTree& t) { t.TreeSetInvisibleItems({30}); },
         [](MenuTree& t) {
             EXPECT_TRUE(t.GoDown(30));
             EXPECT_EQ(30, t.current->id);
             EXPECT_FALSE(t.GoDown(99));
         }},
        {"IsEnd with every child hidden", [](MenuTree& t) { t.TreeSetInvisibleItems({21, 22}); },
         [](MenuTree& t) {
             t.GoDown(20);
             // Only visible children count, so a submenu whose items are all hidden is an end just
             // like a leaf. Both listings then give one "NO ITEMS" row rather than an empty list.
             EXPECT_TRUE(t.IsEnd());
             EXPECT_EQ((std::vector<std::string>{"NO ITEMS"}), t.GetSubMenuNames());
             const std::vector<MenuItemData> rows = t.GetSubMenuNamesWithIncative();
             ASSERT_EQ(1u, rows.size());
             EXPECT_EQ("NO ITEMS", rows[0].name);
             EXPECT_EQ("", rows[0].subscript);
             EXPECT_TRUE(rows[0].active);
             t.GoUp();
             EXPECT_FALSE(t.IsEnd());
         }},
        {"a leaf yields NO ITEMS", [](MenuTree& t) { t.GoDown(10); },
         [](MenuTree& t) {
             EXPECT_TRUE(t.IsEnd());
             EXPECT_EQ((std::vector<std::string>{"NO ITEMS"}), t.GetSubMenuNames());
         }},
        {"an unknown id hides the others and answers false",
         [](MenuTree& t) { EXPECT_FALSE(t.TreeSetInvisibleItems({21, 777, 32})); },
         [](MenuTree& t) {
             EXPECT_FALSE(t.root->FindItmById(21)->visible);
             EXPECT_FALSE(t.root->FindItmById(32)->visible);
             EXPECT_TRUE(t.root->FindItmById(22)->visible);
             EXPECT_TRUE(t.TreeSetVisibleItems({32}));
             EXPECT_TRUE(t.root->FindItmById(31)->visible);
             EXPECT_FALSE(t.TreeSetVisibleItems({778}));
         }},
        {"GoDown by text needs the numbered caption", [](MenuTree&) {},
         [](MenuTree& t) {
             EXPECT_FALSE(t.GoDown(std::string("Reports")));
             EXPECT_FALSE(t.GoDown(std::string("2.Reports")));
             EXPECT_TRUE(t.GoDown(std::string("2. Reports")));
             EXPECT_EQ(20, t.current->id);
         }},
        {"a deleted item detaches and the others renumber", [](MenuTree& t) { delete t.root->FindItmById(20); },
         [](MenuTree& t) {
             // Unlike hiding, deletion leaves no gap: Settings moves from 3 to 2. The deleted
             // item's children go with it, so 21 is no longer found.
             EXPECT_EQ((std::vector<std::string>{"1. Sale", "2. Settings"}), t.GetSubMenuNames());
             EXPECT_EQ(nullptr, t.root->FindItmById(21));
         }},
        {"hiding a submenu hides its subtree; showing a deep item shows only its path",
         [](MenuTree& t) {
             // Hiding 30 takes 31 and 32 with it; showing 32 must then bring back 31 and 30, or
             // the item could not be reached through the visible menus.
             t.TreeSetInvisibleItems({30});
             t.TreeSetVisibleItems({32});
         },
         [](MenuTree& t) {
             EXPECT_TRUE(t.root->FindItmById(30)->visible);
             EXPECT_TRUE(t.root->FindItmById(31)->visible);
             // Levels count from 0 at the root: Settings is 1, Net 2 and Wifi 3.
             EXPECT_EQ(3, t.root->FindItmById(32)->GetLvlOfItm());
         }},
        {"an empty caption is refused", [](MenuTree& t) { t.CreateSubMenu("", ITEM_ACTION, 40); },
         [](MenuTree& t) {
             EXPECT_EQ(3, t.NumOfChilds());
             EXPECT_EQ(nullptr, t.root->FindItmById(40));
             // This item lives on the stack and the tree outlives it, so the refusal also matters
             // for ownership: a listed orphan would leave the tree with a dangling pointer.
             MenuItem orphan(nullptr, "", ITEM_ACTION, 41);
             EXPECT_FALSE(t.AddSubMenu(&orphan));
         }},
        {"subscripts and rows", [](MenuTree& t) { t.updateSubscriptById(22, "12:00"); },
         [](MenuTree& t) {
             // An unknown id changes nothing: the subscript given to 22 is still there below.
             t.updateSubscriptById(999, "none");
             t.GoDown(20);
             const std::vector<MenuItemData> rows = t.GetSubMenuNamesWithIncative();
             ASSERT_EQ(2u, rows.size());
             EXPECT_EQ("2. Z", rows[1].name);
             EXPECT_EQ("12:00", rows[1].subscript);
             // Index 1 is Z, the last row; index 2 is past the end and answers false.
             EXPECT_TRUE(t.isSubMenuItemActive(1));
             EXPECT_FALSE(t.isSubMenuItemActive(2));
             EXPECT_FALSE(t.getActive(nullptr));
             t.GoDown(22);
             // From Z the move goes to X, the first sibling, where another step left fails and
             // does not wrap around.
             EXPECT_TRUE(t.GoLeft());
             EXPECT_EQ(21, t.current->id);
             EXPECT_FALSE(t.GoLeft());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh tree for each case keeps hidden and deleted items from reaching the next one.
        std::unique_ptr<MenuTree> tree = BuildTree();
        c.act(*tree);
        c.check(*tree);
    }
    // The messages come from different cases, so they are looked for once all of them have run.
    EXPECT_TRUE(logged("getActive menuItem == nullptr!"));
    EXPECT_TRUE(logged("MenuTree::TreeSetInvisibleItems: Can't find ID = 777"));
    EXPECT_TRUE(logged("MenuTree::TreeSetVisibleItems: Can't find ID = 778"));
}

TEST_F(MenuTreeTest, AnItemItsParentDoesNotListIsNumberedQuestionMark)
{
    MenuItem parent(nullptr, "P", ITEM_SUBMENU, 1);
    MenuItem child(&parent, "C", ITEM_ACTION, 2);
    parent.children.clear();  // the fault the numbering reports
    // The child still points to its parent, but the parent's list no longer holds it, so there is
    // no position to number and a question mark takes the number's place.
    EXPECT_EQ("? ", child.GetStrIndex());
    EXPECT_TRUE(logged("MenuItem:: GetStrIndex() C:: Stop. Error, Element didn't found! How!?"));
    MenuItem copy(nullptr, "copy", ITEM_ACTION, 3);
    copy = child;
    EXPECT_EQ("C", copy.caption);
    EXPECT_EQ(&parent, copy.parent);
    EXPECT_TRUE(copy.children.empty());
    // Both items name a parent that does not list them. The pointers are cleared before the
    // destructors run, so neither item tries to detach itself from that list.
    copy.parent = nullptr;
    child.parent = nullptr;
}

}  // namespace
