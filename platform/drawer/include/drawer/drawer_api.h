// libdrawer: the cash drawer. This stand-in has no drawer to open: under
// REGISTER_ROOT it appends one line (the drawer number) per opening to
// $REGISTER_ROOT/run/drawer_openings, so that a test can count them; without a
// root it only answers.
#pragma once

#define DRAWER_OPENINGS_PATH "/run/drawer_openings"

class drawer_API {
public:
    // Opens drawer `drawer` (the program uses 1). 0, or -1 when the opening
    // could not be recorded.
    static int open(int drawer);
};
