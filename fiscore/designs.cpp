// Receipt designs (see designs.h): the built-in block, the choice of the
// design in force, the upload of a new block and what goes to the printer.
// Main loop only.
#include "designs.h"

#include "CLogHelper.h"
#include "command_buffer_linux.h"
#include "devices.h"
#include "heatprint.h"
#include "network_linux.h"
#include "non_volatile_memory.h"
#include "solum_memory_linux.h"
#include "status.h"
#include "timer.h"

#include "heatprint/heatprint_API.h"

#include <cstring>
#include <vector>

// Keeps one design image in Design and derives the paper width and reprint font from it.
// InitDesigns picks the number from the configuration, or the default when a blocking fatal state
// is set, copies the image out of the built-in block or the designs area, and hands strings and
// image to the printer. LoadDesigns only stores an uploaded block, so it takes effect at the next
// InitDesigns. The query functions read Design as left there, and a zero size word marks it empty.
// PrintGraphDesign sends the printer block numbers alone.
uint8_t CurrentDesign = 0;
uint8_t Design[DESIGN_SIZE];
uint32_t DesignsAddress = SOLUM_DESIGNS_ADDRESS;
uint32_t DesignsSize = SOLUM_DESIGNS_SIZE;
uint8_t RecvPrintReFont = 0;

