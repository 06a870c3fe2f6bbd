// A power cut that loses what was not synced, for tests.
//
// The preloaded layer (libpowercut_preload.so, LD_PRELOAD) follows the files
// whose paths start with one of the prefixes in POWERCUT_PATHS (separated by
// ':') and keeps, in the file POWERCUT_IMAGE, what a disk would hold after a
// power cut: a file's content as of its last fsync/fdatasync, and which
// names a directory holds as of that directory's last fsync. It only has to
// see the syncs: what was written, renamed, created or removed in between is
// read from the files themselves when a sync makes it durable. Everything is
// durable when the program starts.
//
// The driver cuts the power by killing the program (SIGKILL keeps the page
// cache, as a crash of the program alone would) and then calls Restore, which
// rolls the files back to the image: a name whose directory was not synced
// since it appeared is removed, one that went away comes back, a rename not
// synced in its directory is undone, and a file loses the writes made after
// its last sync, except that data appended to synced data is kept up to a
// random point (a file whose data was never synced is empty).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace powercut {

// What survives a power cut.
struct Image {
    struct File {
        uint64_t inode = 0;
        std::string content;
    };
    std::vector<std::string> prefixes;
    std::map<std::string, File> files;            // by path: the durable names
    std::map<uint64_t, std::string> syncedInodes;  // synced data not yet durably named
};

bool Tracked(const std::vector<std::string>& prefixes, const std::string& path);
// Whether the directory is tracked or lies on the way to a prefix.
bool OnTheWay(const std::vector<std::string>& prefixes, const std::string& dir);
// Every regular file under the prefixes, with its content.
void Scan(const std::vector<std::string>& prefixes, std::map<std::string, Image::File>& out);
std::vector<std::string> SplitPrefixes(const std::string& list);

bool SaveImage(const Image& image, const std::string& path);
bool LoadImage(const std::string& path, Image& image);

// What a cut did, for the driver's report.
struct Cut {
    int removed = 0;    // names that had not reached their directory
    int restored = 0;   // names put back or renames undone
    int truncated = 0;  // files cut back to their synced data or within their unsynced tail
    std::vector<std::string> paths;  // every path the cut changed
};

// Rolls the tracked files back to the image at `imagePath`; `seed` picks the
// points where unsynced tails are cut. False when there is no image.
bool Restore(const std::string& imagePath, uint32_t seed, Cut* cut = nullptr);

}  // namespace powercut
