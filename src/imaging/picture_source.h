// A picture file opened once for every step of an open: one descriptor, the
// sniff result, the appended chain's index and the resource fork, each read
// at most once and shared by the decoders, the stored-preview routes and the
// caption readers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "imaging/file_readers.h"
#include "metadata/appended_blocks.h"
#include "metadata/mac_resources.h"
#include "platform/error.h"

namespace kavio::imaging {

class PictureSource {
public:
    // Opens the file for reading; fails with the system's reason.
    static Result<std::unique_ptr<PictureSource>> Open(const std::string& path);
    PictureSource(const PictureSource&) = delete;
    PictureSource& operator=(const PictureSource&) = delete;
    ~PictureSource();

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    const metadata::ByteSource& bytes() const { return *bytes_; }
    const SniffResult& sniff() const { return sniff_; }

    // The appended chain, walked on first use.
    const metadata::Chain& chain();
    // Data of the block of that type nearest the end (the caption falls back
    // to a foreign trailer), read once per type.
    const std::optional<std::string>& Block(std::uint16_t type);

    bool has_fork();
    // The parsed resource fork; null when there is none or it does not parse.
    const metadata::ResourceFile* fork();

private:
    PictureSource() = default;

    std::string path_;
    int fd_ = -1;
    std::unique_ptr<metadata::FdSource> bytes_;
    SniffResult sniff_;
    std::optional<metadata::Chain> chain_;
    std::map<std::uint16_t, std::optional<std::string>> blocks_;
    std::optional<bool> has_fork_;
    bool fork_read_ = false;
    std::optional<metadata::ResourceFile> fork_;
};

}  // namespace kavio::imaging
