/*
 * Stores tagged values as one contiguous BER-TLV byte buffer and reads, edits, copies and prints
 * them in place. The bertlv functions parse or size a single element; findtag() and tag_iterator
 * walk the buffer with them, and the Context methods build on those walks. A parsed element points
 * into the buffer instead of owning its bytes, so a change to the Context can leave it stale. The
 * used part, length_, lies within capacity_, and the bytes after it are kept zero. Lookups see one
 * level only: nested elements are reached through an iterator's child(), the visitor or a Context
 * made from the value.
 */
#include "context.h"

#include "CLogHelper.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int tag_bytes(TAG_ENUM tag)
{
    // Counts up to the highest non-zero byte, four at most: 0x9F02 has something left after >> 8
    // but nothing after >> 16, so it takes 2.
    int n = 1;
    while (n < 4 && (tag >> (8 * n)) != 0)
        ++n;
    return n;
}

int length_bytes(size_t length)
{
    // Up to 127 the length is its own single byte. Above that a leading byte gives the number of
    // length bytes: 128 needs 2 in all, 300 needs 3.
    if (length <= 127)
        return 1;
    int n = 1;
    while (n < 8 && (static_cast<uint64_t>(length) >> (8 * n)) != 0)
        ++n;
    return 1 + n;
}

bool inside(const byte_t* p, const byte_t* buf, size_t size)
{
    return buf && p >= buf && p < buf + size;
}

} // namespace

namespace bertlv {

int encodetag(TAG_ENUM tag, byte_t* out, size_t size)
{
    if (tag == 0)
        return -1;
    // A null out only asks for the size, which is how calculate_tlv() plans an element before
    // anything is written. Tag 0 is refused because the parser treats it as no element.
    const int n = tag_bytes(tag);
    if (!out)
        return n;
    if (size < static_cast<size_t>(n))
        return -10;
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<byte_t>(tag >> (8 * (n - 1 - i)));
    return n;
}

int encodelen(size_t length, byte_t* out, size_t size)
{
    const int n = length_bytes(length);
    if (!out)
        return n;
    if (size < static_cast<size_t>(n))
        return -10;
    if (n == 1) {
        out[0] = static_cast<byte_t>(length);
        return 1;
    }
    // The high bit marks the long form and the low bits count the bytes that follow, highest
    // first: 300 is 0x012C, so n = 3 and the output is 82 01 2C.
    out[0] = static_cast<byte_t>(0x80 + n - 1);
    for (int i = 1; i < n; ++i)
        out[i] = static_cast<byte_t>(static_cast<uint64_t>(length) >> (8 * (n - 1 - i)));
    return n;
}

// The tag's byte count, 0 when it runs past `size` or needs more than four.
static size_t tag_field(const byte_t* p, size_t size)
{
    if (!p || size == 0)
        return 0;
    // Low five bits all set mean that more tag bytes follow, each but the last with its high bit
    // set. In 9F 02 the 02 has it clear, so the tag is two bytes; 5A stands alone.
    if ((p[0] & 0x1F) != 0x1F)
        return 1;
    for (size_t i = 1; i < size && i < 4; ++i)
        if ((p[i] & 0x80) == 0)
            return i + 1;
    return 0;
}

TAG_ENUM decodetag(const byte_t* p, size_t size)
{
    const size_t n = tag_field(p, size);
    TAG_ENUM tag = 0;
    for (size_t i = 0; i < n; ++i)
        tag = (tag << 8) | p[i];
    return tag;
}

size_t decodelen(const byte_t* p, size_t size)
{
    // A result of 0 can be a true zero length or a field that does not fit. skiplen() applies the
    // same checks and returns null for the latter, so the two have to be used together and changed
    // together.
    if (!p || size == 0)
        return 0;
    if (p[0] < 0x80)
        return p[0];
    const size_t n = p[0] & 0x1F;
    if (n > 4 || n > size - 1)
        return 0;
    size_t length = 0;
    for (size_t i = 1; i <= n; ++i)
        length = (length << 8) | p[i];
    return length;
}

const byte_t* skiptag(const byte_t* p, size_t size)
{
    const size_t n = tag_field(p, size);
    return n == 0 ? nullptr : p + n;
}

const byte_t* skiplen(const byte_t* p, size_t size)
{
    if (!p || size == 0)
        return nullptr;
    if (p[0] < 0x80)
        return p + 1;
    const size_t n = p[0] & 0x1F;
    if (n > 4 || n > size - 1)
        return nullptr;
    return p + 1 + n;
}

// Sizes an element that does not exist yet, so start is not set: tag 0x9F02 with 6 bytes of value
// gives 2 + 1 + 6 = 9 in total.
tlvtag_t calculate_tlv(TAG_ENUM tag, size_t length)
{
    tlvtag_t t;
    const int ts = encodetag(tag, nullptr, 0);
    if (ts < 0)
        return t;
    t.tag = tag;
    t.tagsize = static_cast<size_t>(ts);
    t.lensize = static_cast<size_t>(encodelen(length, nullptr, 0));
    t.length = length;
    t.total = t.tagsize + t.lensize + length;
    return t;
}

tlvtag_t calculate_tlv(const byte_t* p, size_t size)
{
    tlvtag_t t;
    const TAG_ENUM tag = decodetag(p, size);
    const byte_t* q = skiptag(p, size);
    // A zero byte where a tag should be counts as no element, so zero filling after the last
    // element ends a walk.
    if (!q || tag == 0)
        return t;
    const size_t rest = size - static_cast<size_t>(q - p);
    const size_t length = decodelen(q, rest);
    const byte_t* v = skiplen(q, rest);
    // The value has to fit in what remains after the header. Callers rely on this when they step
    // by total or copy length bytes without checking again.
    if (!v || length > size - static_cast<size_t>(v - p))
        return t;
    t.tag = tag;
    t.tagsize = static_cast<size_t>(q - p);
    t.lensize = static_cast<size_t>(v - q);
    t.length = length;
    t.total = static_cast<size_t>(v - p) + length;
    t.start = p;
    return t;
}

} // namespace bertlv

