// The diagnostics module list: the basic five for unknown articles, each row
// shape of the model table, and the table's make-up.
#include "EncodeConvertor.h"
#include "equipment.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Checks which diagnostic modules an article number leads to. getModules replaces the caller's
// list with five basic modules and, if the article is in the table, appends that row's extras in
// the row's order. The tests reduce modules to their ids through this helper, so lists compare as
// plain numbers, and they find a sample article by its extras and not by a fixed number.
std::vector<int> ids(const std::vector<Equipment::Module>& modules)
{
    std::vector<int> out;
    for (const auto& m : modules)
        out.push_back(m.id);
    return out;
}

// An article of the table whose extras are exactly `extras`.
std::string articleWith(const std::vector<int>& extras)
{
    for (const auto& row : Equipment::DEVICES_TABLE)
        if (ids(row.second) == extras)
            return row.first;
    // An empty string means that no row matches. Callers must check for it, since getModules
    // accepts an empty article too and would return just the basic five.
    return std::string();
}

TEST(Equipment, UnknownOrEmptyArticleGivesTheBasicFive)
{
    // Two of these come close to an article's form, one with a trailing space and one with 12
    // characters instead of 13.
    for (const std::string article : {"", "4600000001001 ", "460000000100", "unknown"}) {
        std::vector<Equipment::Module> modules(3, Equipment::MODULE_FS);  // replaced, not appended to
        Equipment::getModules(article, modules);
        EXPECT_EQ(ids(modules), (std::vector<int>{0, 1, 2, 3, 4})) << "'" << article << "'";
    }
}

TEST(Equipment, TableRowsAppendTheirExtrasInOrder)
{
    // Order within a row matters: {7, 5} must give 0, 1, 2, 3, 4, 7, 5, and a row stored as {5, 7}
    // wouldn't be found.
    const std::vector<std::vector<int>> rows = {{7}, {6}, {5}, {7, 6}, {7, 5}, {6, 5}, {7, 6, 5}};
    for (const auto& extras : rows) {
        const std::string article = articleWith(extras);
        ASSERT_FALSE(article.empty());
        std::vector<Equipment::Module> modules;
        Equipment::getModules(article, modules);
        std::vector<int> expected = {0, 1, 2, 3, 4};
        expected.insert(expected.end(), extras.begin(), extras.end());
        EXPECT_EQ(ids(modules), expected) << article;
    }
}

TEST(Equipment, TableHoldsTwentyThreeModelsWithTheGivenCounts)
{
    std::map<std::vector<int>, int> counts;
    for (const auto& row : Equipment::DEVICES_TABLE) {
        EXPECT_EQ(row.first.size(), 13u);
        ++counts[ids(row.second)];
    }
    EXPECT_EQ(Equipment::DEVICES_TABLE.size(), 23u);
    // The counts add up to the table's size: 11 + 6 * 2 = 23. A model added to the table changes
    // both this map and the total above.
    const std::map<std::vector<int>, int> expected = {{{7}, 11},   {{6}, 2},    {{5}, 2},      {{7, 6}, 2},
                                                      {{7, 5}, 2}, {{6, 5}, 2}, {{7, 6, 5}, 2}};
    EXPECT_EQ(counts, expected);
}

TEST(Equipment, ModuleNamesAndCodes)
{
    struct Row {
        const Equipment::Module& m;
        int id;
        const char* name;
        const char* code;
    };
    const Row rows[] = {
        {Equipment::MODULE_KEYBOARD_BEEPER, 0, "Клавиатура", "KEYBOARD_BEEPER"},
        {Equipment::MODULE_USB, 1, "USB / FLASH", "USB_FLASH"},
        {Equipment::MODULE_NAND, 2, "NAND", "NAND MEMORY"},
        {Equipment::MODULE_PRINTER, 3, "Принтер", "PRINTER"},
        {Equipment::MODULE_DRAWER, 4, "Денежный ящик", "DRAWER"},
        {Equipment::MODULE_INTEGRATED_SCANNER, 5, "Встроенный сканер", "INTEGRATED_SCANNER"},
        {Equipment::MODULE_2G, 6, "2G модем", "2G_MODEM"},
        {Equipment::MODULE_FS, 7, "ФН", "FS"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.m.id, r.id);
        // The module holds its name in CP866 while the literals here are in the source's encoding,
        // so they are converted first. The code is compared as it stands.
        EXPECT_EQ(r.m.name, toCp866(r.name)) << r.code;
        EXPECT_EQ(r.m.code, r.code);
    }
}

} // namespace
