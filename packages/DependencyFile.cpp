/*
 * Keeps file entries compact and compares them by path alone. A path is split at its last slash
 * into two interned halves, so matching and hashing work on two pointers. The digest text of a
 * regular file becomes bytes in a pooled record, while other files keep their text in link. The
 * pools can be marked and later rolled back through inputScope, which drops the records handed out
 * in between.
 */
#include "packages/DependencyFile.h"

#include "packages/InputScope.h"
#include "packages/RecordStorage.h"
#include "packages/StringPool.h"

#include <rpm/rpmfi.h>

#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <vector>

namespace {

// Both pools hand out records in order from large zero-filled blocks that are
// never returned: file entries are numerous (one per installed file) and
// live as long as the package records that own them.
template <std::size_t RecordSize, std::size_t PerBlock>
class BlockPool {
public:
    void* take()
    {
        if (left == 0) {
            newBlock();
        }
        --left;
        void* p = next;
        next += RecordSize;
        return p;
    }

    // With room for an input in the current block, which it then reuses
    // instead of taking a block of its own and giving it back.
    void mark()
    {
        // With 16384 records per block, fewer than 8192 left start a new one. There is a single
        // mark, which a second call replaces, so marks cannot be nested.
        if (left < PerBlock / 2) {
            newBlock();
        }
        marked = Mark{blocks.size(), next, left};
    }

    // The blocks taken since the mark are given back, and the records handed
    // out since in the block that was current then are zero-filled again.
    void release()
    {
        // Taken before the resize hides whether blocks were added. If none were, 10000 left at the
        // mark and 9990 now mean that 10 records are zeroed; otherwise the marked block was used
        // up and all 10000 are. Without an earlier mark() the resize would free every block.
        const std::size_t untouched = blocks.size() == marked.blocks ? left : 0;
        blocks.resize(marked.blocks);
        std::memset(marked.next, 0, (marked.left - untouched) * RecordSize);
        next = marked.next;
        left = marked.left;
    }

private:
    void newBlock()
    {
        blocks.emplace_back(new unsigned char[RecordSize * PerBlock]());
        next = blocks.back().get();
        left = PerBlock;
    }

    struct Mark {
        std::size_t blocks = 0;
        unsigned char* next = nullptr;
        std::size_t left = 0;
    };

    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    unsigned char* next = nullptr;
    std::size_t left = 0;
    Mark marked;
};

constexpr std::size_t blockRecords = 16384;

// Records are aligned like the class they hold.
constexpr std::size_t fileSlot =
    (sizeof(DependencyFile) + alignof(DependencyFile) - 1) / alignof(DependencyFile) * alignof(DependencyFile);

BlockPool<sizeof(DependencyFile::md5rep_t), blockRecords>& md5Pool()
{
    static auto* pool = new BlockPool<sizeof(DependencyFile::md5rep_t), blockRecords>;
    return *pool;
}

BlockPool<fileSlot, blockRecords>& filePool()
{
    static auto* pool = new BlockPool<fileSlot, blockRecords>;
    return *pool;
}

const char* emptyText()
{
    static const char* empty = internString("");
    return empty;
}

}  // namespace

void inputScope::markFileEntries()
{
    md5Pool().mark();
    filePool().mark();
}

void inputScope::releaseFileEntries()
{
    // Entries from make() and makeLasting() lie in recordStorage, but their digests come from this
    // pool, so those made since the mark must not have their digest read afterwards.
    md5Pool().release();
    filePool().release();
}

void* DependencyFile::md5rep_t::operator new(std::size_t size)
{
    if (size != sizeof(md5rep_t)) {
        throw internalError("md5rep", __LINE__);
    }
    return md5Pool().take();
}

void* DependencyFile::operator new(std::size_t size)
{
    // A derived class would inherit this operator and ask for its own size, which could overrun
    // the fixed slot.
    if (size != sizeof(DependencyFile)) {
        throw internalError("DependencyFile", __LINE__);
    }
    return filePool().take();
}

DependencyFile::DependencyFile(const std::string& path, std::uint16_t fileMode, const std::string& md5OrLink,
                               Package* ownerPackage)
    : Dependency(ownerPackage, fileKind),
      mode(0),
      wideDigest(false),
      dir(emptyText()),
      base(emptyText()),
      md5(nullptr),
      link(emptyText())
{
    setPath(path);
    // Must be set before setMd5OrLink(), which reads mode through isRegular() to choose between
    // digest and link.
    mode = fileMode;
    setMd5OrLink(md5OrLink);
}

