// The shared engine: the index of an archive in a PostgreSQL database, for
// archives spread over file servers that index into one database. Documents
// carry their terms as a tsvector under a GIN index; the vocabulary is a table
// of its own, searched by prefix in byte order.
#pragma once

#include <memory>
#include <string>

#include "indexd/index_backend.h"

namespace kavio::indexd {

// Connects with a libpq connection string ("host=/run/postgresql dbname=photos")
// and creates the tables and extensions the index needs when they are missing.
// The tables live in the connection's current schema, so one database can hold
// several archives in schemas of their own ("options=-csearch_path=desk1").
// Null with error set on failure.
std::unique_ptr<IndexBackend> OpenPostgresBackend(const std::string& conninfo, std::string* error);

}  // namespace kavio::indexd
