// The scratch root of the benchmarks that build a whole Menu: the stores'
// directories, the screen's icons and font in the working directory and a
// configuration database; one per process.
#pragma once
#include "platform/root.h"
#include "scratch_root.h"
#include "sqlWrapper.h"

#include <filesystem>
#include <string>

#include <unistd.h>

class MenuBenchRoot {
public:
    static MenuBenchRoot& get()
    {
        static MenuBenchRoot root;
        return root;
    }
    bool ok() const { return ok_; }

private:
    MenuBenchRoot()
    {
        namespace fs = std::filesystem;
        root_ = MakeScratchRoot("varno-menu-bench");
        if (root_.empty())
            return;
        std::error_code ec;
        for (const char* dir : {"/Varno", "/run", "/var/log"})
            fs::create_directories(Platform_Path(dir), ec);
        const std::string varno = Platform_Path("/Varno");
        fs::copy(std::string(LCD_ICO_PARENT) + "/ico", varno + "/ico", fs::copy_options::recursive, ec);
        if (!ec)
            fs::copy_file(std::string(LCD_ICO_PARENT) + "/keyrus.fnt", varno + "/keyrus.fnt", ec);
        ok_ = !ec && ::chdir(varno.c_str()) == 0 && sqlWrapper().createConfigDb() == 0;
    }
    ~MenuBenchRoot() { RemoveScratchRoot(root_); }

    std::string root_;
    bool ok_ = false;
};
