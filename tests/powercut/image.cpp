/*
 * Models what a disk would hold after a power cut, stores the model in a binary file and rolls the
 * real files back to it. Scan maps each path to its inode and content; SaveImage and LoadImage
 * share one fixed field order, so a change in one needs the same change in the other. Restore
 * loads the model, scans the disk again and settles the differences by path, inode and content.
 * Prefixes are plain text starts of paths, not whole names.
 */
#include "powercut.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace powercut {

namespace {

// False after a failed read as well as a failed open; after a failed read, out holds the bytes
// read so far.
bool ReadAll(const std::string& path, std::string& out)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return n == 0;
}

// write may take fewer bytes than asked, so the loop goes on from done. A return of zero counts as
// failure, which keeps the loop from spinning.
bool WriteAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Truncating in place keeps the inode of a file already there. The result of close counts too,
// since some file systems report a write error only then.
bool WriteFile(const std::string& path, const std::string& data)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = WriteAll(fd, data);
    return ::close(fd) == 0 && ok;
}

std::string Parent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

void Walk(const std::vector<std::string>& prefixes, const std::string& dir, std::map<std::string, Image::File>& out)
{
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    while (struct dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = dir + "/" + name;
        // lstat does not follow links, so a symbolic link is neither entered nor recorded and
        // cannot lead the walk in a circle.
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode) && OnTheWay(prefixes, path))
            Walk(prefixes, path, out);
        else if (S_ISREG(st.st_mode) && Tracked(prefixes, path) && ReadAll(path, out[path].content))
            out[path].inode = st.st_ino;
    }
    ::closedir(d);
}

// Lowest byte first whatever the host's order: 258 is stored as 02 01 00 00. Reader::Number undoes
// this.
void PutU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutU64(std::string& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutText(std::string& out, const std::string& text)
{
    PutU32(out, static_cast<uint32_t>(text.size()));
    out += text;
}

// Once ok turns false nothing sets it back, and a refused number or text comes back as 0 or empty,
// so a caller can read several fields in a row and test ok afterwards.
struct Reader {
    const std::string& in;
    size_t pos = 0;
    bool ok = true;
    uint64_t Number(int bytes)
    {
        if (pos + static_cast<size_t>(bytes) > in.size()) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<uint64_t>(static_cast<uint8_t>(in[pos + static_cast<size_t>(i)])) << (8 * i);
        pos += static_cast<size_t>(bytes);
        return v;
    }
    std::string Text()
    {
        const size_t n = static_cast<size_t>(Number(4));
        if (!ok || pos + n > in.size()) {
            ok = false;
            return {};
        }
        std::string s = in.substr(pos, n);
        pos += n;
        return s;
    }
};

}  // namespace

bool Tracked(const std::vector<std::string>& prefixes, const std::string& path)
{
    // "/d/db" covers "/d/db-wal" and "/d/db/x" alike. An empty prefix would match any path, so it
    // is passed over.
    for (const std::string& p : prefixes)
        if (!p.empty() && path.compare(0, p.size(), p) == 0)
            return true;
    return false;
}

bool OnTheWay(const std::vector<std::string>& prefixes, const std::string& dir)
{
    // The closing slash makes the comparison respect whole names: "/va/" is not on the way to
    // "/var/x", while "/var/" is. The second comparison takes directories at or below a prefix.
    const std::string slashed = dir.empty() || dir.back() != '/' ? dir + "/" : dir;
    for (const std::string& p : prefixes)
        if (p.compare(0, slashed.size(), slashed) == 0 || slashed.compare(0, p.size(), p) == 0)
            return true;
    return false;
}

std::vector<std::string> SplitPrefixes(const std::string& list)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t colon = list.find(':', start);
        if (colon == std::string::npos)
            colon = list.size();
        if (colon > start)
            out.push_back(list.substr(start, colon - start));
        start = colon + 1;
    }
    return out;
}

