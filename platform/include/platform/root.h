// Every absolute path of the register goes through Platform_Path: on the board
// REGISTER_ROOT is unset and paths stay as they are; on a PC the tests and the
// demo point REGISTER_ROOT at a temporary root laid out like the board.
#pragma once
#include <string>

// The root prefix in force ("" on the board).
std::string Platform_Root();
// `abs` prefixed with the root; relative paths are returned unchanged.
std::string Platform_Path(const std::string& abs);
// On a PC, the zone of the root's /etc/localtime for this process's local
// time (the board's libc reads the board's own); a link that changed is
// followed. False when no root is set or the link resolves to nothing.
bool Platform_FollowRootZone();