namespace {

constexpr uint16_t FATAL_DESIGN_BLOCKING = FATAL_NVR | FATAL_REGISTRATION | FATAL_NOT_AUTHORIZED;
constexpr uint8_t DEFAULT_DESIGN = 4;
constexpr uint8_t DESIGN_NUMBER_MASK = 0x1F;  // configuration byte 11, bits 0..4
constexpr uint8_t ACK = 0x06;
constexpr uint32_t BYTE_WAIT_TICKS = 200;     // 2 s
constexpr uint32_t BYTE_POLL_TICKS = 5;       // 50 ms
constexpr uint32_t DESIGN_STRING_COUNT = 24;

// Header fields of the five built-in designs.
struct BuiltIn {
    uint16_t size;
    bool paper57;
    uint8_t byte3;
    uint8_t attributes;
    uint8_t reprintFont;
};

// The sizes add up to 17962, which with the 4-byte block header is exactly INTRN_DESIGNS_SIZE. A
// larger size needs a larger constant, or the writes below run past the vector.
const BuiltIn BUILT_IN[5] = {
    {3539, false, 7, 0, 1},
    {3646, false, 2, 1, 0},
    {3568, false, 1, 4, 0},
    {3611, true, 7, 1, 0},
    {3598, true, 2, 4, 0},
};

constexpr size_t QR_REFERENCE = 116;

// The built-in block. Its header fields are those of the table above; the
// graphic blocks are printer data that this core only hands on, so they are
// laid out here as plain numbered blocks: each section reference gets its
// own run of blocks, and the block kinds run through 0..85, kind 23 only in
// the range of the QR code (the printer draws it from design parameter 40).
std::vector<uint8_t> buildIntrnDesigns()
{
    std::vector<uint8_t> block(INTRN_DESIGNS_SIZE, 0);
    PutLE16(block.data(), static_cast<uint16_t>(INTRN_DESIGNS_SIZE));
    block[3] = 5;
    size_t at = 4;
    for (const BuiltIn& b : BUILT_IN) {
        uint8_t* d = block.data() + at;
        PutLE16(d, b.size);
        d[DESIGN_FLAGS] = b.paper57 ? DESIGN_FLAG_57MM : 0;
        d[3] = b.byte3;
        d[DESIGN_ATTRIBUTES] = b.attributes;
        d[DESIGN_VERSION] = DESIGN_VERSION_VALUE;
        d[DESIGN_REPRINT_FONT] = b.reprintFont;
        // For the first design this gives (3539 - 182) / 12 = 279 blocks, 43 references and runs
        // of 6. The divisions round down, so blocks 258 to 278 exist but no reference names them.
        const size_t blocks = (b.size - DESIGN_BLOCKS_OFFSET) / DESIGN_BLOCK_ENTRY_SIZE;
        const size_t refs = (DESIGN_BLOCKS_OFFSET - DESIGN_REFS_OFFSET) / 4;
        const size_t run = blocks / refs;
        for (size_t r = 0; r < refs; ++r) {
            uint8_t* ref = d + DESIGN_REFS_OFFSET + 4 * r;
            PutLE16(ref, static_cast<uint16_t>(r * run));
            PutLE16(ref + 2, static_cast<uint16_t>(run));
        }
        const size_t qrFirst = ((QR_REFERENCE - DESIGN_REFS_OFFSET) / 4) * run;
        for (size_t i = 0; i < blocks; ++i) {
            uint8_t* entry = d + DESIGN_BLOCKS_OFFSET + DESIGN_BLOCK_ENTRY_SIZE * i;
            // 7 and 86 share no factor, so the product gives each kind once in 86 consecutive
            // blocks. Kind 23 would fall on blocks 77, 163 and 249; those become 24, and block 27
            // * 6 = 162, the start of the QR range, takes it instead.
            uint16_t kind = static_cast<uint16_t>((i * 7) % 86);
            if (i == qrFirst)
                kind = DESIGN_BLOCK_LOGO;
            else if (kind == DESIGN_BLOCK_LOGO)
                kind = 24;
            PutLE16(entry, static_cast<uint16_t>(i));
            PutLE16(entry + DESIGN_BLOCK_KIND_OFFSET, kind);
        }
        at += b.size;
    }
    // The adjust byte is still 0 here, so the sum covers the other bytes; a low byte of 0x30 gives
    // 0xD0, and 0 gives 0x100, which the cast turns into 0.
    unsigned sum = 0;
    for (uint8_t byte : block)
        sum += byte;
    block[2] = static_cast<uint8_t>(0x100 - (sum & 0xFF));
    return block;
}

void clearDesign() { std::memset(Design, 0, sizeof Design); }

bool designEmpty() { return GetLE16(Design) == 0; }

// Copies design `number` (1-based) of a designs block into Design.
bool takeFromBlock(const uint8_t* block, size_t blockSize, size_t index)
{
    if (blockSize < 4)
        return false;
    // A block has no offset table, so the walk adds up the sizes. index counts from 0: index 1 of
    // the built-in block lies at 4 + 3539 = 3543. A zero size stops the walk, as it could not move
    // on.
    size_t at = 4;
    for (size_t i = 0; i < index; ++i) {
        if (at + 2 > blockSize)
            return false;
        uint16_t size = GetLE16(block + at);
        if (size == 0)
            return false;
        at += size;
    }
    if (at + 2 > blockSize)
        return false;
    uint16_t size = GetLE16(block + at);
    if (size < DESIGN_HEADER_SIZE || size > DESIGN_SIZE || at + size > blockSize)
        return false;
    // Clearing comes after the checks, so a refused image leaves Design as it was, and a shorter
    // image keeps no tail of a longer one.
    clearDesign();
    std::memcpy(Design, block + at, size);
    return true;
}

// Design `number` (16 and up) from the designs area, after the block checks.
bool loadFromArea(uint8_t number)
{
    std::vector<uint8_t> area(DesignsSize, 0);
    if (SolumMemory_Read(DesignsAddress, area.data(), DesignsSize) != SOLUM_OK)
        return false;
    uint16_t length = GetLE16(area.data());
    uint8_t count = area[3];
    if (length >= DesignsSize || count > DESIGNS_MAX_COUNT)
        return false;
    if (length != 0) {
        unsigned sum = 0;
        for (size_t i = 0; i < length; ++i)
            sum += area[i];
        if ((sum & 0xFF) != 0)
            return false;
    }
    size_t index = static_cast<size_t>(number - DESIGN_FIRST_LOADED);
    if (index >= count)
        return false;
    return takeFromBlock(area.data(), area.size(), index);  // a design must end inside the area
}

bool mayPrint() { return (config[CONFIG_PRINT_OPTIONS] & CONFIG_PRINT_OFF_BIT) == 0; }

const char* textAt(const uint8_t* record, size_t offset) { return reinterpret_cast<const char*>(record + offset); }

// Waits up to 2 s for a byte of the main command channel.
bool nextChannelByte(uint8_t* byte)
{
    // The unsigned difference stays right when the tick counter wraps. The buffer is looked at
    // before the deadline, so a byte already there is taken even when late.
    uint32_t start = Timer_GetCounter();
    for (;;) {
        if (CommandBuffer_GetCount() > 0) {
            *byte = CommandBuffer_GetChar();
            return true;
        }
        if (Timer_GetCounter() - start >= BYTE_WAIT_TICKS)
            return false;
        Network_Process();
        CommandBuffer_WaitMain(BYTE_POLL_TICKS);
    }
}

} // namespace