void Scan(const std::vector<std::string>& prefixes, std::map<std::string, Image::File>& out)
{
    std::vector<std::string> roots;
    // A directory is walked itself, any other prefix through its parent, because it may be just
    // the start of file names. Walk adds its own slash, so a trailing one is cut to keep paths
    // comparable. Prefixes with the same root share one walk, which tests names against all
    // prefixes.
    for (const std::string& p : prefixes) {
        struct stat st;
        const std::string root = ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
                                     ? (p.size() > 1 && p.back() == '/' ? p.substr(0, p.size() - 1) : p)
                                     : Parent(p);
        bool seen = false;
        for (const std::string& r : roots)
            seen = seen || r == root;
        if (!seen) {
            roots.push_back(root);
            Walk(prefixes, root, out);
        }
    }
}

bool SaveImage(const Image& image, const std::string& path)
{
    std::string out = "PWRCUT1\n";
    PutU32(out, static_cast<uint32_t>(image.prefixes.size()));
    for (const std::string& p : image.prefixes)
        PutText(out, p);
    PutU32(out, static_cast<uint32_t>(image.files.size()));
    for (const auto& f : image.files) {
        PutText(out, f.first);
        PutU64(out, f.second.inode);
        PutText(out, f.second.content);
    }
    PutU32(out, static_cast<uint32_t>(image.syncedInodes.size()));
    for (const auto& s : image.syncedInodes) {
        PutU64(out, s.first);
        PutText(out, s.second);
    }
    // A kill during the save leaves the old image whole.
    const std::string tmp = path + ".tmp";
    return WriteFile(tmp, out) && ::rename(tmp.c_str(), path.c_str()) == 0;
}

bool LoadImage(const std::string& path, Image& image)
{
    std::string in;
    if (!ReadAll(path, in) || in.compare(0, 8, "PWRCUT1\n") != 0)
        return false;
    Reader r{in};
    r.pos = 8;
    // From here a damaged file leaves image partly filled, so it must not be used when the result
    // is false. Testing ok in each loop stops a count larger than the data at the first missing
    // field.
    image = Image{};
    for (uint64_t n = r.Number(4); r.ok && n > 0; --n)
        image.prefixes.push_back(r.Text());
    for (uint64_t n = r.Number(4); r.ok && n > 0; --n) {
        const std::string name = r.Text();
        Image::File f;
        f.inode = r.Number(8);
        f.content = r.Text();
        image.files[name] = f;
    }
    for (uint64_t n = r.Number(4); r.ok && n > 0; --n) {
        const uint64_t inode = r.Number(8);
        image.syncedInodes[inode] = r.Text();
    }
    return r.ok;
}

bool Restore(const std::string& imagePath, uint32_t seed, Cut* cut)
{
    Image image;
    if (!LoadImage(imagePath, image))
        return false;
    Cut local;
    Cut& c = cut ? *cut : local;
    std::mt19937 rng(seed);
    std::map<std::string, Image::File> now;
    Scan(image.prefixes, now);
    for (const auto& f : now)
        if (!image.files.count(f.first) && ::unlink(f.first.c_str()) == 0) {
            ++c.removed;
            c.paths.push_back(f.first);
        }
    for (const auto& f : image.files) {
        auto it = now.find(f.first);
        std::string content = f.second.content;
        if (it == now.end() || it->second.inode != f.second.inode) {
            // Gone, or another file renamed over it: the old one comes back.
            ++c.restored;
        } else if (it->second.content != content) {
            // The same file with writes after its last sync: lost, except
            // that data appended to synced data reaches the disk up to a
            // random point.
            const std::string& current = it->second.content;
            // With "ab" synced and "abcdef" on disk, a length from 2 to 6 is drawn, both ends
            // possible: 4 leaves "abcd", 6 loses nothing and is not counted as truncated. If the
            // synced part itself was overwritten, content stays the synced data.
            if (!content.empty() && current.size() > content.size() && current.compare(0, content.size(), content) == 0)
                content = current.substr(0, std::uniform_int_distribution<size_t>(content.size(), current.size())(rng));
            if (content != current)
                ++c.truncated;
        } else {
            continue;
        }
        c.paths.push_back(f.first);
        ::mkdir(Parent(f.first).c_str(), 0700);
        // A failure here ends the rollback with the image file still in place, since it is removed
        // after the last file is written.
        if (!WriteFile(f.first, content))
            return false;
    }
    ::unlink(imagePath.c_str());
    return true;
}

}  // namespace powercut
