// Printing documents read back from the fiscal storage's archive: command
// 0x73 prints the archive summary of one document or of every registration
// document; the reprint of the last receipt rebuilds the whole receipt from
// its tag-value form in the archive.
//
// Main loop only (storage commands and printing); saves nothing. Results are
// 0, a storage result (fn_linux.h: 98, 99, 0x40 + code) or a print
// error (8, 9), returned where they occur.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Command 0x73: document number (0: every registration document), flags
// (optional; bit 0: no cut).
uint8_t FnPrintFNDoc();
// The archive summary of one document.
uint8_t PrintFNDoc(uint32_t number);
// The storage's last document reprinted in full (the engine's reprint hook).
uint8_t PrintFNDoc_PrintLastDoc();
// A receipt of the archive printed from its tags.
uint8_t printDoc(uint32_t number);
// Registers the reprint with the document engine (start-up).
void PrintArchive_Init();

// One tag of a document: its value is not owned.
struct ArchiveTag {
    uint16_t tag = 0;
    uint16_t length = 0;
    const uint8_t* value = nullptr;
};
// A tag with a copy of its value and a terminating zero.
struct ArchiveTagCopy {
    uint16_t tag = 0;
    uint16_t length = 0;
    uint8_t value[257] = {0};
};

// 1 for a tag handled as it is read (positions, agent data), else 0.
int isSkippedTag(const ArchiveTag& tag);
// The first tag `tag` inside the value of a position (tag 1059); values
// longer than 256 bytes are cut. 1 when found, else 0.
int getWareTlv(uint16_t tag, const uint8_t* position, uint16_t length, ArchiveTagCopy* out);

// Parts of the reprint that tests check on their own.
// The tax rate 1..6 of format 1.05 to the device's tax index 0..5.
uint8_t PrintArchive_RateToTax(uint8_t rate);
// The rate 1..6 named by the first tax tag (1102..1107) of a position; 0 for none.
uint8_t PrintArchive_RateFromTaxTags(const uint8_t* position, uint16_t length);
// The QR template with its fields replaced from the document's tags.
std::string PrintArchive_QrText(const char* qrTemplate, const ArchiveTag* tags, size_t count);
