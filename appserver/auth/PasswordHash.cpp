/*
 * Makes and checks Argon2id password texts, with at most four computations at once in the process.
 * The constructor initialises libsodium and then makes the dummy hash with the same parameters as
 * new hashes, so Waste costs what verifying a current hash costs.
 */
#include "appserver/auth/PasswordHash.h"

#include <sodium.h>

#include <semaphore>
#include <stdexcept>

namespace {

// Hashes under way at once: each holds its Argon2id memory.
std::counting_semaphore<4> gSlots(4);

// Holds a slot for the length of a scope, so Hash gives it back even when it throws. At 64 MiB a
// hash, four slots come to 256 MiB.
class TSlot {
public:
    TSlot() { gSlots.acquire(); }
    ~TSlot() { gSlots.release(); }
    TSlot(const TSlot&) = delete;
    TSlot& operator=(const TSlot&) = delete;
};

} // namespace

TPasswordHasher::TPasswordHasher(qint64 ops, qint64 memKiB)
    : FOps(static_cast<unsigned long long>(ops)), FMem(static_cast<std::size_t>(memKiB) * 1024)
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium não pôde ser iniciada");
    FDummy = Hash(QByteArrayLiteral("senha que nenhum usuário tem"));
}

std::string TPasswordHasher::Hash(const QByteArray& password) const
{
    char out[crypto_pwhash_STRBYTES];
    TSlot slot;
    if (crypto_pwhash_str(out, password.constData(), static_cast<unsigned long long>(password.size()), FOps, FMem) != 0)
        throw std::runtime_error("sem memória para calcular o hash da senha");
    return std::string(out);
}

bool TPasswordHasher::Verify(const std::string& hash, const QByteArray& password) const
{
    // Must come before the slot is taken: Waste takes its own, and four threads each holding one
    // while waiting for a second would wait forever.
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) {
        Waste(password);
        return false;
    }
    TSlot slot;
    return crypto_pwhash_str_verify(hash.c_str(), password.constData(),
                                    static_cast<unsigned long long>(password.size())) == 0;
}

bool TPasswordHasher::NeedsRehash(const std::string& hash) const
{
    return crypto_pwhash_str_needs_rehash(hash.c_str(), FOps, FMem) != 0;
}

void TPasswordHasher::Waste(const QByteArray& password) const
{
    TSlot slot;
    if (crypto_pwhash_str_verify(FDummy.c_str(), password.constData(),
                                 static_cast<unsigned long long>(password.size())) == 0)
        return; // nobody's password: the work alone counts
}
