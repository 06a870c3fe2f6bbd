// The keyboard stand-in's queue is the process's: what one test pressed and
// nothing read goes before the next.
#pragma once
#include "keyboard/keyboard_api.h"

inline void DrainKeyboardQueue()
{
    for (;;) {
        Keyboard_KeyEvent_t* e = nullptr;
        int n = 0, r = 0;
        Keyboard_API_GetKeyEvents(&e, &n, &r);
        if (n == 0)
            return;
    }
}
