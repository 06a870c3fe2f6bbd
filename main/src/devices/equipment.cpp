// The module records and the model table of the diagnostics. Names are
// converted to CP866 once, when the tables are built.
#include "equipment.h"

#include "EncodeConvertor.h"
#include "logstore/logstore.h"

// Builds the list of hardware modules that belong to a register model, looked up by its article.
// The module records are created first, then copied into the basic set and into the table of
// extras, so their order in the file matters. getModules() joins the basic set with the extras of
// the article and logs the outcome through viewModules().
const Equipment::Module Equipment::MODULE_KEYBOARD_BEEPER{KEYBOARD_BEEPER, toCp866("Клавиатура"), "KEYBOARD_BEEPER"};
const Equipment::Module Equipment::MODULE_USB{USB, toCp866("USB / FLASH"), "USB_FLASH"};
const Equipment::Module Equipment::MODULE_NAND{NAND, toCp866("NAND"), "NAND MEMORY"};
const Equipment::Module Equipment::MODULE_PRINTER{PRINTER, toCp866("Принтер"), "PRINTER"};
const Equipment::Module Equipment::MODULE_DRAWER{DRAWER, toCp866("Денежный ящик"), "DRAWER"};
const Equipment::Module Equipment::MODULE_INTEGRATED_SCANNER{INTEGRATED_SCANNER, toCp866("Встроенный сканер"),
                                                             "INTEGRATED_SCANNER"};
const Equipment::Module Equipment::MODULE_2G{MODEM_2G, toCp866("2G модем"), "2G_MODEM"};
const Equipment::Module Equipment::MODULE_FS{FS, toCp866("ФН"), "FS"};

// Holds copies of the records above. Objects of one source file are initialised in the order of
// their definitions, so moving this list ahead of them would copy records not yet built.
const std::vector<Equipment::Module> Equipment::BASIC = {MODULE_KEYBOARD_BEEPER, MODULE_USB, MODULE_NAND,
                                                         MODULE_PRINTER, MODULE_DRAWER};

// The register models' articles and their extra modules, as supplied with the
// model list (fiscal storage, 2G modem, built-in scanner in that order).
const std::map<std::string, std::vector<Equipment::Module>> Equipment::DEVICES_TABLE = {
    {"4600000001001", {MODULE_FS}},
    {"4600000001002", {MODULE_FS}},
    {"4600000001003", {MODULE_FS}},
    {"4600000001004", {MODULE_FS}},
    {"4600000001005", {MODULE_FS}},
    {"4600000001006", {MODULE_FS}},
    {"4600000001007", {MODULE_FS}},
    {"4600000001008", {MODULE_FS}},
    {"4600000001009", {MODULE_FS}},
    {"4600000001010", {MODULE_FS}},
    {"4600000001011", {MODULE_FS}},
    {"4600000002001", {MODULE_2G}},
    {"4600000002002", {MODULE_2G}},
    {"4600000003001", {MODULE_INTEGRATED_SCANNER}},
    {"4600000003002", {MODULE_INTEGRATED_SCANNER}},
    {"4600000004001", {MODULE_FS, MODULE_2G}},
    {"4600000004002", {MODULE_FS, MODULE_2G}},
    {"4600000005001", {MODULE_FS, MODULE_INTEGRATED_SCANNER}},
    {"4600000005002", {MODULE_FS, MODULE_INTEGRATED_SCANNER}},
    {"4600000006001", {MODULE_2G, MODULE_INTEGRATED_SCANNER}},
    {"4600000006002", {MODULE_2G, MODULE_INTEGRATED_SCANNER}},
    {"4600000007001", {MODULE_FS, MODULE_2G, MODULE_INTEGRATED_SCANNER}},
    {"4600000007002", {MODULE_FS, MODULE_2G, MODULE_INTEGRATED_SCANNER}},
};

// Article "4600000004001" gives the five basic modules followed by MODULE_FS and MODULE_2G, seven
// in all. An unknown article is no error for the caller: it gets the basic five, and only the log
// tells the difference.
void Equipment::getModules(const std::string& article, std::vector<Module>& modules)
{
    // Assignment discards what the caller's vector held, so repeated calls with the same vector do
    // not pile up modules.
    modules = BASIC;
    auto found = DEVICES_TABLE.find(article);
    if (found != DEVICES_TABLE.end())
        modules.insert(modules.end(), found->second.begin(), found->second.end());
    else
        logWARN_c(0, "%s Additional equipment for device with article: %s dont found!", "getModules",
                  article.c_str());
    viewModules(modules);
}

// The names go to the log in CP866, as they are stored.
void Equipment::viewModules(const std::vector<Module>& modules)
{
    logWARN_c(0, "Modules:");
    for (const Module& m : modules)
        logWARN_c(0, "\tname: [%s]", m.name.c_str());
}
