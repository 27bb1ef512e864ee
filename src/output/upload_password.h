// The upload password lives in the desktop keyring (the Secret Service,
// through libsecret loaded on first use), never in a settings file, an address,
// an argument or a temporary file.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace kavio::output {

class PasswordKeeper {
public:
    virtual ~PasswordKeeper() = default;
    // False when there is no keyring to talk to: the password is then asked each time.
    virtual bool Available() = 0;
    virtual std::optional<std::string> Lookup(const std::string& user, const std::string& host) = 0;
    virtual bool Store(const std::string& user, const std::string& host, const std::string& password) = 0;
    virtual bool Forget(const std::string& user, const std::string& host) = 0;
};

// The Secret Service keeper; never null.
std::unique_ptr<PasswordKeeper> CreateKeyringPasswords();

// Overwrites a password's bytes before the string lets go of them.
void WipePassword(std::string& password);

}  // namespace kavio::output
