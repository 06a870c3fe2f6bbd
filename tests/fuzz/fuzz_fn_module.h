// The fiscal storage module of a fuzz process: these definitions of the
// storage library's device calls (bsp_fiscal_mem_*) take the place of its
// I2C/socket transport, and every request is answered with the next answer
// from the input. Raw answers are the bytes as the module would give them
// (the framing is fuzzed); framed answers are [code][data length LE16][data]
// and get a correct frame around them (what is fuzzed is the decoding above
// the frame). No input, or an input used up, is a module that does not answer.
#pragma once
#include "fuzz_root.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

void FuzzModule_Answer(FuzzInput* in, bool framed);
// Instead of the input, a module of the target's own: the data of a
// successful answer to each request (command byte, then its data).
using FuzzModuleScript = std::function<std::vector<uint8_t>(uint8_t command, const uint8_t* data, size_t n)>;
void FuzzModule_Script(FuzzModuleScript script);
// Requests the module took since the process started.
unsigned FuzzModule_Exchanges();
