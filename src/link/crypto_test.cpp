/*
 * Tests the link's cryptographic functions against known answers read from a JSON file, then
 * checks what the vectors alone cannot show. Swapping argument order must change each derivation,
 * and the comparison code must keep its zero padding. Proofs, sealed boxes and answer frames must
 * refuse any altered, short, replayed or misdirected input. A failing random source or a malformed
 * peer key must give nullopt rather than a result. Vector fields are base64 strings that pass
 * through b64 before any comparison.
 */
#include "link/crypto.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace zivav {
namespace {

// Throws on bad base64, so a corrupt vector file stops the test instead of yielding empty Bytes to
// compare.
Bytes b64(const nlohmann::json& value) {
    auto bytes = base64Decode(value.get<std::string>());
    if (!bytes) throw std::runtime_error("bad base64 in vectors");
    return *bytes;
}

// Reads the file afresh on each call; ZIVAV_VECTORS_DIR is a string literal pasted in front of the
// name, and a missing or unparsable file makes parse throw and fail the test.
nlohmann::json vectors() {
    std::ifstream in(ZIVAV_VECTORS_DIR "/link-crypto.json");
    return nlohmann::json::parse(in);
}

// Known answers computed by an independent implementation, checked from both sides.
TEST(LinkCrypto, ReproducesEveryVector) {
    const nlohmann::json all = vectors();
    // Ties the vector file to the label the proofs are computed over, so vectors built with a
    // different label are caught here rather than as a proof mismatch.
    ASSERT_EQ(all["proofLabel"], "wssguxqufz-ee-bxhaz");
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(all["vectors"].empty());
    for (const auto& v : all["vectors"]) {
        // Each failure is labelled with its vector's seed, so the failing case can be found in the
        // file.
        SCOPED_TRACE(v["seed"].get<std::string>());
        const Bytes macPriv = b64(v["macPrivateKey"]), macPub = b64(v["macPublicKey"]), macNonce = b64(v["macNonce"]);
        const Bytes tvPriv = b64(v["tvPrivateKey"]), tvPub = b64(v["tvPublicKey"]), tvNonce = b64(v["tvNonce"]);
        EXPECT_EQ(publicKeyOf(macPriv), macPub);
        EXPECT_EQ(publicKeyOf(tvPriv), tvPub);
        EXPECT_EQ(commitment(macPub, macNonce), b64(v["commitment"]));
        EXPECT_EQ(comparisonCode(macPub, macNonce, tvPub, tvNonce), v["code"].get<std::string>());

        const Bytes shared = b64(v["sharedSecret"]);
        EXPECT_EQ(sharedSecret(macPriv, tvPub), shared);
        // X25519 is symmetric: either private key with the other side's public key gives the same
        // secret, which is how the two ends agree.
        EXPECT_EQ(sharedSecret(tvPriv, macPub), shared);  // the TV's side
        const Bytes key = b64(v["pairingKey"]);
        EXPECT_EQ(pairingKey(shared, macNonce, tvNonce), key);

        const Bytes secret = b64(v["pairingSecret"]), sealed = b64(v["sealedSecret"]);
        // With the nonce fixed, sealing is deterministic and can be compared byte for byte; 60
        // bytes is a 12-byte nonce, a 32-byte secret and a 16-byte tag.
        EXPECT_EQ(sealWithNonce(secret, key, b64(v["sealNonce"])), sealed);
        EXPECT_EQ(sealed.size(), 60u);
        EXPECT_EQ(open(sealed, key), secret);

        const Bytes session = b64(v["sessionKey"]);
        EXPECT_EQ(sessionKey(secret, b64(v["tvResumeNonce"]), b64(v["serverResumeNonce"])), session);
        const Bytes proof = b64(v["proof"]);
        EXPECT_EQ(proofFor(session), proof);
        EXPECT_TRUE(checkProof(proof, session));

        const Bytes json = bytesOf(v["snapshotJSON"].get<std::string>());
        // Each counter goes into the nonce, so the same JSON gives a different box per frame; open
        // reads the nonce back from the box and needs no counter.
        for (const auto& f : v["snapshotFrames"]) {
            const Bytes expected = b64(f["sealed"]);
            EXPECT_EQ(sealSnapshot(json, session, f["counter"].get<std::uint64_t>()), expected);
            EXPECT_EQ(open(expected, session), json);
        }
    }
}

// Each derivation takes ordered inputs, so putting the TV's values where the computer's belong
// must give a different result rather than a silent match.
TEST(LinkCrypto, OrderOfInputsMatters) {
    const nlohmann::json v = vectors()["vectors"][0];
    const Bytes macPub = b64(v["macPublicKey"]), macNonce = b64(v["macNonce"]);
    const Bytes tvPub = b64(v["tvPublicKey"]), tvNonce = b64(v["tvNonce"]);
    EXPECT_NE(commitment(tvPub, macNonce), commitment(macPub, macNonce));
    EXPECT_NE(comparisonCode(tvPub, tvNonce, macPub, macNonce), comparisonCode(macPub, macNonce, tvPub, tvNonce));
    // The two keys use different salt orders: one order for both cannot match.
    const Bytes secret = b64(v["pairingSecret"]);
    const Bytes tvResume = b64(v["tvResumeNonce"]), srvResume = b64(v["serverResumeNonce"]);
    // The session salt puts the TV's nonce first, the pairing salt puts it second, so the swapped
    // calls here must both miss.
    EXPECT_NE(sessionKey(secret, srvResume, tvResume), b64(v["sessionKey"]));
    EXPECT_NE(pairingKey(b64(v["sharedSecret"]), tvNonce, macNonce), b64(v["pairingKey"]));
}

TEST(LinkCrypto, CodeKeepsLeadingZeros) {
    // Search inputs until the code's value is below 100,000.
    const Bytes key(32, 7);
    // Every code is checked for shape while searching; the bound on i ends the test before the
    // 8-bit counter could wrap to 0 and loop forever.
    for (std::uint8_t i = 0;; ++i) {
        const std::string code = comparisonCode(key, Bytes{i}, key, {});
        // "123 456" is always seven characters with the space at index 3, so a value such as
        // 42,117 must come out as "042 117".
        ASSERT_EQ(code.size(), 7u);
        ASSERT_EQ(code[3], ' ');
        if (code[0] == '0') break;
        ASSERT_LT(i, 250);
    }
}

TEST(LinkCrypto, ProofsFailOnAnyDifference) {
    const Bytes session(32, 9);
    Bytes proof = *proofFor(session);
    EXPECT_TRUE(checkProof(proof, session));
    // Flipping a bit of the last byte must fail; flipping it back before pop_back makes each later
    // failure come from the length alone.
    proof[31] ^= 1;
    EXPECT_FALSE(checkProof(proof, session));
    proof[31] ^= 1;
    proof.pop_back();
    EXPECT_FALSE(checkProof(proof, session));
    EXPECT_FALSE(checkProof({}, session));
    // 64 bytes is twice the 32-byte HMAC output, a wrong length that checkProof must also treat as
    // a mismatch.
    EXPECT_FALSE(checkProof(Bytes(64, 0), session));
}

TEST(LinkCrypto, SnapshotNoncesCountFromZero) {
    const Bytes key(32, 1), json = bytesOf("{}");
    Bytes first = *sealSnapshot(json, key, 0), second = *sealSnapshot(json, key, 1);
    // Counter 0 gives four zero bytes then an all-zero 64-bit counter, and the box starts with
    // that nonce.
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 12), Bytes(12, 0));
    // Big-endian puts counter 1 in the nonce's last byte, index 11.
    EXPECT_EQ(second[11], 1);
    // "{}" is 2 bytes, so the box is 12 nonce bytes, 2 ciphertext bytes and a 16-byte tag.
    EXPECT_EQ(first.size(), 12u + 2u + 16u);
}