const uint8_t* IntrnDesigns()
{
    static const std::vector<uint8_t> block = buildIntrnDesigns();
    return block.data();
}

void InitDesigns()
{
    SolumMemory_InitDesigns(&DesignsAddress, &DesignsSize);
    // Zeroing the header and references is enough to make the design empty for the paths that
    // return before a new image is copied.
    std::memset(Design, 0, DESIGN_BLOCKS_OFFSET);
    CurrentDesign = DEFAULT_DESIGN;
    if (!mayPrint())
        return;
    if (!(FatalStatus & FATAL_DESIGN_BLOCKING)) {
        // Five bits give 0..31: 1..5 are built in, 16..31 index the area, and 6..15 are refused
        // below.
        CurrentDesign = config[CONFIG_DOC_OPTIONS] & DESIGN_NUMBER_MASK;
        if (nTypeKKM != 57) {
            clearDesign();  // the other types print without designs
            return;
        }
        if (CurrentDesign == 0) {
            clearDesign();
            PrintOn57mm = 0;
            Heatprint_API_LoadDesign(Design, DESIGN_SIZE);
            return;
        }
    } else if (nTypeKKM != 57) {
        clearDesign();
        return;
    }

    bool ok;
    if (CurrentDesign >= 1 && CurrentDesign <= 5) {
        ok = takeFromBlock(IntrnDesigns(), INTRN_DESIGNS_SIZE, CurrentDesign - 1u);
    } else if (CurrentDesign >= DESIGN_FIRST_LOADED) {
        ok = loadFromArea(CurrentDesign);
        // Only loaded images need this test, since buildIntrnDesigns writes the expected version
        // itself. The number drops to 0, so later queries see no design.
        if (ok && Design[DESIGN_VERSION] != DESIGN_VERSION_VALUE) {
            clearDesign();
            CurrentDesign = 0;
            CPrintF("\r\nОШИБКА ВЕРСИИ ДИЗАЙНА %d\r\n", 0);
            return;
        }
        if (ok)
            Design[DESIGN_ATTRIBUTES] &= 0x1F;
    } else {
        ok = false;
    }
    // CurrentDesign keeps the refused number, but Design is empty, so GetNewDesign returns false.
    if (!ok) {
        CLOG(LOG_WARN, "design %u refused", unsigned(CurrentDesign));
        CPrintF("\r\n   ОШИБКА ДИЗАЙНА\r\n");
        return;
    }
    RecvPrintReFont = Design[DESIGN_REPRINT_FONT];
    PrintOn57mm = (Design[DESIGN_FLAGS] & DESIGN_FLAG_57MM) ? 1 : 0;
    LoadDesignStrings();
    Heatprint_API_LoadDesign(Design, DESIGN_SIZE);  // a printer without designs refuses; nothing depends on it
}

