// Equipment: the hardware modules of a register model, for the diagnostics
// of the service menu: the five basic modules of every model plus the extras
// that the model table gives for the device's article. Both tables are built
// before the program's main work and never change; any thread may read them.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Equipment {
public:
    enum MODULE_ID : uint8_t {
        KEYBOARD_BEEPER = 0,
        USB = 1,
        NAND = 2,
        PRINTER = 3,
        DRAWER = 4,
        INTEGRATED_SCANNER = 5,
        MODEM_2G = 6,
        FS = 7,
    };

    struct Module {
        Module(MODULE_ID moduleId, const std::string& moduleName, const std::string& moduleCode)
            : id(moduleId), name(moduleName), code(moduleCode)
        {
        }
        MODULE_ID id;
        std::string name;  // shown on the screen (CP866)
        std::string code;  // written to the diagnostics file
    };

    static const Module MODULE_KEYBOARD_BEEPER;
    static const Module MODULE_USB;
    static const Module MODULE_NAND;
    static const Module MODULE_PRINTER;
    static const Module MODULE_DRAWER;
    static const Module MODULE_INTEGRATED_SCANNER;
    static const Module MODULE_2G;
    static const Module MODULE_FS;

    static const std::vector<Module> BASIC;
    static const std::map<std::string, std::vector<Module>> DEVICES_TABLE;

    // The basic modules, then the article's extras; an unknown article gives
    // the basic ones and a warning.
    static void getModules(const std::string& article, std::vector<Module>& modules);
    static void viewModules(const std::vector<Module>& modules);
};
