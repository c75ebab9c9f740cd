#pragma once
// Passwords as USUARIO keeps them: Argon2id through libsodium (crypto_pwhash_str),
// the parameters inside the text, so hashes made with older parameters still verify
// and are made again at the next sign-in once the parameters rise. Each hash takes
// its memory (64 MiB by default): a few at a time, the others wait.
#include <QByteArray>

#include <string>

class TPasswordHasher {
public:
    // ops, memKiB: the parameters of new hashes.
    TPasswordHasher(qint64 ops, qint64 memKiB);

    std::string Hash(const QByteArray& password) const;
    bool Verify(const std::string& hash, const QByteArray& password) const;
    // Whether hash was made with other parameters than new hashes get.
    bool NeedsRehash(const std::string& hash) const;
    // The work of a verification that cannot succeed (an unknown login, a user
    // without a password): a failure costs the same whatever its cause.
    void Waste(const QByteArray& password) const;

private:
    unsigned long long FOps;
    std::size_t FMem;
    std::string FDummy;
};
