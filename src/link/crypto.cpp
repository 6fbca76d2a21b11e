/*
 * Wraps OpenSSL for the TV link's cryptography: X25519 keys and shared secrets, SHA-256
 * commitments and a six-digit comparison code, HKDF-SHA256 pairing and session keys,
 * ChaCha20-Poly1305 sealing and an HMAC-SHA256 proof. A sealed message is its nonce, then the
 * ciphertext, then the tag. Snapshot and answer nonces come from a counter and differ in one byte,
 * so the same counter gives each a distinct nonce. Every fallible step returns nullopt rather than
 * partial output.
 */
#include "link/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace zivav {
namespace {

// Each hash, derivation and MAC gets its own fixed label, so the same inputs used for two purposes
// give unrelated outputs.
constexpr std::string_view kCommitLabel = "zivavareri-commit";
constexpr std::string_view kCodeLabel = "zivavareri-code";
constexpr std::string_view kPairLabel = "zivavareri-pair";
constexpr std::string_view kSessionLabel = "zivavareri-session";
constexpr std::string_view kProofLabel = "wssguxqufz-ee-bxhaz";

// Lets unique_ptr release each OpenSSL handle with its matching free function.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using Kdf = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF_free>>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX_free>>;

// Parts are joined with no separators or length prefixes.
Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
    Bytes out;
    for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::span<const std::uint8_t> spanOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Derives kKeyBytes of output with HKDF-SHA256 from key, salt and info; any OpenSSL failure gives
// nullopt.
std::optional<Bytes> hkdf(const Bytes& key, const Bytes& salt, std::string_view info) {
    Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) return std::nullopt;
    KdfCtx ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) return std::nullopt;
    // OSSL_PARAM takes non-const pointers; nothing is written through them.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()), key.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    Bytes out(kKeyBytes);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return std::nullopt;
    return out;
}

// A raw key of the wrong length is rejected before OpenSSL sees it; a null result means no usable
// key.
PKey privateKey(const Bytes& raw) {
    if (raw.size() != kKeyBytes) return nullptr;
    return PKey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw.data(), raw.size()));
}

}  // namespace

Bytes sha256(std::span<const std::uint8_t> data) {
    Bytes digest(32);
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        std::abort();  // SHA-256 of a buffer cannot fail short of a broken library
    }
    return digest;
}

// An empty buffer succeeds without calling RAND_bytes.
bool systemRandom(std::span<std::uint8_t> out) {
    return out.empty() || RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::optional<Bytes> randomBytes(std::size_t count, const RandomSource& random) {
    Bytes out(count, 0);
    if (!random(out)) return std::nullopt;  // zeros would be a broken key or nonce
    return out;
}

// The private key is random bytes, and its public half is derived from it by publicKeyOf.
std::optional<KeyPair> generateKeyPair(const RandomSource& random) {
    auto secret = randomBytes(kKeyBytes, random);
    if (!secret) return std::nullopt;
    auto pub = publicKeyOf(*secret);
    if (!pub) return std::nullopt;
    return KeyPair{std::move(*secret), std::move(*pub)};
}

std::optional<Bytes> publicKeyOf(const Bytes& raw) {
    PKey key = privateKey(raw);
    if (!key) return std::nullopt;
    Bytes pub(kKeyBytes);
    std::size_t length = pub.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &length) != 1 || length != kKeyBytes) {
        return std::nullopt;
    }
    return pub;
}

Bytes commitment(const Bytes& macPublicKey, const Bytes& macNonce) {
    return sha256(concat({spanOf(kCommitLabel), macPublicKey, macNonce}));
}

std::string comparisonCode(const Bytes& macPublicKey, const Bytes& macNonce, const Bytes& tvPublicKey,
                           const Bytes& tvNonce) {
    const Bytes d = sha256(concat({spanOf(kCodeLabel), macPublicKey, macNonce, tvPublicKey, tvNonce}));
    // The first four digest bytes are read big-endian and reduced mod 1,000,000, then padded to
    // six digits and split 3 and 3: a value of 42 shows as "000 042".
    const std::uint32_t v =
        (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) | (std::uint32_t{d[2]} << 8) | d[3];
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(v % 1000000));
    return std::string(digits, 3) + " " + std::string(digits + 3, 3);
}

std::optional<Bytes> sharedSecret(const Bytes& ownPrivateKey, const Bytes& peerPublicKey) {
    if (peerPublicKey.size() != kKeyBytes) return std::nullopt;
    PKey own = privateKey(ownPrivateKey);
    PKey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublicKey.data(), peerPublicKey.size()));
    if (!own || !peer) return std::nullopt;
    PKeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    Bytes secret(kKeyBytes);
    std::size_t length = secret.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != kKeyBytes) {
        return std::nullopt;
    }
    // A low-order point gives zeros whatever our key: no secret at all.
    const Bytes zeros(kKeyBytes, 0);
    // CRYPTO_memcmp compares in constant time.
    if (CRYPTO_memcmp(secret.data(), zeros.data(), kKeyBytes) == 0) return std::nullopt;
    return secret;
}

// The salt is macNonce followed by tvNonce, so the same order gives the same key on both ends.
std::optional<Bytes> pairingKey(const Bytes& shared, const Bytes& macNonce, const Bytes& tvNonce) {
    return hkdf(shared, concat({macNonce, tvNonce}), kPairLabel);
}

