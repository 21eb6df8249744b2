// The signature-file reader on arbitrary bytes: whatever it accepts is
// verified against a fixed key and manifest, which the seed signatures
// (fuzz/corpus/manifest_signature, made by minisign) really sign.
#include "ManifestSignature.h"

#include <cstdlib>
#include <string>

namespace
{
// The public half of a key pair made once for this target; its secret half
// signed the seeds and was thrown away.
const char kPublicKey[] = "RWTA/4jF35H1I7jZgg0QQIBA9QPlvN0rcoIGHUFSkn57u2ShOxzWhjW1";
const char kManifest[] = "<update-info/>\n";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CManifestSignature signature;
    std::string why;
    if (!signature.ReadPublicKey(kPublicKey, why))
        std::abort();
    if (!signature.ReadSignature(text, why))
    {
        if (why.empty())
            std::abort();
        return 0;
    }
    // A verified signature must still verify, and never a changed manifest.
    const bool verified = signature.VerifyData(kManifest, why);
    if (verified && signature.VerifyData(std::string(kManifest) + " ", why))
        std::abort();
    // The key in the text, read as a public key, must not crash either.
    CManifestSignature asKey;
    asKey.ReadPublicKey(text, why);
    return 0;
}
