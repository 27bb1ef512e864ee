// Crash safety for storing thumbnails and previews into a picture's appended
// chain without copying the picture.
//
// The chain has no trailer of its own: each block ends in its footer and
// readers walk back from the end, taking the block of a type nearest the end.
// So a store appends a complete new chain behind the old one instead of
// overwriting it; until the append is whole the old chain is what stays valid.
// Before appending, the picture's length (and identity and times) is written
// to a small synced journal entry; afterwards the entry is removed. A picture
// whose entry survives a crash is cut back to the recorded length (or, when
// the append was complete, kept) before it is next stored into or loaded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "metadata/appended_blocks.h"

namespace kavio::thumbcache {

struct ChainStoreRecord {
    std::uint64_t old_size = 0;  // the picture's length before the store
    std::uint64_t new_size = 0;  // its length once the new chain is appended
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t mtime_sec = 0, mtime_nsec = 0;  // put back after recovery
    std::int64_t atime_sec = 0, atime_nsec = 0;
    std::string path;
};

std::string EncodeStoreRecord(const ChainStoreRecord& record);
// None for an entry that was torn while it was written (it never guarded a write).
std::optional<ChainStoreRecord> DecodeStoreRecord(std::string_view bytes);

enum class StoreState {
    kUntouched,  // nothing was appended yet
    kComplete,   // the whole new chain is there
    kTorn,       // part of it: cut back to old_size
    kForeign,    // the file was changed by something else since: leave it alone
};
// What an interrupted store left, judged from the picture's bytes.
StoreState JudgeInterruptedStore(const metadata::ByteSource& picture, const ChainStoreRecord& record);

class StoreJournal {
public:
    // $XDG_CACHE_HOME/kavio/store-journal (default ~/.cache/kavio/store-journal).
    static std::string DefaultFolder();
    explicit StoreJournal(std::string folder = DefaultFolder());
    const std::string& folder() const { return folder_; }

    // Records the store durably (entry and folder synced). False when it
    // cannot: the store must then not append.
    bool Begin(const ChainStoreRecord& record);
    void End(const ChainStoreRecord& record);

    // Settles an interrupted store of the picture open read-write as fd (the
    // caller holds its lock): what the store had left, or none without an entry.
    std::optional<StoreState> Recover(int fd);
    // The same for the picture at path, if it has an entry, taking its lock.
    std::optional<StoreState> RecoverPath(const std::string& path);
    // Settles every entry; pictures being stored into by a live process are
    // skipped, and so are pictures that cannot be opened now (a medium not
    // mounted) until their entry is 30 days old. Returns how many pictures
    // were cut back.
    int RecoverAll();

private:
    std::string EntryPath(std::uint64_t device, std::uint64_t inode) const;
    // Applies the judgement to the picture and removes the entry; none when
    // the picture could not be cut back (the entry then stays).
    std::optional<StoreState> Settle(int fd, const std::string& entry_path, const ChainStoreRecord& record);

    std::string folder_;
};

}  // namespace kavio::thumbcache
