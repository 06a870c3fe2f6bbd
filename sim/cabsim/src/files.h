// Whole-file reads and writes of cabsim's state: a write goes to a file
// beside the target and is renamed over it, so a reader in another process
// finds the old file or the new one, never a part.
#pragma once
#include <string>

namespace cabsim {

bool ReadFile(const std::string& path, std::string& out);
// Makes the folders on the way.
bool WriteFile(const std::string& path, const std::string& bytes);

}  // namespace cabsim
