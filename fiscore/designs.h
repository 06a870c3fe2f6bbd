// Receipt designs: the built-in design images, the designs block that the
// host loads into the designs area of the state files, the choice of the
// design in force and what it hands to the printer (the image, its strings,
// its graphic blocks). On device types other than 57 a design only selects
// the paper width and the layout of the position lines; the graphic blocks
// need a printer with design support.
//
// Main loop only. Saves the designs area (LoadDesigns); everything else is
// memory, rebuilt by InitDesigns at start-up and after the settings change.
//
// Designs block: length u16 | adjust byte (the block's bytes add up to 0
// mod 256) | count (<= 10) | designs one after the other.
// Design image: size u16 | flags (bit 5: 57-mm paper) | byte 3 | attribute
// byte | version (2) | reprint font | byte 7 | 174 bytes of section
// references (first block u16, count u16) from offset 8 | 12-byte block
// entries from offset 182 (kind u16 at entry offset 6; kind 23 is a logo).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t DESIGN_SIZE = 4182;          // the buffer of the design in force
constexpr size_t DESIGN_HEADER_SIZE = 8;
constexpr size_t DESIGN_REFS_OFFSET = 8;
constexpr size_t DESIGN_BLOCKS_OFFSET = 182;
constexpr size_t DESIGN_BLOCK_ENTRY_SIZE = 12;
constexpr size_t DESIGN_BLOCK_KIND_OFFSET = 6;
constexpr uint16_t DESIGN_BLOCK_LOGO = 23;
constexpr size_t DESIGN_FLAGS = 2;
constexpr uint8_t DESIGN_FLAG_57MM = 0x20;
constexpr size_t DESIGN_ATTRIBUTES = 4;
constexpr size_t DESIGN_VERSION = 5;
constexpr uint8_t DESIGN_VERSION_VALUE = 2;
constexpr size_t DESIGN_REPRINT_FONT = 6;
constexpr size_t DESIGNS_MAX_COUNT = 10;
constexpr size_t INTRN_DESIGNS_SIZE = 17966;
constexpr uint8_t DESIGN_FIRST_LOADED = 16;   // design numbers 16 and up: the loaded block

extern uint8_t CurrentDesign;     // 0 none, 1..5 built in, 16.. loaded
extern uint8_t Design[DESIGN_SIZE];
extern uint32_t DesignsAddress;   // the designs area in the emulated memory map
extern uint32_t DesignsSize;
extern uint8_t RecvPrintReFont;   // reprint font of the design in force

// The five built-in designs as one designs block (INTRN_DESIGNS_SIZE bytes).
const uint8_t* IntrnDesigns();

void InitDesigns();
// Command 0x17: ACK, then `length` bytes from the command channel into the
// designs area (2 s per byte). 0, 3 (too long) or 5 (a byte did not come:
// the area is marked empty).
uint8_t LoadDesigns(uint32_t length);
bool GetNewDesign(uint8_t* number);
// range: first block in the low 16 bits, block count in the high 16 bits.
bool IsDesignLogo(uint32_t range);
uint8_t GetPaperType();
// The section reference stored at `offset` of the design in force.
uint32_t DesignReference(size_t offset);
// Asks the printer to print the blocks of `range`; 0 or 9.
uint8_t PrintGraphDesign(uint32_t range);
uint8_t LoadDesignStrings();
uint8_t SetDesignString(uint32_t number, const char* text);
