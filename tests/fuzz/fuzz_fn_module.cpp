// The fuzz process's storage module; see fuzz_fn_module.h.
#include "fuzz_fn_module.h"

#include "fnlink_1_1/bsp_fiscal_mem.h"
#include "fnlink_1_1/fs_frame.h"

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

FuzzInput* g_in = nullptr;
bool g_framed = false;
FuzzModuleScript g_script;
std::vector<uint8_t> g_answer;
unsigned g_exchanges = 0;

// A little past the frame limit, so that over-long answers come up too.
constexpr size_t kAnswerSpan = FS_FRAME_MAX + 64;

void putFramed(uint8_t code, const uint8_t* bytes, size_t n)
{
    const size_t field = n + 1;
    g_answer.push_back(0x04);
    g_answer.push_back(static_cast<uint8_t>(field & 0xFF));
    g_answer.push_back(static_cast<uint8_t>(field >> 8));
    g_answer.push_back(code);
    g_answer.insert(g_answer.end(), bytes, bytes + n);
    const unsigned short crc = fs_crc16(g_answer.data() + 1, static_cast<unsigned>(g_answer.size() - 1));
    g_answer.push_back(static_cast<uint8_t>(crc & 0xFF));
    g_answer.push_back(static_cast<uint8_t>(crc >> 8));
}

void nextAnswer()
{
    g_answer.clear();
    if (!g_framed) {
        size_t n = g_in->u16() % kAnswerSpan;
        const uint8_t* bytes = g_in->take(n);
        g_answer.assign(bytes, bytes + n);
        return;
    }
    const uint8_t code = g_in->byte();
    size_t n = g_in->u16() % kAnswerSpan;
    const uint8_t* bytes = g_in->take(n);
    putFramed(code, bytes, n);
}

} // namespace

void FuzzModule_Answer(FuzzInput* in, bool framed)
{
    g_in = in;
    g_framed = framed;
    g_answer.clear();
}

void FuzzModule_Script(FuzzModuleScript script) { g_script = std::move(script); }

unsigned FuzzModule_Exchanges() { return g_exchanges; }

// The module, as the library sees it (fm_handle stays the library's own).
extern "C" {
int bsp_fiscal_mem_init(void)
{
    fm_handle = 3;
    return fm_handle;
}
int bsp_fiscal_mem_write(const unsigned char* frame, int length)
{
    if (!frame || length < 6 || length > static_cast<int>(FS_FRAME_MAX))
        std::abort();  // the library never sends a frame outside its own limits
    ++g_exchanges;
    g_answer.clear();
    if (g_script) {
        // The request frame: start, length (2), command, data, check code (2).
        const std::vector<uint8_t> data = g_script(frame[3], frame + 4, static_cast<size_t>(length - 6));
        putFramed(0, data.data(), data.size());
        return 0;
    }
    if (!g_in || g_in->left() == 0)
        return -1;
    nextAnswer();
    return 0;
}
int bsp_fiscal_mem_read(unsigned char* buffer, int length)
{
    if (length <= 0)
        return -1;
    // The first `length` bytes of the current answer; an empty answer is no acknowledge.
    if (g_answer.empty())
        return -1;
    for (int i = 0; i < length; ++i)
        buffer[i] = static_cast<size_t>(i) < g_answer.size() ? g_answer[i] : 0;
    return 0;
}
int bsp_fiscal_mem_close(void)
{
    fm_handle = -1;
    return 0;
}
}
