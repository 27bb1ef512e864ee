// Captions of PDF documents in an indexed archive are not written into the
// documents: the archive's index server stores them. The client hands it the
// caption as a dataset stream (NAME.ipt) and a PRF_SAVETEXT request (NAME.PRF)
// in the archive's IM_SEARCH folder.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder_record.h"
#include "platform/error.h"

namespace kavio::search {

inline constexpr std::string_view kSaveTextProcess = "PRF_SAVETEXT";

// "KV%6d%i" from a random number and the request counter, with "*", "/", ":",
// "?" and "\" turned into "-".
std::string SaveTextBaseName(int random, int counter);

// Whether the file's type is PDF (its captions go to the index server).
bool IsPdfDocument(const std::string& path);

// The archive a request goes to: the current record when it is an indexed
// archive, else the first one from the second record on; empty when none is.
std::string RequestArchive(const std::vector<core::FolderRecord>& records, int current);
// The innermost indexed archive that holds path; empty when none does.
std::string EnclosingArchive(const std::string& path);

// Names requests with a generator seeded once per run and a counter per request.
class SaveTextRequests {
public:
    explicit SaveTextRequests(std::uint32_t seed) : rng_(seed ? seed : 1) {}

    // Writes the request for pdf_path into the archive's IM_SEARCH: the
    // stream first, under a name claimed with O_EXCL so no other client's
    // request shares it, synced; then the request file under a temporary name,
    // renamed to NAME.PRF, so the server never sees a request whose text is
    // incomplete. Returns the request's base name, or an error with nothing left behind.
    Result<std::string> Write(const std::string& archive_root, const std::string& pdf_path, std::string_view stream);

    int counter() const { return counter_; }

private:
    std::minstd_rand rng_;
    int counter_ = 0;
};

}  // namespace kavio::search
