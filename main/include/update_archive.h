// The check of a downloaded release archive before it may be installed: its
// MD5 (and its size, when announced) equal the update answer's, and it reads
// as a tar archive whose every member stays inside the directory it unpacks
// into. Nothing is unpacked here; the system's start-up installs it.
#pragma once
#include <cstdint>
#include <string>

namespace UpdateArchive {

// True when the file reads as a tar archive (POSIX ustar or GNU headers,
// each header's checksum right, ended by a zero block) with at least one
// member, none with an absolute name or a ".." step, none a device or a
// FIFO, and every link pointing inside. Otherwise false with the reason.
bool tarIsSafe(const std::string& path, std::string& why);

// The whole check: the digest (compared without regard to case), the size
// when `size` is above 0, then the tar listing. False with the reason.
bool check(const std::string& path, const std::string& md5, int64_t size, std::string& why);

}  // namespace UpdateArchive