bool tag_iterator::next()
{
    if (empty())
        return false;
    const byte_t* at = buf_;
    // A current element without a start means the walk has not begun. The end and a malformed
    // element both clear cur_, so a further call after false would start from the front again.
    if (cur_.start) {
        at = cur_.start + cur_.total;
        if (at >= buf_ + size_) {
            cur_ = tlvtag_t();
            return false;
        }
    }
    const tlvtag_t t = bertlv::calculate_tlv(at, size_ - static_cast<size_t>(at - buf_));
    cur_ = t;
    return !t.none();
}

// Bit 0x20 of the first tag byte marks a value made of nested elements: it is set in E1 and clear
// in 9F.
bool tag_iterator::is_constructed() const { return cur_.start && (cur_.start[0] & 0x20) != 0; }

bool tag_iterator::is_child_exist() const
{
    return is_constructed() && !bertlv::calculate_tlv(cur_.data(), cur_.length).none();
}

tag_iterator tag_iterator::child() const
{
    return is_constructed() ? tag_iterator(cur_.data(), cur_.length) : tag_iterator();
}

DOL::DOL(const TAG_ENUM* tags, size_t count)
{
    for (size_t i = 0; tags && i < count; ++i)
        list_.push_back({tags[i], 0});
}

Context::~Context() { std::free(data_); }

Context::Context(const Context& other) { other.copyctx(*this); }

Context& Context::operator=(const Context& other)
{
    if (this != &other)
        other.copyctx(*this);
    return *this;
}

int Context::copyctx(Context& target) const { return target.setdata(data_, length_); }

void Context::clear()
{
    if (!data_)
        return;
    std::memset(data_, 0, capacity_);
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    length_ = 0;
}

