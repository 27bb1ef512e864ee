// The index server of one archive root: walks the volumes and keeps the
// index current, writes the lists the clients read (WINVOLLIST, DIRLIST,
// TIMELIST, CHARLIST, INDEXINFO.INI) and answers the requests clients leave
// in IM_SEARCH.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <vector>

#include "indexd/archive_index.h"
#include "indexd/request.h"

namespace kavio::indexd {

struct ScanReport {
    int files = 0;
    int indexed = 0;  // read again because their change key moved
    int removed = 0;
};

class IndexServer {
public:
    // language: the Snowball stemmer of the archive's captions.
    explicit IndexServer(std::string root, std::string language = "english")
        : root_(std::move(root)), language_(std::move(language)) {}

    // Keeps the index in this PostgreSQL database (a libpq connection string)
    // instead of the Xapian database under IM_DATA. Before Open.
    void UsePostgres(std::string conninfo) { postgres_ = std::move(conninfo); }

    // Creates the server's folders and opens the database.
    bool Open(std::string* error);
    // Walks every volume, re-reads changed pictures and drops vanished ones,
    // then commits. The database stays searchable throughout.
    bool Scan(ScanReport& report, std::string* error);
    // Walks only these folders (absolute paths, subfolders included) again:
    // what the watcher reported changed. Vanished folders drop their pictures.
    bool ScanFolders(const std::set<std::string>& folders, ScanReport& report, std::string* error);
    // The volume roots of the last scan, absolute, for the watcher.
    std::vector<std::string> VolumeFolders() const;
    // Rewrites the lists and INDEXINFO.INI from the index, unless they were
    // written from this generation of it and name the same volumes and folders
    // (a walk of an unchanged archive writes nothing). force rewrites anyway.
    bool WriteLists(std::string* error, bool force = false);
    // Answers every whole request in IM_SEARCH; returns how many were answered.
    int AnswerPending();
    // Answers one request file (its plain name in IM_SEARCH).
    bool Answer(const std::string& name);
    // Carries out one save-text request (NAME.PRF with its .ipt caption in
    // IM_SEARCH): the caption goes into the indexed PDF document whose path
    // below the archive root ends the request's SAVEFILENAME (the longest
    // such), which is then indexed again. Anything else is refused. The
    // request and its text are removed either way; false with error set when
    // refused or failed.
    bool SaveText(const std::string& name, std::string* error);

    const std::string& root() const { return root_; }
    std::string SearchFolder() const;
    ArchiveIndex& index() { return index_; }

private:
    struct VolumeRoot {
        int number = 0;
        std::string name;  // relative to the archive root
    };
    std::vector<VolumeRoot> LoadVolumes();
    void WalkTree(const VolumeRoot& volume, const std::string& rel_folder, std::unordered_set<std::string>& seen,
                  ScanReport& report);
    void IndexFile(const std::string& dir, const std::string& name, const std::string& list_path, core::FileType type,
                   const std::string& key, const struct stat& st, std::unordered_set<std::string>& seen,
                   ScanReport& report);
    void WriteStatus(bool busy);
    // The absolute path of the indexed PDF a client's path names, if any.
    std::optional<std::string> DocumentForClientPath(std::string client_path) const;
    bool ListsCurrent();
    bool WriteHits(const std::string& base, const PreparedRequest& request);

    // The archive's synonym list, read again when the file changes.
    const SynonymList& Synonyms();

    std::string root_;
    std::string language_;
    std::string postgres_;  // connection string; empty for the embedded database
    ArchiveIndex index_;
    SynonymList synonyms_;
    std::string synonyms_key_ = "none";
    std::vector<VolumeRoot> volumes_;
    std::set<std::string> folders_;  // DIRLIST records
    // The stored documents, read once per whole walk; empty otherwise (keys
    // are looked up per file).
    std::vector<ArchiveIndex::KnownFile> known_;
    bool whole_walk_ = false;
};

}  // namespace kavio::indexd
