// The hot-key table of the keypad: /Varno/hotkeyDb.db, table HOTKEY
// (NUM_KEY 0..39 unique, ACTION, DATA), served by sqlWrapper on the menu
// thread without the configuration lock. The rows of the last listing or
// lookup stay in sqlWrapper::hotkeyNumKeys, hotkeyActions and hotkeyData.
#pragma once
#include "sqlWrapper.h"

// Key numbers run from 0 to HOTKEY_MAX.
constexpr unsigned HOTKEY_MAX = 39;
