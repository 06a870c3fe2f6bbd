// Fuzzes the core's readers of archive documents: the TLVs of a document read
// back for the reprint (the structured tags and their nested TLVs), the
// archive record that command 0x73 prints, and command 0x78's requests 15
// and 16 (a client's reading of a document's TLVs as hexadecimal digits).
// The module is replaced in this process (see fuzz_fn_module.h) and answers
// with framed answers from the input; the printed text goes to the printer's
// text file in the private root.
// Input: [operation][document number]{[answer code][data length LE16][data]}...
#include "fuzz_fn_module.h"

#include "CLogHelper.h"
#include "cycle.h"
#include "devices.h"
#include "fn_info.h"
#include "heatprint.h"
#include "params.h"
#include "print_archive.h"
#include "status.h"

#include "fnlink_1_1/fs_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string g_cwd;

// The printer's text file is written in the working directory: the private
// root while an input runs, and the fuzzer's own directory again after it
// (its paths may be relative).
struct InRoot {
    InRoot()
    {
        if (::chdir(std::getenv("REGISTER_ROOT")) != 0)
            std::abort();
    }
    ~InRoot()
    {
        if (::chdir(g_cwd.c_str()) != 0)
            std::abort();
    }
};

// Runs command 0x78 with the request fields as a client sends them.
void fnInfo(const std::string& fields)
{
    static uint8_t buffer[CMD_BUFFER_SIZE];
    std::memcpy(buffer, fields.data(), fields.size());
    CmdData = buffer;
    CmdDataSize = static_cast<uint16_t>(fields.size());
    Params_Reset();
    FnGetFNInfo();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz_MakeRoot();
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd))
        std::abort();
    g_cwd = cwd;
    c_log_setLvl(0);
    setLogLevelLib_1_1(0);
    InRoot in;
    PrintLayer_UseTextFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InRoot root;
    FuzzInput in{data, size};
    FuzzModule_Answer(&in, true);
    FatalStatus = 0;
    PrintLayer_ClearTextFile();
    for (int ops = 0; in.left() > 0 && ops < 16; ++ops) {
        const uint8_t op = in.byte();
        const uint32_t number = in.byte();
        switch (op % 4) {
        case 0:
            printDoc(number);
            break;
        case 1:
            PrintFNDoc(number);
            break;
        case 2:
            PrintFNDoc_PrintLastDoc();
            break;
        default: {
            fnInfo("15\x1C" + std::to_string(number));
            for (int i = 0; i < 4 && in.left() > 0; ++i)
                fnInfo("16");
            FnInfo_ReleaseArchiveHold();
            break;
        }
        }
        PrintLayer_Reset();
    }
    FuzzModule_Answer(nullptr, true);
    return 0;
}
