// The tests' certificates (scripts/test_pki.sh), made once per build instead
// of once per test: a run takes more than half a second.
#pragma once
#include <string>

namespace cabsim {

// Makes the PKI with `script` into `dir` unless `dir` holds one already. The
// script writes into a fresh folder beside `dir`, which is then renamed into
// place: a test that finds `dir` finds it whole, and two programs making it
// at once both end with the same one. False with a reason on failure.
bool TestPki(const std::string& script, const std::string& dir, std::string& error);

}  // namespace cabsim