// A TV's answers count from zero under nonces no snapshot uses; each opens
// only as the one expected next, so a replayed or reordered frame does not.
TEST(LinkCrypto, AnswerNoncesAreTheirOwnAndOpenOnlyInOrder) {
    const Bytes key(32, 1), json = bytesOf("{}");
    const Bytes first = *sealAnswer(json, key, 0), second = *sealAnswer(json, key, 1);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 12), (Bytes{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_NE(answerNonce(0), snapshotNonce(0));
    EXPECT_EQ(openAnswer(first, key, 0), json);
    EXPECT_EQ(openAnswer(second, key, 1), json);
    EXPECT_EQ(openAnswer(first, key, 1), std::nullopt);                        // replayed
    EXPECT_EQ(openAnswer(second, key, 0), std::nullopt);                       // ahead of its turn
    // A snapshot sealed under the same key and counter carries a snapshot nonce, so the answer
    // opener refuses it.
    EXPECT_EQ(openAnswer(*sealSnapshot(json, key, 0), key, 0), std::nullopt);  // a snapshot's frame
    EXPECT_EQ(openAnswer(first, Bytes(32, 2), 0), std::nullopt);
    // Five bytes cannot even hold a nonce and a tag.
    EXPECT_EQ(openAnswer(Bytes(5, 0), key, 0), std::nullopt);
}

TEST(LinkCrypto, OpeningRejectsTamperingAndShortBoxes) {
    const Bytes key(32, 3);
    Bytes box = *seal(bytesOf("secret"), key);
    EXPECT_EQ(open(box, key), bytesOf("secret"));
    // Index 14 lies inside the ciphertext of "secret" (bytes 12 to 17), so a flipped bit must fail
    // the tag check.
    box[14] ^= 0x80;
    EXPECT_FALSE(open(box, key));
    // 27 bytes is one short of the 28 that a box with an empty plaintext needs: 12 nonce plus 16
    // tag.
    EXPECT_FALSE(open(Bytes(27, 0), key));
    EXPECT_FALSE(open(*seal(bytesOf("x"), key), Bytes(32, 4)));
}

// A failing random source must never leave zeros where a key or nonce belongs.
TEST(LinkCrypto, FailingRandomSourceFailsTheOperation) {
    const RandomSource broken = [](std::span<std::uint8_t>) { return false; };
    EXPECT_FALSE(randomBytes(16, broken));
    EXPECT_FALSE(generateKeyPair(broken));
    EXPECT_FALSE(seal(bytesOf("secret"), Bytes(32, 1), broken));
    // With the system source two key pairs must differ; a source that left its output zeroed would
    // give equal keys.
    auto a = generateKeyPair(), b = generateKeyPair();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->privateKey, b->privateKey);
}