int Context::realloc_data_buffer(size_t needed)
{
    if (needed > SIZE_MAX - 2048)
        return -11;
    // Rounds up to the next whole KiB and always leaves room to spare: 1000 becomes 1024, but 1024
    // becomes 2048. The check above keeps this sum from overflowing. The buffer never shrinks
    // here.
    const size_t cap = (needed / 1024 + 1) * 1024;
    if (cap <= capacity_)
        return 0;
    // The result goes to a local first, because a failed realloc leaves the old block valid and
    // data_ must still point to it.
    auto* p = static_cast<byte_t*>(std::realloc(data_, cap));
    if (!p) {
        CLOG(LOG_ERROR, "Context: can't allocate memory buffer %zu", cap);
        return -11;
    }
    std::memset(p + capacity_, 0, cap - capacity_);
    data_ = p;
    capacity_ = cap;
    return 0;
}

const byte_t* Context::findtag(TAG_ENUM tag, const byte_t* p, size_t size) const
{
    if (tag == 0 || !p)
        return nullptr;
    // Steps from element to element without entering constructed ones and returns the first match,
    // so later duplicates are not found this way. A malformed element ends the search as if the
    // tag were missing.
    while (size > 0) {
        const tlvtag_t t = bertlv::calculate_tlv(p, size);
        if (t.none())
            return nullptr;
        if (t.tag == tag)
            return p;
        if (t.total > size)
            return nullptr;
        p += t.total;
        size -= t.total;
    }
    return nullptr;
}

bool Context::isset(TAG_ENUM tag) const { return findtag(tag, data_, length_) != nullptr; }

int Context::gettlvtag(TAG_ENUM tag, tlvtag_t& out) const
{
    const byte_t* p = findtag(tag, data_, length_);
    if (!p)
        return -13;
    // The element refers to bytes inside this buffer; take what is needed from it before the
    // Context is changed.
    out = bertlv::calculate_tlv(p, length_ - static_cast<size_t>(p - data_));
    return 0;
}

int Context::getvaluelength(TAG_ENUM tag) const
{
    if (empty())
        return -14;
    tlvtag_t t;
    if (gettlvtag(tag, t) != 0)
        return -13;
    return static_cast<int>(t.length);
}

int Context::getvalue(TAG_ENUM tag, byte_t* out, size_t size) const
{
    tlvtag_t t;
    if (empty() || gettlvtag(tag, t) != 0)
        return -13;
    return getvalue(t, out, size);
}

int Context::getvalue(const tlvtag_t& t, byte_t* out, size_t size) const
{
    if (empty() || t.tag == 0 || !t.start || t.start < data_)
        return -13;
    // The element must come from this Context's present buffer, so its offset and total are
    // checked against length_ before any copying.
    const size_t at = static_cast<size_t>(t.start - data_);
    if (at > length_ || t.total > length_ - at)
        return -13;
    if (!out || t.length > size)
        return -10;
    std::memcpy(out, t.data(), t.length);
    // The rest of out is zeroed, so a shorter value leaves no old bytes behind it. The return
    // value is the real length.
    std::memset(out + t.length, 0, size - t.length);
    return static_cast<int>(t.length);
}

std::string Context::get(TAG_ENUM tag, const std::string& def) const
{
    tlvtag_t t;
    // The default stands in only for a missing tag; one that is present with no value gives an
    // empty string.
    if (empty() || gettlvtag(tag, t) != 0)
        return def;
    return std::string(reinterpret_cast<const char*>(t.data()), t.length);
}

int Context::get(TAG_ENUM tag, Context& target) const
{
    tlvtag_t t;
    const int rc = gettlvtag(tag, t);
    if (rc != 0)
        return rc;
    // The value is read as a TLV list of its own, which suits constructed tags. Clearing comes
    // first because setdata() leaves its target as it was when it finds nothing to store.
    target.clear();
    const int set = target.setdata(t.data(), t.length);
    return set != 0 ? set : static_cast<int>(t.length);
}

std::string Context::getStringFromHex(TAG_ENUM tag, const std::string& def) const
{
    tlvtag_t t;
    // Here an empty value also gives the default, unlike in get(). Each byte becomes two lowercase
    // digits: 12 3F reads "123f".
    if (empty() || gettlvtag(tag, t) != 0 || t.length == 0)
        return def;
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * t.length);
    for (size_t i = 0; i < t.length; ++i) {
        out += digits[t.data()[i] >> 4];
        out += digits[t.data()[i] & 15];
    }
    return out;
}

