// Command dispatcher: runs one step of the active command through the command
// table, applies the table's checks and side actions, and ends the command
// with its reply (or withholds it in packet mode). Main thread only, with
// ofd_mutex held by the caller.
#pragma once
#include <cstdint>

void DoFunction();
// Applies the preconditions of a command's row (fatal state, start of work,
// open document, packet mode) in the row's order: 0 when they hold, else the
// refusal. The dispatcher applies them before the handler; the handlers of
// rows marked as checking late call it once their fields are read.
uint8_t CommandChecks(uint8_t code);
// Ends the command: the diagnostic record, the commit point, the reply.
// Returns the result answered (the save error when the commit failed).
uint8_t CmdEndProc(uint8_t code, uint8_t result);
bool check_for_cmd_bloking();
void command_blocking_procedure();
const char* PrintCommandDescription(uint8_t code);
const char* PrintErrorDescription(uint8_t code);
// Text of an extended error code, or nullptr when the table has none.
const char* StatusErrorExtText(uint16_t code);

// Result codes that steer multi-step commands; never sent.
constexpr uint8_t CMD_NEXT_STEP = 20;
constexpr uint8_t CMD_SAME_STEP = 21;
