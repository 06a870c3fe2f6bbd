// The release archive's check: digest, size and a listing of its tar headers.
#include "update_archive.h"
#include "md5sum.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace UpdateArchive {

namespace {

// Decides whether a downloaded archive may be accepted, without unpacking anything. check compares
// the file's length and MD5 with the expected values, then passes the path to tarIsSafe. That one
// lets listMembers walk the 512-byte blocks and turn each real header into a Member, folding GNU
// long-name and pax headers into the member after them. It then goes over the list twice, first to
// gather the symbolic links' paths and then to test names and targets against them. The first
// failure ends the work with false and its reason in why.
constexpr size_t kBlock = 512;

// Name and link stay as the archive wrote them; steps and resolveLink split them up later. The
// type is the header's raw type byte: '1' is a hard link, '2' a symbolic one.
struct Member {
    std::string name;
    std::string link;
    char type = '0';
};

// An octal field, or GNU's base-256 form (high bit of the first byte set);
// -1 when it holds anything else.
int64_t numberField(const unsigned char* f, size_t n)
{
    if (f[0] & 0x80) {
        int64_t v = f[0] & 0x7f;
        for (size_t i = 1; i < n; ++i) {
            // Tested before the shift, so that a value too wide for int64_t gives -1 instead of
            // wrapping.
            if (v > (INT64_MAX >> 8))
                return -1;
            v = (v << 8) | f[i];
        }
        return v;
    }
    int64_t v = 0;
    size_t i = 0;
    while (i < n && f[i] == ' ')
        ++i;
    // Tells a written 0 from a blank field: "00000001750" followed by a NUL gives 1000, while
    // spaces alone give -1.
    bool digits = false;
    for (; i < n && f[i] >= '0' && f[i] <= '7'; ++i) {
        if (v > (INT64_MAX >> 3))
            return -1;
        v = v * 8 + (f[i] - '0');
        digits = true;
    }
    for (; i < n; ++i)
        if (f[i] != ' ' && f[i] != '\0')
            return -1;
    return digits ? v : -1;
}

std::string textField(const unsigned char* f, size_t n)
{
    return std::string(reinterpret_cast<const char*>(f), strnlen(reinterpret_cast<const char*>(f), n));
}

bool checksumRight(const unsigned char* h)
{
    int64_t sum = 0;
    // The sum was taken before the checksum was written, so its own eight bytes at 148 count as
    // spaces.
    for (size_t i = 0; i < kBlock; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : h[i];
    return numberField(h + 148, 8) == sum;
}

// The path's steps without "." and empty ones; false for an absolute path or
// one with a ".." step.
bool steps(const std::string& path, std::vector<std::string>& out)
{
    out.clear();
    if (path.empty() || path[0] == '/')
        return false;
    std::stringstream in(path);
    std::string step;
    while (std::getline(in, step, '/')) {
        if (step == "..")
            return false;
        // "./a//b/" becomes {a, b}, and "./" an empty list that still passes. "a/../b" has failed
        // above although it would end inside.
        if (!step.empty() && step != ".")
            out.push_back(step);
    }
    return true;
}

std::string joined(const std::vector<std::string>& s, size_t n)
{
    // Built from normalised steps, so "./a//b" and "a/b" give the same key.
    std::string out;
    for (size_t i = 0; i < n && i < s.size(); ++i)
        out += (i ? "/" : "") + s[i];
    return out;
}

// A symbolic link's target resolved from the link's directory; false when
// it is absolute or climbs above the top.
bool resolveLink(const std::vector<std::string>& linkSteps, const std::string& target, std::vector<std::string>& out)
{
    if (target.empty() || target[0] == '/')
        return false;
    // For a link at a/b/l with the target "../c" this starts at {a, b}; ".." leaves {a} and the
    // result is {a, c}.
    out.assign(linkSteps.begin(), linkSteps.end() - (linkSteps.empty() ? 0 : 1));
    std::stringstream in(target);
    std::string step;
    while (std::getline(in, step, '/')) {
        if (step.empty() || step == ".")
            continue;
        if (step == "..") {
            if (out.empty())
                return false;
            out.pop_back();
        } else {
            out.push_back(step);
        }
    }
    return true;
}

// The "path" and "linkpath" records of a pax extended header.
void paxRecords(const std::string& data, std::string& path, std::string& link)
{
    size_t p = 0;
    while (p < data.size()) {
        const size_t sp = data.find(' ', p);
        if (sp == std::string::npos)
            return;
        // The length counts the whole record, its own digits and the newline included: in "12
        // path=a/b\n" the 12 leaves the eight characters "path=a/b".
        const long len = std::strtol(data.c_str() + p, nullptr, 10);
        if (len <= 0 || p + static_cast<size_t>(len) > data.size())
            return;
        const std::string rec = data.substr(sp + 1, p + static_cast<size_t>(len) - sp - 2);
        const size_t eq = rec.find('=');
        if (eq != std::string::npos) {
            if (rec.compare(0, eq, "path") == 0)
                path = rec.substr(eq + 1);
            else if (rec.compare(0, eq, "linkpath") == 0)
                link = rec.substr(eq + 1);
        }
        p += static_cast<size_t>(len);
    }
}

bool listMembers(std::istream& in, std::vector<Member>& members, std::string& why)
{
    unsigned char h[kBlock];
    // Kept across rounds of the loop: an extended header sets them and the next real member uses
    // them up.
    std::string longName, longLink;
    for (;;) {
        // Also catches data cut short, since a seek past the end of a file can succeed and the
        // next read then fails.
        if (!in.read(reinterpret_cast<char*>(h), kBlock)) {
            why = "not a tar: it ends without its closing block";
            return false;
        }
        bool zero = true;
        for (unsigned char b : h)
            zero = zero && b == 0;
        if (zero)
            break;
        if (std::memcmp(h + 257, "ustar", 5) != 0 || !checksumRight(h)) {
            why = "not a tar: a header's magic or checksum is wrong";
            return false;
        }
        const int64_t size = numberField(h + 124, 12);
        if (size < 0) {
            why = "not a tar: a member's size cannot be read";
            return false;
        }
        const char type = static_cast<char>(h[156]);
        // GNU uses the bytes at 345 for other fields, so the name prefix is joined for POSIX
        // headers alone.
        const bool posix = h[262] == '\0';
        std::string name = textField(h, 100);
        if (posix && h[345] != '\0')
            name = textField(h + 345, 155) + "/" + name;
        std::string link = textField(h + 157, 100);
        // Data is padded to whole blocks: 0 bytes take none, 1 takes one, 513 take two.
        const size_t blocks = static_cast<size_t>((size + static_cast<int64_t>(kBlock) - 1) / kBlock);
        std::string data;
        if (type == 'L' || type == 'K' || type == 'x') {
            if (size > 1 << 20) {
                why = "an extended header too long";
                return false;
            }
            // Reading the padding too leaves the stream at the next header; it is cut off again
            // below.
            data.resize(blocks * kBlock);
            if (!in.read(&data[0], static_cast<std::streamsize>(data.size()))) {
                why = "not a tar: cut inside a member";
                return false;
            }
            data.resize(static_cast<size_t>(size));
        } else if (!in.seekg(static_cast<std::streamoff>(blocks * kBlock), std::ios::cur)) {
            why = "not a tar: cut inside a member";
            return false;
        }
        switch (type) {
        case 'L': longName = textField(reinterpret_cast<const unsigned char*>(data.data()), data.size()); continue;
        case 'K': longLink = textField(reinterpret_cast<const unsigned char*>(data.data()), data.size()); continue;
        case 'x': paxRecords(data, longName, longLink); continue;
        case 'g': continue;
        case '0': case '\0': case '7': case '5': case '1': case '2': break;
        case '3': case '4': case '6':
            why = "a device or FIFO member: " + name;
            return false;
        default:
            why = std::string("a member of unknown type '") + type + "': " + name;
            return false;
        }
        Member m;
        m.name = longName.empty() ? name : longName;
        m.link = longLink.empty() ? link : longLink;
        m.type = type;
        // Without this the long name would carry over to the member after this one.
        longName.clear();
        longLink.clear();
        members.push_back(m);
    }
    // The end's zero blocks and any padding after them may be anything
    // zero; a further header would be ignored by tar as well.
    if (members.empty()) {
        why = "an empty archive";
        return false;
    }
    return true;
}

}  // namespace

bool tarIsSafe(const std::string& path, std::string& why)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        why = "the archive cannot be opened";
        return false;
    }
    std::vector<Member> members;
    if (!listMembers(in, members, why))
        return false;
    // Gathered before any test, so a member listed ahead of the link it passes through is caught
    // as well.
    std::set<std::string> symlinks;
    for (const Member& m : members) {
        std::vector<std::string> s;
        if (steps(m.name, s) && m.type == '2')
            symlinks.insert(joined(s, s.size()));
    }
    // No path may go through a symbolic link: a link's own check holds only
    // for where it lies.
    const auto throughLink = [&symlinks](const std::vector<std::string>& s, size_t upto) {
        // The full path itself is left out: "a/b/c" tests "a" and "a/b". Otherwise each symbolic
        // link would be refused for lying at its own path.
        for (size_t n = 1; n < upto; ++n)
            if (symlinks.count(joined(s, n)))
                return true;
        return false;
    };
    for (const Member& m : members) {
        std::vector<std::string> s, target;
        if (!steps(m.name, s)) {
            why = "a member outside the target: " + m.name;
            return false;
        }
        if (throughLink(s, s.size())) {
            why = "a member behind a link: " + m.name;
            return false;
        }
        // A hard link's target counts from the archive's top, a symbolic link's from its own
        // directory; hence steps here and resolveLink below.
        if (m.type == '1' && (!steps(m.link, target) || throughLink(target, target.size()))) {
            why = "a hard link leaving the target: " + m.name + " -> " + m.link;
            return false;
        }
        if (m.type == '2' && (!resolveLink(s, m.link, target) || throughLink(target, target.size()))) {
            why = "a link leaving the target: " + m.name + " -> " + m.link;
            return false;
        }
    }
    return true;
}

bool check(const std::string& path, const std::string& md5, int64_t size, std::string& why)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in.is_open()) {
        why = "the archive is missing";
        return false;
    }
    const int64_t held = static_cast<int64_t>(in.tellg());
    in.close();
    // A size of 0 or less skips this test.
    if (size > 0 && held != size) {
        why = "size " + std::to_string(held) + " instead of " + std::to_string(size);
        return false;
    }
    std::string want = md5;
    for (char& c : want)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string got = Md5HexOfFile(path);
    // The length test keeps an empty expected digest from matching an empty result.
    if (want.size() != 32 || got != want) {
        why = "MD5 " + got + " instead of " + md5;
        return false;
    }
    return tarIsSafe(path, why);
}

}  // namespace UpdateArchive
