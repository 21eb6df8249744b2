// The manifest signature verifier on signatures that the real minisign tool
// made, intact and damaged.
#include "ManifestSignature.h"
#include "Minisign.h"
#include "Subprocess.h"
#include "TempDir.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sodium.h>

using namespace TestSupport;

namespace
{
// The single manifest that every signature in this file covers. Cases find "3.0" in it and change
// one byte, so it must keep that text.
const std::string kManifest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update-info><general><version>3.0</version>"
    "</general></update-info>\n";

// Cuts the text at each '\n' and drops the newline. A trailing newline adds no empty last line:
// "a\nb\n" gives {"a", "b"}, and "a\n\nb" gives {"a", "", "b"}. Carriage returns stay in the
// lines.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size())
    {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        // On the last piece with no newline, end is npos, so start jumps to the end and the loop
        // stops.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Puts "\n" after every line, including the last. JoinLines(SplitLines(x)) therefore gives back x
// for a text that ends in a newline.
std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The output buffer is sized to the base64 length, which is always more than the bytes it decodes
// to. The reported length then trims the string to the bytes actually written. Padded standard
// base64 is expected.
std::string Decode(const std::string& base64)
{
    std::string bytes(base64.size(), '\0');
    size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(&bytes[0]), bytes.size(), base64.data(),
                      base64.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    bytes.resize(length);
    return bytes;
}

std::string Encode(const std::string& bytes)
{
    // The encoded length that libsodium reports counts the terminating NUL as well as the
    // characters.
    std::string base64(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL),
                       '\0');
    sodium_bin2base64(&base64[0], base64.size(),
                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    base64.resize(base64.size() - 1); // the terminating NUL
    return base64;
}

// Changes the decoded bytes of one line of the signature file.
void EditLineBytes(std::string& signature, size_t line,
                   const std::function<void(std::string&)>& edit)
{
    std::vector<std::string> lines = SplitLines(signature);
    std::string bytes = Decode(lines[line]);
    edit(bytes);
    lines[line] = Encode(bytes);
    signature = JoinLines(lines);
}

// signer is the key the tests trust, and other is a second key. Both live in folders under dir, so
// they last as long as dir.
struct Keys
{
    TempDir dir;
    MinisignKey signer;
    MinisignKey other;
    std::string prehashed; // signatures of kManifest
    std::string legacy;
    std::string otherPrehashed;
};

const Keys& SharedKeys()
{
    // Made once for the whole run; removed at exit.
    static const std::unique_ptr<Keys> keys = [] {
        // If either key cannot be made, all three signatures stay empty. Every test checks for
        // this before relying on them.
        auto made = std::make_unique<Keys>();
        made->dir.MakeDirs("signer");
        made->dir.MakeDirs("other");
        if (MakeMinisignKey(made->dir / "signer", made->signer) &&
            MakeMinisignKey(made->dir / "other", made->other))
        {
            made->prehashed = MinisignSign(made->signer, kManifest);
            // The third argument asks minisign for the legacy, non-prehashed signature form.
            made->legacy = MinisignSign(made->signer, kManifest, true);
            made->otherPrehashed = MinisignSign(made->other, kManifest);
        }
        return made;
    }();
    return *keys;
}

struct SignatureCase
{
    const char* name;
    // The signature file and the manifest, from the prehashed and legacy
    // signatures of kManifest by the trusted key.
    std::function<void(const Keys&, std::string& signature, std::string& manifest)> make;
    const char* why; // nullptr: verifies
};

// Lets gtest print a failing case by its name.
std::ostream& operator<<(std::ostream& out, const SignatureCase& c)
{
    return out << c.name;
}

const SignatureCase kCases[] = {
    {"Prehashed", [](const Keys& k, std::string& s, std::string&) { s = k.prehashed; }, nullptr},
    {"Legacy", [](const Keys& k, std::string& s, std::string&) { s = k.legacy; }, nullptr},
    {"CrLfLineEnds",
     [](const Keys& k, std::string& s, std::string&) {
         // Every line ends in "\r\n" instead of "\n", and the signature is still expected to
         // verify.
         for (const std::string& line : SplitLines(k.prehashed))
             s += line + "\r\n";
     },
     nullptr},
    {"ManifestByteChangedPrehashed",
     [](const Keys& k, std::string& s, std::string& m) {
         s = k.prehashed;
         // The '3' of "3.0" becomes '9', so the manifest keeps its length and only its content
         // differs.
         m[m.find("3.0")] = '9';
     },
     "the signature does not match the manifest"},
    {"ManifestByteChangedLegacy",
     [](const Keys& k, std::string& s, std::string& m) {
         s = k.legacy;
         m[m.find("3.0")] = '9';
     },
     "the signature does not match the manifest"},
    {"ManifestLonger",
     [](const Keys& k, std::string& s, std::string& m) {
         s = k.prehashed;
         // One byte appended, everything else left as signed.
         m += " ";
     },
     "the signature does not match the manifest"},
    {"AnotherKey", [](const Keys& k, std::string& s, std::string&) { s = k.otherPrehashed; },
     "the manifest was signed by another key"},
    {"AnotherKeyUnderOurKeyId",
     [](const Keys& k, std::string& s, std::string&) {
         s = k.otherPrehashed;
         // Decoded bytes 2 to 9 of the signature line are the key id. The other key's signature is
         // given our id, so the verifier takes our key and the Ed25519 check over the manifest
         // fails.
         const std::string ours = Decode(SplitLines(k.prehashed)[1]).substr(2, 8);
         EditLineBytes(s, 1, [&](std::string& bytes) { bytes.replace(2, 8, ours); });
     },
     "the signature does not match the manifest"},
    {"TrustedCommentAltered",
     [](const Keys& k, std::string& s, std::string&) {
         std::vector<std::string> lines = SplitLines(k.prehashed);
         // The comment text changes while its global signature stays the same.
         lines[2] += " release";
         s = JoinLines(lines);
     },
     "the trusted comment does not match its signature"},
    {"GlobalSignatureOfAnotherFile",
     [](const Keys& k, std::string& s, std::string&) {
         std::vector<std::string> lines = SplitLines(k.prehashed);
         // The global signature comes from the legacy file, which was computed over different
         // signature bytes. It no longer matches this file's signature and comment.
         lines[3] = SplitLines(k.legacy)[3];
         s = JoinLines(lines);
     },
     "the trusted comment does not match its signature"},
    {"PrehashedMarkedLegacy",
     [](const Keys& k, std::string& s, std::string&) {
         s = k.prehashed;
         // Byte 1 goes from 'D' to 'd', turning "ED" into "Ed". The prehashed signature is then
         // checked against the raw manifest and fails.
         EditLineBytes(s, 1, [](std::string& bytes) { bytes[1] = 'd'; });
     },
     "the signature does not match the manifest"},
    {"UnknownAlgorithm",
     [](const Keys& k, std::string& s, std::string&) {
         s = k.prehashed;
         EditLineBytes(s, 1, [](std::string& bytes) { bytes[1] = 'X'; });
     },
     "the signature's algorithm is neither Ed nor ED"},
    {"SignatureLineShort",
     [](const Keys& k, std::string& s, std::string&) {
         s = k.prehashed;
         // The decoded line becomes 73 bytes instead of the 74 of a minisign signature: 2
         // algorithm, 8 key id and 64 signature bytes.
         EditLineBytes(s, 1, [](std::string& bytes) { bytes.pop_back(); });
     },
     "the signature line is not a minisign signature"},
    {"SignatureLineNotBase64",
     [](const Keys& k, std::string& s, std::string&) {
         std::vector<std::string> lines = SplitLines(k.prehashed);
         // '*' is outside the base64 alphabet.
         lines[1][10] = '*';
         s = JoinLines(lines);
     },
     "the signature line is not a minisign signature"},
    {"TruncatedAfterSignatureLine",
     [](const Keys& k, std::string& s, std::string&) {
         const std::vector<std::string> lines = SplitLines(k.prehashed);
         // Only the untrusted comment and the signature line are kept.
         s = lines[0] + "\n" + lines[1] + "\n";
     },
     "the signature file has no trusted comment"},
    {"TruncatedInTheGlobalSignature",
     [](const Keys& k, std::string& s, std::string&) {
         // The last 20 characters are the trailing newline and the end of the global signature's
         // base64. What is left is too short for 64 bytes.
         s = k.prehashed.substr(0, k.prehashed.size() - 20);
     },
     "the trusted comment's signature is missing or not base64 of 64 bytes"},
    {"TruncatedInTheSignatureLine",
     [](const Keys& k, std::string& s, std::string&) {
         // The cut keeps the first line's newline and 29 characters of the signature line, far
         // short of 74 decoded bytes.
         s = k.prehashed.substr(0, k.prehashed.find('\n') + 30);
     },
     "the signature line is not a minisign signature"},
    {"Empty", [](const Keys&, std::string& s, std::string&) { s.clear(); },
     "the signature file does not begin with an untrusted comment"},
    {"Garbage",
     [](const Keys&, std::string& s, std::string&) { s = "<html><body>Not Found</body></html>\n"; },
     "the signature file does not begin with an untrusted comment"},
    {"NulByte",
     [](const Keys& k, std::string& s, std::string&) {
         s = k.prehashed;
         s.insert(s.find("trusted comment: ", 5) + 17, 1, '\0');
     },
     "the signature file holds a NUL byte"},
    {"LargerThanASignature",
     [](const Keys& k, std::string& s, std::string&) {
         // Adding MAX_FILE_BYTES newlines exceeds the limit whatever the signature's own length.
         s = k.prehashed + std::string(CManifestSignature::MAX_FILE_BYTES, '\n');
     },
     "the signature file is larger than a signature"},
};

class ManifestSignatureTable : public ::testing::TestWithParam<SignatureCase>
{
};
} // namespace

// Every row goes through both VerifyData and VerifyFile. Both are expected to agree on the result
// and on the reason.
TEST_P(ManifestSignatureTable, VerifiesOnlyWhatTheKeySigned)
{
    const Keys& keys = SharedKeys();
    ASSERT_FALSE(keys.prehashed.empty()) << "minisign could not make keys or sign";
    std::string signatureText;
    std::string manifest = kManifest;
    GetParam().make(keys, signatureText, manifest);

    CManifestSignature signature;
    std::string why;
    ASSERT_TRUE(signature.ReadPublicKey(keys.signer.publicKey, why)) << why;
    std::string dataWhy;
    std::string fileWhy;
    bool fromData = signature.ReadSignature(signatureText, dataWhy);
    // When ReadSignature fails, neither verify call runs, so both reasons must equal the read
    // error.
    fileWhy = dataWhy;
    bool fromFile = fromData;
    if (fromData)
    {
        fromData = signature.VerifyData(manifest, dataWhy);
        TempDir dir;
        // The file holds exactly the manifest bytes given to VerifyData.
        WriteFile(dir / "m", manifest);
        fromFile = signature.VerifyFile(dir / "m", fileWhy);
    }
    const char* expected = GetParam().why;
    EXPECT_EQ(fromData, expected == nullptr);
    EXPECT_EQ(fromFile, expected == nullptr);
    if (expected)
    {
        EXPECT_EQ(dataWhy, expected);
        EXPECT_EQ(fileWhy, expected);
    }
}

// Each test instance is named after its row's name.
INSTANTIATE_TEST_SUITE_P(Table, ManifestSignatureTable, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ManifestSignature, ReportsWhatTheSignatureSays)
{
    const Keys& keys = SharedKeys();
    ASSERT_FALSE(keys.legacy.empty());
    CManifestSignature signature;
    std::string why;
    // Here the key is read from the whole minisign.pub text, comment line included, rather than
    // from the bare key line.
    ASSERT_TRUE(signature.ReadPublicKey(ReadFile(keys.signer.publicPath), why)) << why;
    ASSERT_TRUE(signature.ReadSignature(keys.legacy, why)) << why;
    EXPECT_FALSE(signature.IsPrehashed());
    EXPECT_EQ(signature.GetKeyId(), signature.GetSignatureKeyId());
    // minisign names the key by the same id in the comment of minisign.pub.
    EXPECT_NE(ReadFile(keys.signer.publicPath).find("minisign public key " + signature.GetKeyId()),
              std::string::npos);
    // Skipping 17 characters drops the "trusted comment: " prefix.
    EXPECT_EQ(signature.GetTrustedComment(), SplitLines(keys.legacy)[2].substr(17));
    EXPECT_TRUE(signature.VerifyData(kManifest, why)) << why;
}

TEST(ManifestSignature, VerifiesNothingWithoutKeyAndSignatureOrAFile)
{
    const Keys& keys = SharedKeys();
    CManifestSignature signature;
    std::string why;
    // Verification fails with neither a key nor a signature read, and again with only the key.
    EXPECT_FALSE(signature.VerifyData(kManifest, why));
    ASSERT_TRUE(signature.ReadPublicKey(keys.signer.publicKey, why));
    EXPECT_FALSE(signature.VerifyData(kManifest, why));
    ASSERT_TRUE(signature.ReadSignature(keys.prehashed, why));
    // A manifest file that cannot be opened fails with its own reason, even with a valid key and
    // signature.
    EXPECT_FALSE(signature.VerifyFile("/nonexistent/CheckUpdate.xml", why));
    EXPECT_EQ(why, "the manifest cannot be read");
}

TEST(ManifestSignature, RefusesKeysThatAreNotMinisignPublicKeys)
{
    const std::string good = SharedKeys().signer.publicKey;
    // 56 base64 characters decode to 42 bytes: 2 algorithm, 8 key id and 32 Ed25519 key bytes.
    ASSERT_EQ(good.size(), 56u);
    std::string wrongAlgorithm = Decode(good);
    // Byte 1 changes, so the algorithm bytes no longer name an Ed25519 key.
    wrongAlgorithm[1] = 'D';
    const struct
    {
        std::string text;
        const char* why;
    } cases[] = {
        {"", "the public key is empty"},
        {"untrusted comment: minisign public key\n", "the public key is empty"},
        {good.substr(0, 52), "the public key is not a minisign public key"},
        {good + "AAAA", "the public key is not a minisign public key"},
        {good.substr(0, 55) + "*", "the public key is not a minisign public key"},
        {Encode(wrongAlgorithm), "the public key is not an Ed25519 minisign key"},
    };
    for (const auto& c : cases)
    {
        CManifestSignature signature;
        std::string why;
        // Text holding only a comment line counts as empty. 52 characters decode to 39 bytes, and
        // "AAAA" adds 3 bytes to make 45, so both fail the length check. '*' fails decoding.
        EXPECT_FALSE(signature.ReadPublicKey(c.text, why)) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
    }
}
