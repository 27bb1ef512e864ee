/*
 * Opens a picture file once and keeps each costly read for the rest of the open. Open takes the
 * descriptor, wraps it in a byte source and works out the file's kind from up to 16 bytes at each
 * end plus the name. chain, Block and fork then read on first use and cache what they find; Block
 * walks the chain first if it has not been walked yet.
 */
#include "imaging/picture_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "platform/mac_fork.h"

namespace kavio::imaging {

Result<std::unique_ptr<PictureSource>> PictureSource::Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error::FromErrno(ErrorCode::kRead, path);
    std::unique_ptr<PictureSource> s(new PictureSource());
    s->path_ = path;
    s->fd_ = fd;
    s->bytes_ = std::make_unique<metadata::FdSource>(fd);
    // The first and last 16 bytes and the name decide the kind, as FileSniff does.
    std::string head, tail;
    const std::uint64_t size = s->bytes_->Size();
    // A file under 16 bytes is read whole for both head and tail, for example 10 bytes from offset
    // 0 each time; an empty file leaves both strings empty.
    s->bytes_->Read(0, static_cast<std::size_t>(std::min<std::uint64_t>(size, 16)), head);
    if (size > 0)
        s->bytes_->Read(size - std::min<std::uint64_t>(size, 16),
                        static_cast<std::size_t>(std::min<std::uint64_t>(size, 16)), tail);
    // Only the last four characters are compared, after uppercasing, so "a.nef" counts; a path
    // shorter than four is compared whole.
    std::string upper = path.size() >= 4 ? path.substr(path.size() - 4) : path;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    s->sniff_ = SniffBytes(head, tail, core::TypeFromPath(path), upper == ".NEF");
    return s;
}

PictureSource::~PictureSource() {
    // The byte source reads through fd_, so it goes before the descriptor is closed.
    bytes_.reset();
    if (fd_ >= 0) ::close(fd_);
}

const metadata::Chain& PictureSource::chain() {
    if (!chain_) chain_ = metadata::WalkChain(*bytes_);
    return *chain_;
}

const std::optional<std::string>& PictureSource::Block(std::uint16_t type) {
    auto it = blocks_.find(type);
    // A missing block is cached too, as an empty optional, so each type is searched at most once.
    if (it == blocks_.end()) it = blocks_.emplace(type, metadata::ReadAppendedBlock(*bytes_, chain(), type)).first;
    return it->second;
}

bool PictureSource::has_fork() {
    if (!has_fork_) has_fork_ = platform::HasResourceFork(path_);
    return *has_fork_;
}

const metadata::ResourceFile* PictureSource::fork() {
    if (!fork_read_) {
        // Set before the attempt, so a missing or unparsable fork is not read again.
        fork_read_ = true;
        std::string bytes;
        metadata::ResourceFile rf;
        if (has_fork() && platform::ReadResourceFork(path_, bytes) && metadata::ParseResourceFile(bytes, rf))
            fork_ = std::move(rf);
    }
    return fork_ ? &*fork_ : nullptr;
}

}  // namespace kavio::imaging
