/*
 * Parses a minisign public key and a detached .minisig signature into the class's fields, then
 * checks a manifest against them with libsodium. ReadPublicKey and ReadSignature each clear their
 * own "have" flag and set it again only on success. ReadSignatureFile only bounds the read before
 * calling ReadSignature. VerifyData and VerifyFile do nothing until CheckKeyAndGlobal finds both
 * flags set. They choose the message from m_prehashed: the raw bytes for "Ed", or an unkeyed
 * 64-byte BLAKE2b hash for "ED". VerifyDigest then checks both the file's signature and the
 * trusted comment's signature, and both must hold.
 */
#include "ManifestSignature.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sodium.h>
#include <vector>

namespace
{
const char kUntrustedPrefix[] = "untrusted comment: ";
const char kTrustedPrefix[] = "trusted comment: ";
// Algorithm tag, key id, then key or signature: 42 bytes for a key and 74 for a signature.
constexpr size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr size_t kSignatureBytes = 2 + 8 + 64;
// VerifyFile reads the manifest in pieces of this size, so a prehashed check never holds the whole
// file in memory.
constexpr size_t kReadChunk = 64 * 1024;

bool StartsWith(const std::string& text, const char* prefix)
{
    // A text shorter than the prefix compares unequal, so the result is false, not an out-of-range
    // error.
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The text split at LF, each line without its trailing CR characters, as
// minisign reads it.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        // Skips the LF itself, and a final LF ends the loop without an empty last line:
        // "a\r\r\n\nb\n" gives "a", "" and "b".
        start = end + 1;
    }
    return lines;
}

// Strict base64 (padding required, nothing else allowed) of exactly
// `size` bytes.
bool DecodeExactly(const std::string& text, uint8_t* out, size_t size)
{
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out, size, text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    // sodium_base642bin fails when the output would exceed size. These checks also reject a
    // shorter result and any text left after the decoded part, so a line with trailing characters
    // is refused.
    return length == size && end == text.data() + text.size();
}

bool SodiumReady()
{
    // sodium_init returns 0 on first success and 1 when already initialised, and both are
    // accepted; -1 fails.
    return sodium_init() >= 0;
}
} // namespace

bool CManifestSignature::ReadPublicKey(const std::string& text, std::string& why)
{
    // Cleared first so that a failed read leaves no earlier key usable.
    m_haveKey = false;
    std::vector<std::string> lines = Lines(text);
    // Only one leading untrusted comment line is dropped. The next line must be the base64 key,
    // and any lines after it are not read.
    if (!lines.empty() && StartsWith(lines[0], kUntrustedPrefix))
        lines.erase(lines.begin());
    if (lines.empty() || !SodiumReady())
    {
        why = "the public key is empty";
        return false;
    }
    uint8_t bytes[kPublicKeyBytes];
    if (!DecodeExactly(lines[0], bytes, sizeof bytes))
    {
        why = "the public key is not a minisign public key";
        return false;
    }
    // "Ed" is the only tag a key may carry; "ED" is accepted only on signatures.
    if (bytes[0] != 'E' || bytes[1] != 'd')
    {
        why = "the public key is not an Ed25519 minisign key";
        return false;
    }
    // Bytes 2..9 are the key id, later compared with the signature's id, and bytes 10..41 are the
    // 32-byte Ed25519 key.
    std::copy(bytes + 2, bytes + 10, m_keyId.begin());
    std::copy(bytes + 10, bytes + kPublicKeyBytes, m_publicKey.begin());
    m_haveKey = true;
    return true;
}

bool CManifestSignature::ReadSignatureFile(const std::string& path, std::string& why)
{
    m_haveSignature = false;
    std::ifstream file(path, std::ios::binary);
    // One byte more than the limit is requested. An oversized file then yields MAX_FILE_BYTES + 1
    // bytes, and ReadSignature refuses it instead of reading a truncated text.
    std::string text(MAX_FILE_BYTES + 1, '\0');
    file.read(&text[0], static_cast<std::streamsize>(text.size()));
    // A short file sets both eof and fail, which counts as success. A file that could not be
    // opened fails without eof.
    if (!file && !file.eof())
    {
        why = "the signature file cannot be read";
        return false;
    }
    // gcount is the number of bytes actually read, for example 350 for a 350-byte file.
    text.resize(static_cast<size_t>(file.gcount()));
    return ReadSignature(text, why);
}

