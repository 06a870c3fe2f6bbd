// BER-TLV coding and the growable TLV buffer that the terminal's frames are
// built and read with.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Tags travel as plain numbers, so any 32-bit value converts to TAG_ENUM, including tags that the
// enum below does not list.
typedef uint8_t byte_t;
typedef uint32_t TAG_ENUM;

// Each value spells the tag's encoded bytes, highest first: 0x3F6E is 3F 6E. In BER, bit 0x20 of
// the first byte marks a constructed tag, so TAG_PACKAGE can hold other TLVs, while the tags led
// by 1F are primitive.
enum : TAG_ENUM {
    TAG_PACKAGE = 0x3F6E,
    TAG_PART_NUMBER = 0x1F8443,
    TAG_PART_COUNT = 0x1F8444,
    TAG_PART_DATA = 0x1F8400,
};

// Describes one TLV by its sizes and a pointer to its first byte. A 200-byte value under
// TAG_PART_DATA has a 3-byte tag and, in BER, a 2-byte length field (81 C8), so its data() is
// start + 5.
struct tlvtag_t {
    TAG_ENUM tag = 0;
    size_t total = 0;
    size_t tagsize = 0;
    size_t lensize = 0;
    size_t length = 0;
    // Borrowed, not owned: the descriptor is usable only while the buffer it points into stays in
    // place and unchanged.
    const byte_t* start = nullptr;
    // Needs a non-null start. A default-constructed descriptor has none, so check before calling.
    const byte_t* data() const { return start + tagsize + lensize; }
    // Both fields must be zero, as they are in a default-constructed descriptor; a zero tag with a
    // non-zero total does not count as none.
    bool none() const { return tag == 0 && total == 0; }
};

namespace bertlv {
int encodetag(TAG_ENUM tag, byte_t* out, size_t size);
int encodelen(size_t length, byte_t* out, size_t size);
TAG_ENUM decodetag(const byte_t* p, size_t size);
// The long form's length, 0 when its bytes run past `size` or need more
// than four of them.
size_t decodelen(const byte_t* p, size_t size);
const byte_t* skiptag(const byte_t* p, size_t size);
const byte_t* skiplen(const byte_t* p, size_t size);
tlvtag_t calculate_tlv(TAG_ENUM tag, size_t length);
tlvtag_t calculate_tlv(const byte_t* p, size_t size);
} // namespace bertlv

// Walks the TLVs of a byte range that it borrows. Copies are cheap and share those bytes, so
// neither an iterator nor its child() may be used after the buffer is freed or moved.
class tag_iterator {
public:
    tag_iterator() = default;
    tag_iterator(const byte_t* p, size_t size) : buf_(p), size_(size) {}
    tag_iterator(const tag_iterator&) = default;
    tag_iterator& operator=(const tag_iterator&) = default;
    // Tells whether there is a range to walk, and says nothing about whether current() holds a
    // TLV.
    bool empty() const { return !buf_ || size_ == 0; }
    bool next();
    bool is_constructed() const;
    bool is_child_exist() const;
    tag_iterator child() const;
    const tlvtag_t& current() const { return cur_; }

private:
    const byte_t* buf_ = nullptr;
    size_t size_ = 0;
    // Starts as a none() descriptor, which is what current() returns before next() has been
    // called.
    tlvtag_t cur_;
};

class Context;

struct ivisitor {
    virtual ~ivisitor() = default;
    virtual int visit(const Context& child) = 0;
};

class DOL {
public:
    struct dolrecord {
        TAG_ENUM tag;
        uint32_t length;
    };
    DOL() = default;
    DOL(const TAG_ENUM* tags, size_t count);
    size_t size() const { return list_.size(); }
    // The index is not checked; i must be below size().
    const dolrecord& operator[](size_t i) const { return list_[i]; }

private:
    std::vector<dolrecord> list_;
};

// Owns a raw buffer of TLV bytes. Because the copy operations and the destructor are declared, the
// compiler generates no move operations: returning or moving a Context may make a copy.
class Context {
public:
    Context() = default;
    ~Context();
    Context(const Context& other);
    Context& operator=(const Context& other);

    int copyctx(Context& target) const;
    void clear();
    bool empty() const { return !data_ || length_ == 0; }
    size_t getlength() const { return length_; }
    size_t capacity() const { return capacity_; }
    // The pointer, like iterator(), refers to the current buffer, so take it again after any call
    // that changes this object.
    const byte_t* bytes() const { return data_; }
    tag_iterator iterator() const { return tag_iterator(data_, length_); }

