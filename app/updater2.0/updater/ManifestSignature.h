#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// A detached minisign signature of the manifest and the public key that
// must have made it. The file is the one minisign writes:
//
//   untrusted comment: <text>
//   base64(algorithm "Ed" or "ED", 8-byte key id, 64-byte Ed25519 signature)
//   trusted comment: <text>
//   base64(64-byte Ed25519 signature of the signature bytes + trusted text)
//
// "Ed" signs the file itself, "ED" its BLAKE2b-512 hash. A file verifies
// only when the key ids match, the file's signature holds and the trusted
// comment's signature holds. Failures come back as a short reason that
// never quotes the key.
class CManifestSignature
{
public:
    // More than minisign writes (its comments are limited to 1 KiB and
    // 8 KiB), far less than anything that could hurt.
    static constexpr size_t MAX_FILE_BYTES = 12 * 1024;

    CManifestSignature() = default;

    // The key as the base64 line of a minisign.pub, or the whole text of such
    // a file (a comment line, then that line).
    bool ReadPublicKey(const std::string& text, std::string& why);
    // The text of a .minisig file.
    bool ReadSignature(const std::string& text, std::string& why);
    // The .minisig file at path (a local file name), read no further than
    // one byte past MAX_FILE_BYTES, so an oversized one shows.
    bool ReadSignatureFile(const std::string& path, std::string& why);

    // Both read first. VerifyData checks bytes in memory; VerifyFile reads
    // the file at path (a local file name).
    bool VerifyData(const std::string& data, std::string& why) const;
    bool VerifyFile(const std::string& path, std::string& why) const;

    bool IsPrehashed() const { return m_prehashed; }
    // The text after "trusted comment: "; to be believed only once verified.
    const std::string& GetTrustedComment() const { return m_trustedComment; }
    // Key ids as minisign prints them (hex, without leading zeros).
    std::string GetKeyId() const { return KeyIdText(m_keyId); }
    std::string GetSignatureKeyId() const { return KeyIdText(m_signatureKeyId); }

private:
    using KeyId = std::array<uint8_t, 8>;
    static std::string KeyIdText(const KeyId& id);
    bool CheckKeyAndGlobal(std::string& why) const;
    bool VerifyDigest(const uint8_t* message, size_t length, std::string& why) const;

    bool m_haveKey = false;
    bool m_haveSignature = false;
    KeyId m_keyId{};
    std::array<uint8_t, 32> m_publicKey{};
    bool m_prehashed = false;
    KeyId m_signatureKeyId{};
    std::array<uint8_t, 64> m_signature{};
    std::string m_trustedComment;
    std::array<uint8_t, 64> m_globalSignature{};
};