bool CManifestSignature::ReadSignature(const std::string& text, std::string& why)
{
    m_haveSignature = false;
    if (text.size() > MAX_FILE_BYTES)
    {
        why = "the signature file is larger than a signature";
        return false;
    }
    // A NUL byte is refused outright, so no line can carry hidden text after one.
    if (text.find('\0') != std::string::npos)
    {
        why = "the signature file holds a NUL byte";
        return false;
    }
    const std::vector<std::string> lines = Lines(text);
    if (lines.empty() || !StartsWith(lines[0], kUntrustedPrefix))
    {
        why = "the signature file does not begin with an untrusted comment";
        return false;
    }
    uint8_t bytes[kSignatureBytes];
    // The second line must decode to exactly 74 bytes: tag, key id and a 64-byte signature.
    if (lines.size() < 2 || !SodiumReady() || !DecodeExactly(lines[1], bytes, sizeof bytes))
    {
        why = "the signature line is not a minisign signature";
        return false;
    }
    // The tag decides what the verifiers later sign-check: the data itself for "Ed", or its
    // BLAKE2b hash for "ED".
    if (bytes[0] == 'E' && bytes[1] == 'd')
        m_prehashed = false;
    else if (bytes[0] == 'E' && bytes[1] == 'D')
        m_prehashed = true;
    else
    {
        why = "the signature's algorithm is neither Ed nor ED";
        return false;
    }
    if (lines.size() < 3 || !StartsWith(lines[2], kTrustedPrefix))
    {
        why = "the signature file has no trusted comment";
        return false;
    }
    // Lines after the fourth are ignored.
    if (lines.size() < 4 ||
        !DecodeExactly(lines[3], m_globalSignature.data(), m_globalSignature.size()))
    {
        why = "the trusted comment's signature is missing or not base64 of 64 bytes";
        return false;
    }
    std::copy(bytes + 2, bytes + 10, m_signatureKeyId.begin());
    std::copy(bytes + 10, bytes + kSignatureBytes, m_signature.begin());
    // The comment is kept without its prefix, exactly as it was signed, because VerifyDigest
    // appends it to the signature bytes.
    m_trustedComment = lines[2].substr(std::char_traits<char>::length(kTrustedPrefix));
    m_haveSignature = true;
    return true;
}

bool CManifestSignature::CheckKeyAndGlobal(std::string& why) const
{
    if (!m_haveKey || !m_haveSignature || !SodiumReady())
    {
        why = "no public key or no signature was read";
        return false;
    }
    // Checked before any signature, so a manifest signed with a different key reports that reason
    // rather than a mismatch.
    if (m_keyId != m_signatureKeyId)
    {
        why = "the manifest was signed by another key";
        return false;
    }
    return true;
}

bool CManifestSignature::VerifyDigest(const uint8_t* message, size_t length,
                                      std::string& why) const
{
    // First the file signature over the message, which is either the manifest bytes or, when
    // prehashed, their 64-byte hash.
    if (crypto_sign_verify_detached(m_signature.data(), message, length, m_publicKey.data()) != 0)
    {
        why = "the signature does not match the manifest";
        return false;
    }
    // The trusted comment is signed together with the file's signature, so
    // neither can be swapped for another one's.
    std::vector<uint8_t> global(m_signature.begin(), m_signature.end());
    // The global signature covers the 64 signature bytes followed directly by the comment text.
    global.insert(global.end(), m_trustedComment.begin(), m_trustedComment.end());
    if (crypto_sign_verify_detached(m_globalSignature.data(), global.data(), global.size(),
                                    m_publicKey.data()) != 0)
    {
        why = "the trusted comment does not match its signature";
        return false;
    }
    return true;
}

bool CManifestSignature::VerifyData(const std::string& data, std::string& why) const
{
    if (!CheckKeyAndGlobal(why))
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    if (!m_prehashed)
        return VerifyDigest(bytes, data.size(), why);
    // crypto_generichash_BYTES_MAX is 64, the BLAKE2b-512 length; the hash is unkeyed.
    uint8_t hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
    return VerifyDigest(hash, sizeof hash, why);
}

bool CManifestSignature::VerifyFile(const std::string& path, std::string& why) const
{
    if (!CheckKeyAndGlobal(why))
        return false;
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        why = "the manifest cannot be read";
        return false;
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::string whole; // the legacy algorithm signs the bytes themselves
    std::vector<char> chunk(kReadChunk);
    // read returns false on the last partial chunk, but gcount is then positive, so those bytes
    // are still taken. A 70000-byte file is read as 65536, then 4464, then a zero-byte read that
    // ends the loop.
    while (file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) ||
           file.gcount() > 0)
    {
        const size_t got = static_cast<size_t>(file.gcount());
        if (m_prehashed)
            crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(chunk.data()), got);
        else
            whole.append(chunk.data(), got);
    }
    // eof and fail after the loop are normal; only bad marks an I/O error.
    if (file.bad())
    {
        why = "the manifest cannot be read";
        return false;
    }
    if (!m_prehashed)
        return VerifyDigest(reinterpret_cast<const uint8_t*>(whole.data()), whole.size(), why);
    uint8_t hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, hash, sizeof hash);
    return VerifyDigest(hash, sizeof hash, why);
}

std::string CManifestSignature::KeyIdText(const KeyId& id)
{
    // minisign prints the id as a little-endian number, in hex.
    std::string text;
    char digits[3];
    // Walks the bytes from last to first: id {0x01,0x02,0,0,0,0,0,0} prints 0000000000000201 and
    // returns "201".
    for (size_t i = id.size(); i-- > 0;)
    {
        std::snprintf(digits, sizeof digits, "%02X", id[i]);
        text += digits;
    }
    // Without leading zeros, as minisign writes it in its comments.
    const size_t first = text.find_first_not_of('0');
    // A text of only zeros becomes "0" rather than an empty string.
    return first == std::string::npos ? "0" : text.substr(first);
}