TEST(LinkCrypto, BadPeerKeysFailWithoutACrash) {
    const Bytes own = generateKeyPair()->privateKey;
    Bytes lowOrder(32, 0);  // the point of order 1
    Bytes one(32, 0);
    one[0] = 1;
    // Points of order 8, and p - 1 (order 2).
    const Bytes order8a = *base64Decode("4Ot6fDtBuK4WVuP68Z/EatoJjeucMrH9hmIFFl9JuAA=");
    const Bytes order8b = *base64Decode("X5yVvKNQjCSx0LFVnIPvWwREXMRYHI6G2CJO3dCfEVc=");
    const Bytes minusOne = *base64Decode("7P///////////////////////////////////////38=");
    // Wrong lengths (0, 31, 33) come first, then the points named above; each must give nullopt,
    // neither a secret nor a crash.
    for (const Bytes& peer : {Bytes{}, Bytes(31, 5), Bytes(33, 5), lowOrder, one, order8a, order8b, minusOne}) {
        EXPECT_FALSE(sharedSecret(own, peer)) << base64Encode(peer);
    }
    // A 5-byte private key is refused as well.
    EXPECT_FALSE(sharedSecret(Bytes(5, 1), generateKeyPair()->publicKey));
}

}  // namespace
}  // namespace zivav