int Context::setdata(const byte_t* p, size_t n)
{
    if (!p || n == 0)
        return 0;
    size_t walked = 0;
    // Keeps the leading run of well-formed elements and drops the rest without an error: for 5A 01
    // 11 00 00 the walk stops at 3. If not even the first one parses, the old content stays and
    // the result is still 0.
    while (walked < n) {
        const tlvtag_t t = bertlv::calculate_tlv(p + walked, n - walked);
        if (t.none())
            break;
        walked += t.total;
    }
    if (walked == 0)
        return 0;
    // A source inside this buffer would move when it grows.
    std::vector<byte_t> copy;
    if (inside(p, data_, capacity_)) {
        copy.assign(p, p + walked);
        p = copy.data();
    }
    if (realloc_data_buffer(n) != 0)
        return -11;
    std::memmove(data_, p, walked);
    std::memset(data_ + walked, 0, capacity_ - walked);
    length_ = walked;
    return 0;
}

int Context::setdata(const tlvtag_t& t)
{
    if (t.none() || !t.start) {
        clear();
        return 0;
    }
    // The element may lie in this very buffer, which clear() frees, so its value is copied out
    // beforehand.
    std::vector<byte_t> value(t.data(), t.data() + t.length);
    clear();
    return setdata(value.data(), value.size());
}

// The caller must have made room for plan.total bytes at this place. The header is written before
// the value, so the value must not lie under it; plan_tlv() sees to that by copying.
void Context::write_tlv(byte_t* at, const tlvtag_t& plan, const byte_t* value)
{
    bertlv::encodetag(plan.tag, at, plan.tagsize);
    bertlv::encodelen(plan.length, at + plan.tagsize, plan.lensize);
    if (plan.length > 0)
        std::memmove(at + plan.tagsize + plan.lensize, value, plan.length);
}

// May redirect value into copy, which is why the caller owns the vector: it has to live until
// write_tlv() is done. A null value is accepted only with n = 0.
int Context::plan_tlv(TAG_ENUM tag, const byte_t*& value, size_t n, tlvtag_t& plan, std::vector<byte_t>& copy) const
{
    plan = bertlv::calculate_tlv(tag, n);
    if (plan.tag == 0)
        return -12;
    if (n > 0 && !value)
        return -2;
    // A value inside this buffer would move when it grows.
    if (inside(value, data_, capacity_)) {
        copy.assign(value, value + n);
        value = copy.data();
    }
    return 0;
}

int Context::setvalue(TAG_ENUM tag, const byte_t* value, size_t n)
{
    tlvtag_t plan;
    std::vector<byte_t> copy;
    const int rc = plan_tlv(tag, value, n, plan, copy);
    if (rc != 0)
        return rc;
    const byte_t* found = findtag(tag, data_, length_);
    if (!found) {
        if (length_ + plan.total > capacity_ && realloc_data_buffer(length_ + plan.total) != 0)
            return -11;
        write_tlv(data_ + length_, plan, value);
        length_ += plan.total;
        return 0;
    }
    // Taken as an offset, since growing the buffer may move it and leave found dangling.
    const size_t at = static_cast<size_t>(found - data_);
    const tlvtag_t old = bertlv::calculate_tlv(found, length_ - at);
    if (plan.total > old.total) {
        const size_t need = length_ + (plan.total - old.total);
        if (need > capacity_ && realloc_data_buffer(need) != 0)
            return -11;
    }
    // The bytes behind the old element shift to fit the new size before it is written. With
    // length_ 20 and an element of 4 at offset 5 growing to 6, the tail is 11 bytes, moves from 9
    // to 11, and length_ becomes 22.
    const size_t tail = length_ - at - old.total;
    if (plan.total != old.total)
        std::memmove(data_ + at + plan.total, data_ + at + old.total, tail);
    if (plan.total < old.total)
        std::memset(data_ + at + plan.total + tail, 0, old.total - plan.total);
    length_ = length_ - old.total + plan.total;
    write_tlv(data_ + at, plan, value);
    return 0;
}