std::shared_ptr<Dependency> DependencyFile::make(const std::string& path, std::uint16_t fileMode,
                                                 const std::string& md5OrLink, Package* owner)
{
    return std::allocate_shared<DependencyFile>(recordStorage::Allocator<DependencyFile>(), path, fileMode, md5OrLink,
                                                owner);
}

std::shared_ptr<Dependency> DependencyFile::makeLasting(const std::string& path, std::uint16_t fileMode,
                                                        const std::string& md5OrLink, Package* owner)
{
    void* storage = recordStorage::take(sizeof(DependencyFile), alignof(DependencyFile));
    // The leading :: picks the global placement form; the class's own operator new takes its
    // memory from filePool() instead.
    return lasting(::new (storage) DependencyFile(path, fileMode, md5OrLink, owner));
}

void DependencyFile::check(std::uint16_t fileMode, const std::string& md5OrLink)
{
    // Only a regular file's text is parsed and can fail here; the digest goes to the stack, so no
    // pool record is used.
    if (!md5OrLink.empty() && rpmfiWhatis(fileMode) == REG) {
        unsigned char digest[16];
        parseMd5Text(digest, md5OrLink);
    }
}

// Takes over the owner and the path, which is all that matches(), hash() and print() read. Mode,
// digest and link are not copied, so isRegular() or md5Text() on a clone tell nothing about the
// original.
DependencyFile::DependencyFile(const DependencyFile& other)
    : Dependency(other.owner, fileKind),
      mode(12345),
      wideDigest(false),
      dir(other.dir),
      base(other.base),
      md5(nullptr),
      link(emptyText())
{
}

DependencyFile::~DependencyFile() = default;

void DependencyFile::setPath(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir = emptyText();
        base = internString(path);
    } else {
        // The slash stays with the directory, so name() only has to join the halves:
        // '/usr/bin/perl' gives '/usr/bin/' and 'perl'.
        dir = internString(std::string_view(path.data(), slash + 1));
        base = internString(std::string_view(path.data() + slash + 1, path.size() - slash - 1));
    }
}

void DependencyFile::setMd5OrLink(const std::string& text)
{
    if (text.empty()) {
        return;
    }
    if (!isRegular()) {
        link = internString(text);
        return;
    }
    md5 = new md5rep_t;
    parseMd5Text(md5->bytes, text);
    wideDigest = text.size() == 64;
}

std::string DependencyFile::name() const
{
    return std::string(dir) + base;
}

bool DependencyFile::matches(const Dependency* other) const
{
    if (!other || !other->isFile()) {
        return false;
    }
    auto* o = static_cast<const DependencyFile*>(other);
    return o->dir == dir && o->base == base;
}

std::uint64_t DependencyFile::hash() const
{
    auto b = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(base));
    auto d = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(dir));
    return 3 * ((b << 19) | (b >> 13)) + 5 * ((d << 21) | (d >> 11));
}

bool DependencyFile::sameName(const Dependency* other) const
{
    return matches(other);
}

bool DependencyFile::equals(const std::shared_ptr<Dependency>& other) const
{
    // Mode and digest do not count, so entries with the same path are equal even when their
    // contents differ.
    return matches(other.get());
}

std::shared_ptr<Dependency> DependencyFile::clone() const
{
    return std::shared_ptr<Dependency>(new DependencyFile(*this));
}

std::ostream& DependencyFile::print(std::ostream& os) const
{
    return os << dir << base;
}

bool DependencyFile::isRegular() const
{
    return rpmfiWhatis(mode) == REG;
}

bool DependencyFile::isDirectory() const
{
    return rpmfiWhatis(mode) == XDIR;
}

std::string DependencyFile::md5Text() const
{
    if (!md5.get()) {
        return link;
    }
    static const char hex[] = "0123456789abcdef";
    std::string s(32, '0');
    for (std::size_t k = 0; k < 16; ++k) {
        // The high half comes first: byte 0xa7 gives 'a', then '7'. The 16 bytes make 32 digits,
        // also when wideDigest is set.
        s[2 * k] = hex[md5->bytes[k] >> 4];
        s[2 * k + 1] = hex[md5->bytes[k] & 15];
    }
    return s;
}
