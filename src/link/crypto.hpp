// Every cryptographic computation of the TV link, on OpenSSL 3's EVP
// interfaces: pairing (commitment, comparison code, X25519, pairing key,
// sealed secret), resuming (session key, proof) and snapshot sealing.
// Pure functions of their inputs, apart from the random source; safe on any
// thread. Failures (a failing random source, a key OpenSSL rejects) give
// nullopt, and the caller closes the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "link/bytes.hpp"

namespace zivav {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 16;      // pairing and resume nonces
inline constexpr std::size_t kSealNonceBytes = 12;  // ChaCha20-Poly1305
inline constexpr std::size_t kTagBytes = 16;

// Fills `out` with secure random bytes; false when it cannot.
using RandomSource = std::function<bool(std::span<std::uint8_t> out)>;
bool systemRandom(std::span<std::uint8_t> out);

Bytes sha256(std::span<const std::uint8_t> data);

std::optional<Bytes> randomBytes(std::size_t count, const RandomSource& random = systemRandom);

struct KeyPair {
    Bytes privateKey;  // 32 bytes, raw
    Bytes publicKey;   // 32 bytes, raw
};
std::optional<KeyPair> generateKeyPair(const RandomSource& random = systemRandom);
// The public key of a raw X25519 private key (nullopt if OpenSSL rejects it).
std::optional<Bytes> publicKeyOf(const Bytes& privateKey);

// SHA-256("zivavareri-commit" ‖ macPublicKey ‖ macNonce).
Bytes commitment(const Bytes& macPublicKey, const Bytes& macNonce);

// Six digits from SHA-256("zivavareri-code" ‖ PK_mac ‖ N_mac ‖ PK_tv ‖ N_tv),
// written "123 456".
std::string comparisonCode(const Bytes& macPublicKey, const Bytes& macNonce, const Bytes& tvPublicKey,
                           const Bytes& tvNonce);

// X25519. Nullopt for a peer key that is not 32 bytes, one OpenSSL rejects, or
// a low-order point that would give an all-zero secret.
std::optional<Bytes> sharedSecret(const Bytes& privateKey, const Bytes& peerPublicKey);

// HKDF-SHA256(shared, salt macNonce ‖ tvNonce, info "zivavareri-pair").
std::optional<Bytes> pairingKey(const Bytes& shared, const Bytes& macNonce, const Bytes& tvNonce);

// HKDF-SHA256(secret, salt tvNonce ‖ serverNonce, info "zivavareri-session").
std::optional<Bytes> sessionKey(const Bytes& pairingSecret, const Bytes& tvNonce, const Bytes& serverNonce);

// ChaCha20-Poly1305 in combined form: nonce ‖ ciphertext ‖ tag.
std::optional<Bytes> sealWithNonce(std::span<const std::uint8_t> plaintext, const Bytes& key, const Bytes& nonce);
std::optional<Bytes> seal(std::span<const std::uint8_t> plaintext, const Bytes& key,
                          const RandomSource& random = systemRandom);
// Nullopt when the box is too short or does not authenticate.
std::optional<Bytes> open(std::span<const std::uint8_t> sealed, const Bytes& key);

// The nonce of a snapshot frame: 4 zero bytes ‖ counter (64-bit big-endian).
Bytes snapshotNonce(std::uint64_t counter);
// A snapshot frame sealed under that nonce.
std::optional<Bytes> sealSnapshot(std::span<const std::uint8_t> json, const Bytes& key, std::uint64_t counter);

// The nonce of a TV's answer frame: 00 00 00 01 ‖ counter, never a
// snapshot's under the same session key.
Bytes answerNonce(std::uint64_t counter);
std::optional<Bytes> sealAnswer(std::span<const std::uint8_t> json, const Bytes& key, std::uint64_t counter);
// The answer's text, when the box is sealed under the answer nonce of
// exactly `counter` (a replayed or reordered frame is not).
std::optional<Bytes> openAnswer(std::span<const std::uint8_t> sealed, const Bytes& key, std::uint64_t counter);

// HMAC-SHA256(sessionKey, "wssguxqufz-ee-bxhaz"): what a TV sends to prove its secret.
std::optional<Bytes> proofFor(const Bytes& sessionKey);
// Constant-time comparison; a wrong length is a mismatch.
bool checkProof(const Bytes& proof, const Bytes& sessionKey);

}  // namespace zivav