uint8_t LoadDesigns(uint32_t length)
{
    SolumMemory_InitDesigns(&DesignsAddress, &DesignsSize);
    if (length >= DesignsSize)
        return 3;
    // The answer has to leave the buffer before the wait begins, or the 2 s of the first byte
    // would run while it still sits there.
    CommandBuffer_SendChar(ACK);
    CommandBuffer_Flush();
    // Collected in memory first, so the stored block stays untouched while bytes arrive. A length
    // of 0 writes nothing.
    std::vector<uint8_t> bytes;
    bytes.reserve(length);
    uint8_t byte = 0;
    while (bytes.size() < length) {
        if (!nextChannelByte(&byte)) {
            CLOG(LOG_WARN, "designs upload stopped after %u of %u bytes", unsigned(bytes.size()), unsigned(length));
            if (!bytes.empty())
                SolumMemory_Write(DesignsAddress, bytes.data(), static_cast<uint32_t>(bytes.size()));
            SolumMemory_WriteWord(DesignsAddress, 0);  // no partial block is ever used
            return 5;
        }
        bytes.push_back(byte);
    }
    if (!bytes.empty())
        SolumMemory_Write(DesignsAddress, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return 0;
}

bool GetNewDesign(uint8_t* number)
{
    if (number)
        *number = CurrentDesign;
    return nTypeKKM == 57 && CurrentDesign != 0 && !designEmpty();
}

bool IsDesignLogo(uint32_t range)
{
    if (!GetNewDesign(nullptr))
        return false;
    // Reference 0x000600A2 means 6 blocks from block 162; the first entry is then at 182 + 12 *
    // 162 = 2126 and its kind at 2132.
    uint32_t first = range & 0xFFFF, count = range >> 16;
    size_t size = GetLE16(Design);
    if (size > DESIGN_SIZE)
        size = DESIGN_SIZE;
    for (uint32_t b = first; b < first + count; ++b) {
        size_t entry = DESIGN_BLOCKS_OFFSET + DESIGN_BLOCK_ENTRY_SIZE * b;
        if (entry + DESIGN_BLOCK_ENTRY_SIZE > size)
            break;
        if (GetLE16(Design + entry + DESIGN_BLOCK_KIND_OFFSET) == DESIGN_BLOCK_LOGO)
            return true;
    }
    return false;
}

uint8_t GetPaperType() { return (Design[DESIGN_FLAGS] & DESIGN_FLAG_57MM) ? 1 : 0; }

// offset is a byte offset in the image, not a reference number: 116 in a built-in design gives
// 0x000600A2. An offset past the references gives 0, an empty range.
uint32_t DesignReference(size_t offset)
{
    if (offset + 4 > DESIGN_BLOCKS_OFFSET)
        return 0;
    return GetLE32(Design + offset);
}

uint8_t PrintGraphDesign(uint32_t range)
{
    if (!mayPrint())
        return 0;
    return Heatprint_API_PrintDesignBlock(range & 0xFFFF, range >> 16) == 0 ? 0 : PRINT_ERR_PRINTER;
}

uint8_t LoadDesignStrings()
{
    for (uint32_t n = 0; n < DESIGN_STRING_COUNT; ++n) {
        const char* text;
        // Numbers 0..3 are header lines, 4..8 footer lines and 9..23 lines of Extra, so number 10
        // is the second Extra line.
        if (n < 4)
            text = textAt(config, CONFIG_HEADER_LINES + CONFIG_LINE_WIDTH * n);
        else if (n < 9)
            text = textAt(config, CONFIG_FOOTER_LINES + CONFIG_LINE_WIDTH * (n - 4));
        else
            text = textAt(Extra, EXTRA_LINE_WIDTH * (n - 9));
        uint32_t length = static_cast<uint32_t>(strnlen(text, CONFIG_LINE_WIDTH));
        int r = Heatprint_API_SetString(n, text, length);
        // A printer without design strings would refuse the rest too, so the first such answer
        // ends the loop as a success.
        if (r == HEATPRINT_NOT_SUPPORTED)
            return 0;
        if (r != 0)
            return PRINT_ERR_PRINTER;
    }
    return 0;
}

uint8_t SetDesignString(uint32_t number, const char* text)
{
    uint32_t length = text ? static_cast<uint32_t>(strnlen(text, CONFIG_LINE_WIDTH)) : 0;
    int r = Heatprint_API_SetString(number, text ? text : "", length);
    return (r == 0 || r == HEATPRINT_NOT_SUPPORTED) ? 0 : PRINT_ERR_PRINTER;
}
