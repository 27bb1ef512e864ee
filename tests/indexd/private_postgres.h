// A PostgreSQL cluster of the test's own: initdb in a temporary folder, the
// server listening only on a socket in that folder, never the system cluster.
// The server refuses to run as root, so under root it runs as "nobody".
#pragma once

#include <glob.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/run_command.h"

namespace kavio::testing {

class PrivateCluster {
public:
    PrivateCluster() {
        bin_ = BinDir();
        if (bin_.empty()) {
            why_ = "the PostgreSQL server programs are missing (scripts/setup-deps installs postgresql-15)";
            return;
        }
        char tmpl[] = "/tmp/kvtest-pg-XXXXXX";
        if (!::mkdtemp(tmpl)) {
            why_ = "no temporary folder";
            return;
        }
        dir_ = tmpl;
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody || ::chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                why_ = "cannot hand the cluster folder to nobody";
                return;
            }
            as_ = "setpriv --reuid=" + std::to_string(nobody->pw_uid) + " --regid=" + std::to_string(nobody->pw_gid) +
                  " --clear-groups ";
        }
        const CommandResult init = RunCommand(as_ + bin_ + "/initdb -D " + dir_ + "/data -A trust -U kavio -E UTF8" +
                                              " --locale=C --no-sync >" + dir_ + "/initdb.log 2>&1");
        if (init.status != 0) {
            why_ = "initdb failed: " + Log("initdb.log");
            return;
        }
        const CommandResult start =
            RunCommand(as_ + bin_ + "/pg_ctl -D " + dir_ + "/data -l " + dir_ + "/server.log -w -t 60 -o \"-k " + dir_ +
                       " -c listen_addresses= -c fsync=off -c full_page_writes=off\" start >/dev/null 2>&1");
        if (start.status != 0) {
            why_ = "the server did not start: " + Log("server.log");
            return;
        }
        running_ = true;
    }
    ~PrivateCluster() {
        if (running_) RunCommand(as_ + bin_ + "/pg_ctl -D " + dir_ + "/data -m immediate -w stop >/dev/null 2>&1");
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    PrivateCluster(const PrivateCluster&) = delete;
    PrivateCluster& operator=(const PrivateCluster&) = delete;

    bool running() const { return running_; }
    // The server programs are not installed: a reason to skip, not to fail.
    bool missing() const { return bin_.empty(); }
    // Why the cluster is not running.
    const std::string& why() const { return why_; }
    // A libpq connection string to a database of the cluster.
    std::string ConnInfo(const std::string& database = "postgres") const {
        return "host=" + dir_ + " user=kavio dbname=" + database;
    }
    // Creates a fresh database; false when that failed.
    bool CreateDatabase(const std::string& name) const {
        return RunCommand(bin_ + "/createdb -h " + dir_ + " -U kavio " + name + " >/dev/null 2>&1").status == 0;
    }

private:
    static std::string BinDir() {
        const CommandResult config = RunCommand("pg_config --bindir 2>/dev/null");
        std::string dir = config.out;
        while (!dir.empty() && (dir.back() == '\n' || dir.back() == ' ')) dir.pop_back();
        if (config.status == 0 && ::access((dir + "/initdb").c_str(), X_OK) == 0) return dir;
        glob_t found{};
        std::string out;
        if (::glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
            out = std::filesystem::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().string();
        ::globfree(&found);
        return out;
    }
    std::string Log(const char* name) const {
        const CommandResult r = RunCommand("tail -5 " + dir_ + "/" + name);
        return r.out;
    }

    std::string bin_, dir_, as_, why_;
    bool running_ = false;
};

}  // namespace kavio::testing