std::optional<Bytes> sessionKey(const Bytes& pairingSecret, const Bytes& tvNonce, const Bytes& serverNonce) {
    return hkdf(pairingSecret, concat({tvNonce, serverNonce}), kSessionLabel);
}

std::optional<Bytes> sealWithNonce(std::span<const std::uint8_t> plaintext, const Bytes& key, const Bytes& nonce) {
    // Rejects a key or nonce of the wrong size, and a plaintext too long for the int length that
    // EVP_EncryptUpdate takes.
    if (key.size() != kKeyBytes || nonce.size() != kSealNonceBytes || plaintext.size() > INT32_MAX - 64) {
        return std::nullopt;
    }
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // The ciphertext is as long as the plaintext, so the output is nonce, ciphertext and tag back
    // to back.
    Bytes out(kSealNonceBytes + plaintext.size() + kTagBytes);
    std::copy(nonce.begin(), nonce.end(), out.begin());
    std::uint8_t* cipher = out.data() + kSealNonceBytes;
    int length = 0, finalLength = 0;
    // An empty plaintext skips the update, but Final still runs and the tag is still taken, so the
    // tag covers the empty message.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) != 1 ||
        (!plaintext.empty() &&
         EVP_EncryptUpdate(ctx.get(), cipher, &length, plaintext.data(), static_cast<int>(plaintext.size())) != 1) ||
        EVP_EncryptFinal_ex(ctx.get(), cipher + length, &finalLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagBytes, cipher + plaintext.size()) != 1) {
        return std::nullopt;
    }
    return out;
}

// Each call draws a fresh random nonce; if the random source fails, the seal fails too.
std::optional<Bytes> seal(std::span<const std::uint8_t> plaintext, const Bytes& key, const RandomSource& random) {
    auto nonce = randomBytes(kSealNonceBytes, random);
    if (!nonce) return std::nullopt;
    return sealWithNonce(plaintext, key, *nonce);
}

std::optional<Bytes> open(std::span<const std::uint8_t> sealed, const Bytes& key) {
    if (key.size() != kKeyBytes || sealed.size() < kSealNonceBytes + kTagBytes || sealed.size() > INT32_MAX) {
        return std::nullopt;
    }
    const std::size_t textLength = sealed.size() - kSealNonceBytes - kTagBytes;
    const std::uint8_t* cipher = sealed.data() + kSealNonceBytes;
    // The tag is copied out and set before Final, which checks it; a mismatch makes Final fail,
    // and no plaintext is returned.
    Bytes tag(cipher + textLength, cipher + textLength + kTagBytes);
    Bytes plain(textLength);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0, finalLength = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), sealed.data()) != 1 ||
        (textLength > 0 &&
         EVP_DecryptUpdate(ctx.get(), plain.data(), &length, cipher, static_cast<int>(textLength)) != 1) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagBytes, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + length, &finalLength) != 1) {
        return std::nullopt;
    }
    return plain;
}

// Bytes 4 to 11 hold the counter big-endian and the first four stay zero; counter 1 gives eleven
// zero bytes followed by 01.
Bytes snapshotNonce(std::uint64_t counter) {
    Bytes nonce(kSealNonceBytes, 0);
    for (std::size_t i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    return nonce;
}

std::optional<Bytes> sealSnapshot(std::span<const std::uint8_t> json, const Bytes& key, std::uint64_t counter) {
    return sealWithNonce(json, key, snapshotNonce(counter));
}

Bytes answerNonce(std::uint64_t counter) {
    Bytes nonce = snapshotNonce(counter);
    // Byte 3 set to 1 keeps answer nonces apart from snapshot nonces for the same counter.
    nonce[3] = 1;
    return nonce;
}

std::optional<Bytes> sealAnswer(std::span<const std::uint8_t> json, const Bytes& key, std::uint64_t counter) {
    return sealWithNonce(json, key, answerNonce(counter));
}

std::optional<Bytes> openAnswer(std::span<const std::uint8_t> sealed, const Bytes& key, std::uint64_t counter) {
    const Bytes expected = answerNonce(counter);
    // The nonce at the front must be exactly the one for this counter, so an answer sealed for
    // another counter, or a snapshot, is refused before decryption.
    if (sealed.size() < kSealNonceBytes || !std::equal(expected.begin(), expected.end(), sealed.begin())) {
        return std::nullopt;
    }
    return open(sealed, key);
}

// An HMAC-SHA256 of the fixed proof label under the key, so producing it requires the key.
std::optional<Bytes> proofFor(const Bytes& key) {
    Bytes mac(32);
    std::size_t length = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                  reinterpret_cast<const unsigned char*>(kProofLabel.data()), kProofLabel.size(), mac.data(),
                  mac.size(), &length) == nullptr ||
        length != mac.size()) {
        return std::nullopt;
    }
    return mac;
}

bool checkProof(const Bytes& proof, const Bytes& key) {
    auto expected = proofFor(key);
    // A failed proofFor or a length mismatch gives false; equal-length values are compared in
    // constant time.
    return expected && proof.size() == expected->size() &&
           CRYPTO_memcmp(proof.data(), expected->data(), proof.size()) == 0;
}

}  // namespace zivav