int Context::appendvalue(TAG_ENUM tag, const byte_t* value, size_t n)
{
    tlvtag_t plan;
    std::vector<byte_t> copy;
    const int rc = plan_tlv(tag, value, n, plan, copy);
    if (rc != 0)
        return rc;
    // No search is made, so a tag can occur more than once. Asking for twice the used length keeps
    // a run of appends from reallocating each time: 1000 used, 1024 held and 50 more asks for 2050
    // and gets 3072.
    if (length_ + plan.total > capacity_ && realloc_data_buffer(plan.total + 2 * length_) != 0)
        return -11;
    write_tlv(data_ + length_, plan, value);
    length_ += plan.total;
    return 0;
}

int Context::erase(TAG_ENUM tag)
{
    const byte_t* found = findtag(tag, data_, length_);
    if (!found)
        return 0;
    const size_t at = static_cast<size_t>(found - data_);
    const tlvtag_t t = bertlv::calculate_tlv(found, length_ - at);
    // Only the first occurrence goes, the tail closes the gap and the freed end is zeroed. A
    // missing tag counts as done.
    std::memmove(data_ + at, data_ + at + t.total, length_ - at - t.total);
    std::memset(data_ + length_ - t.total, 0, t.total);
    length_ -= t.total;
    return 0;
}

int Context::erase(const TAG_ENUM* tags, size_t count)
{
    if (empty())
        return 0;
    if (!tags || count == 0)
        return -2;
    for (size_t i = 0; i < count; ++i)
        erase(tags[i]);
    return 0;
}

int Context::merge(const Context& other)
{
    // A snapshot makes the merge all or nothing: if one element cannot be set, the old content is
    // put back. clear() has to come before that, as copying back an empty snapshot would change
    // nothing.
    Context kept;
    const int rc = copyctx(kept);
    if (rc != 0)
        return rc;
    tag_iterator it = other.iterator();
    while (it.next()) {
        const int set_rc = set(it.current());
        if (set_rc != 0) {
            clear();
            kept.copyctx(*this);
            return set_rc;
        }
    }
    return 0;
}

int Context::copyto(Context& target) const
{
    // Unlike merge(), this does not roll back: elements set before a failure stay in the target.
    tag_iterator it = iterator();
    while (it.next()) {
        const int rc = target.set(it.current());
        if (rc != 0)
            return rc;
    }
    return 0;
}

int Context::copyto(TAG_ENUM tag, Context& target) const
{
    if (empty())
        return -13;
    if (tag == 0)
        return -12;
    tlvtag_t t;
    if (gettlvtag(tag, t) != 0)
        return -13;
    return target.set(t);
}

int Context::copyto(const TAG_ENUM* tags, size_t count, Context& target) const
{
    if (empty())
        return -13;
    if (!tags || count == 0)
        return -2;
    // Tags that are not present are passed over and the result is still 0, whereas the single-tag
    // form reports -13.
    return copy_present(count, [&](size_t i) { return tags[i]; }, target);
}

int Context::copyto(TAG_ENUM source, TAG_ENUM targetTag, Context& target) const
{
    if (empty())
        return -13;
    if (source == 0 || targetTag == 0)
        return -12;
    tlvtag_t t;
    if (gettlvtag(source, t) != 0)
        return -13;
    // Stores the value under another tag. The target may be this same Context, because setvalue()
    // copies a value that lies in its own buffer.
    return target.setvalue(targetTag, t.data(), t.length);
}

int Context::copyto(const DOL& dol, Context& target) const
{
    return copy_present(dol.size(), [&](size_t i) { return dol[i].tag; }, target);
}