    const byte_t* findtag(TAG_ENUM tag, const byte_t* p, size_t size) const;
    bool isset(TAG_ENUM tag) const;
    int getvaluelength(TAG_ENUM tag) const;
    int gettlvtag(TAG_ENUM tag, tlvtag_t& out) const;
    int getvalue(TAG_ENUM tag, byte_t* out, size_t size) const;
    int getvalue(const tlvtag_t& t, byte_t* out, size_t size) const;

    // The integer's own storage serves as the output buffer, limited to sizeof v: 2 bytes here, 4
    // for uint32_t. These wrappers do no byte-order conversion themselves.
    int get(TAG_ENUM tag, uint16_t& v) const { return getvalue(tag, reinterpret_cast<byte_t*>(&v), sizeof v); }
    int get(TAG_ENUM tag, uint32_t& v) const { return getvalue(tag, reinterpret_cast<byte_t*>(&v), sizeof v); }
    int get(TAG_ENUM tag, bool& v) const { return getvalue(tag, reinterpret_cast<byte_t*>(&v), sizeof v); }
    int get(TAG_ENUM tag, uint8_t& v) const { return getvalue(tag, &v, sizeof v); }
    int get(TAG_ENUM tag, char* out, size_t size) const { return getvalue(tag, reinterpret_cast<byte_t*>(out), size); }
    int get(const tlvtag_t& t, uint16_t& v) const { return getvalue(t, reinterpret_cast<byte_t*>(&v), sizeof v); }
    int get(const tlvtag_t& t, uint32_t& v) const { return getvalue(t, reinterpret_cast<byte_t*>(&v), sizeof v); }
    int get(const tlvtag_t& t, char* out, size_t size) const { return getvalue(t, reinterpret_cast<byte_t*>(out), size); }
    std::string get(TAG_ENUM tag, const std::string& def) const;
    int get(TAG_ENUM tag, Context& target) const;
    std::string getStringFromHex(TAG_ENUM tag, const std::string& def) const;

    int setdata(const byte_t* p, size_t n);
    int setdata(const tlvtag_t& t);
    int setvalue(TAG_ENUM tag, const byte_t* value, size_t n);
    int set(TAG_ENUM tag, const std::string& text) { return setvalue(tag, reinterpret_cast<const byte_t*>(text.data()), text.size()); }
    int set(TAG_ENUM tag, const byte_t* value, size_t n) { return setvalue(tag, value, n); }
    // Nests the whole content of `other` as the value of one tag. Passing the object itself hands
    // over a value inside its own buffer, the case for which plan_tlv makes a copy.
    int set(TAG_ENUM tag, const Context& other) { return setvalue(tag, other.data_, other.length_); }
    int set(const tlvtag_t& t) { return setvalue(t.tag, t.data(), t.length); }
    int appendvalue(TAG_ENUM tag, const byte_t* value, size_t n);
    int append(TAG_ENUM tag, const byte_t* value, size_t n) { return appendvalue(tag, value, n); }
    int append(TAG_ENUM tag, const Context& other) { return appendvalue(tag, other.data_, other.length_); }
    int erase(TAG_ENUM tag);
    int erase(const TAG_ENUM* tags, size_t count);
    int merge(const Context& other);
    int copyto(Context& target) const;
    int copyto(TAG_ENUM tag, Context& target) const;
    int copyto(const TAG_ENUM* tags, size_t count, Context& target) const;
    int copyto(TAG_ENUM source, TAG_ENUM targetTag, Context& target) const;
    int copyto(const DOL& dol, Context& target) const;
    int visitor(TAG_ENUM parent, TAG_ENUM child, ivisitor& v) const;

    void dump() const;
    void dump(int depth, const byte_t* p, size_t size) const;
    void dumptag(const std::string& prefix, const tlvtag_t& t) const;
    static void dumpbytes(char* out, size_t outSize, const byte_t* p, size_t count);

    int realloc_data_buffer(size_t needed);

private:
    // `set` into the target of the TLV of each tag present (absent ones skipped).
    int copy_present(size_t count, const std::function<TAG_ENUM(size_t)>& tag, Context& target) const;
    // The planned TLV of a new value; `value` moves into `copy` when it lies
    // in this buffer. 0, -12 for tag 0, -2 for a missing value.
    int plan_tlv(TAG_ENUM tag, const byte_t*& value, size_t n, tlvtag_t& plan, std::vector<byte_t>& copy) const;
    // The caller provides room at `at` for the complete tag, length and value of the plan.
    void write_tlv(byte_t* at, const tlvtag_t& plan, const byte_t* value);
    byte_t* data_ = nullptr;
    size_t capacity_ = 0;
    // Bytes in use, as opposed to capacity_; a buffer with capacity but zero length_ still counts
    // as empty().
    size_t length_ = 0;
};
