// The library's process-wide objects and the steps of one operation.
#pragma once
#include "bankterm/bankterm.h"
#include "clientsocket.h"
#include "terminal.h"

#include <string>

extern Terminal pos;
extern IpOnCash ipc;
extern int process_timeout;

// Caps of what the terminal may ask of the relay.
constexpr int RECEIVE_BYTES_CAP = 64 * 1024;

std::string gitVersion();
void initLogger(size_t fileSize, const std::string& level, bool console, bool file);
int init_operation(const std::string& name, const std::string& request);
int end_operation();
std::string process_transaction(LibraryConfiguration config);
OperationStatuses get_status(const std::string& name);
// The dotted IPv4 address of a host name, "" when it has none (the
// system's resolver; the fuzzer's own, which asks no network).
extern std::string (*resolve_host)(const std::string& name);
// Card numbers (runs of 13 to 19 digits) kept to their first 6 and last 4.
std::string mask_pan(const std::string& text);

extern const char* const TIMEOUT_RESULT;
extern const char* const FAILURE_RESULT;
