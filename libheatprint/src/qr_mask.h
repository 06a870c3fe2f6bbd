// The QR Code symbol of the printer's receipts, level M, with the mask the
// symbol standard's penalty rules choose. The encoder's own choice builds
// and scores all eight symbols and cost a receipt about a millisecond; here
// the symbol is built once with mask 0, the other seven are derived from it
// (the data modules flipped by the difference of the two patterns, the
// format bits written anew) and scored on a plain module matrix. The symbol
// is the one the encoder gives with its automatic mask.
#pragma once
#include <cstddef>
#include <cstdint>

// Fills `matrix` (side x side at a row pitch of `pitch`, non-zero = dark)
// with the symbol of `data` (`length` bytes; text mode when `text`, which
// then ends at a zero byte), versions `minVersion`..`maxVersion`, with the
// chosen mask (`mask` -1) or with mask `mask` (0..7, for the tests); returns
// the side in modules, or 0 when it cannot be encoded or does not fit `pitch`.
int QrMask_Encode(const uint8_t* data, size_t length, bool text, int minVersion, int maxVersion, uint8_t* matrix,
                  int pitch, int mask = -1);

// The standard's penalty of a whole symbol (rules N1 to N4).
long QrMask_Penalty(const uint8_t* matrix, int side, int pitch);