int Context::copy_present(size_t count, const std::function<TAG_ENUM(size_t)>& tag, Context& target) const
{
    for (size_t i = 0; i < count; ++i) {
        tlvtag_t t;
        if (gettlvtag(tag(i), t) != 0)
            continue;
        const int rc = target.set(t);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int Context::visitor(TAG_ENUM parent, TAG_ENUM child, ivisitor& v) const
{
    if (empty())
        return -14;
    tlvtag_t p;
    if (gettlvtag(parent, p) != 0)
        return -13;
    const byte_t* at = p.data();
    size_t left = p.length;
    while (left > 0) {
        const byte_t* found = findtag(child, at, left);
        if (!found)
            break;
        const tlvtag_t c = bertlv::calculate_tlv(found, left - static_cast<size_t>(found - at));
        // Each match is handed over as a separate Context built from its value, so the visitor
        // works on a copy. A non-zero result from it ends the walk and is returned; no match at
        // all gives 0.
        Context value;
        value.setdata(c.data(), c.length);
        const int rc = v.visit(value);
        if (rc != 0)
            return rc;
        // left must be worked out before at moves, since it counts the skipped siblings from the
        // old position.
        left -= static_cast<size_t>(found - at) + c.total;
        at = found + c.total;
    }
    return 0;
}

void Context::dumpbytes(char* out, size_t outSize, const byte_t* p, size_t count)
{
    if (!out || outSize == 0)
        return;
    const size_t width = outSize - 1 < 64 ? outSize - 1 : 64;
    std::memset(out, ' ', width);
    out[width] = '\0';
    if (count > 16)
        count = 16;
    // Hex takes columns 0 to 47, three per byte, and text starts at 48: a third byte of 0x41 puts
    // "41" at 6 and "A" at 50. end marks where the text stops, so a short row has no trailing
    // blanks.
    size_t end = width < 48 ? width : 48;
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < count && p; ++i) {
        if (3 * i + 1 < width) {
            out[3 * i] = hex[p[i] >> 4];
            out[3 * i + 1] = hex[p[i] & 15];
        }
        if (48 + i < width) {
            out[48 + i] = (p[i] < 32 || p[i] > 127) ? '.' : static_cast<char>(p[i]);
            end = 48 + i + 1;
        }
    }
    out[end] = '\0';
}

void Context::dumptag(const std::string& prefix, const tlvtag_t& t) const
{
    if (c_log_getLvl() < LOG_DEBUG || t.length == 0)
        return;
    char label[32];
    std::snprintf(label, sizeof label, "%X (%lu)", static_cast<unsigned>(t.tag), static_cast<unsigned long>(t.length));
    const std::string blank(std::strlen(label), ' ');
    // Sixteen bytes a row, so 20 bytes take two. Only the first row has the label; the others get
    // blanks of equal width to stay aligned.
    for (size_t off = 0; off < t.length; off += 16) {
        char line[80];
        dumpbytes(line, sizeof line, t.data() + off, t.length - off);
        CLOG(LOG_DEBUG, "\t%s%s\t%s", prefix.c_str(), off == 0 ? label : blank.c_str(), line);
    }
}

void Context::dump(int depth, const byte_t* p, size_t size) const
{
    if (c_log_getLvl() < LOG_DEBUG)
        return;
    // Nesting depth comes from the data, so this bounds the recursion.
    if (depth > 15) {
        CLOG(LOG_DEBUG, "too deep to dump...");
        return;
    }
    const std::string indent(static_cast<size_t>(2 * depth), ' ');
    tag_iterator it(p, size);
    while (it.next()) {
        const tlvtag_t& t = it.current();
        if (it.is_constructed()) {
            CLOG(LOG_DEBUG, "%s%x(%lu):", indent.c_str(), static_cast<unsigned>(t.tag), static_cast<unsigned long>(t.length));
            dump(depth + 1, t.data(), t.length);
        } else {
            dumptag(indent, t);
        }
    }
}

void Context::dump() const
{
    if (c_log_getLvl() < LOG_DEBUG)
        return;
    const std::string line(77, '=');
    CLOG(LOG_DEBUG, "\t%s", line.c_str());
    CLOG(LOG_DEBUG, "\tContext dump (size: %zu, length: %zu): ", capacity_, length_);
    dump(0, data_, length_);
    CLOG(LOG_DEBUG, "\t%s", line.c_str());
}
