#include "ManifestSignatureCheck.h"

#include "DownloadFile.h"
#include "ManifestSignature.h"
#include "UpdateLog.h"

#include <fstream>
#include <string>

namespace
{
void Log(const wxString& line)
{
    CUpdateLog::Instance().WriteLine(line);
}

// At most limit + 1 bytes of the file, so that an oversized one shows.
bool ReadAtMost(const wxString& path, size_t limit, std::string& text)
{
    std::ifstream file(static_cast<const char*>(path.fn_str()), std::ios::binary);
    if (!file)
        return false;
    text.assign(limit + 1, '\0');
    file.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(file.gcount()));
    return !file.bad();
}
} // namespace

bool DownloadSignature(const wxString& url, const wxString& path, const CProxySetting& proxy)
{
    // The manifest's time limits, and a size limit of its own: a signature
    // is a few hundred bytes. Only a real answer counts: a 404 page is no
    // signature.
    CDownloadLimits limits = ManifestDownloadLimits();
    limits.maxBytes = static_cast<long long>(CManifestSignature::MAX_FILE_BYTES);
    CDownloadFacts facts;
    return DownloadFile(url, path, proxy, limits, &facts) && facts.status == 200;
}

SignatureOutcome CheckManifestSignature(const wxString& publicKey, const wxString& manifestUrl,
                                        const wxString& manifestPath,
                                        const wxString& signaturePath,
                                        const CProxySetting& proxy)
{
    Log("now downloading CheckUpdate.xml.minisig!");
    if (!DownloadSignature(manifestUrl + ".minisig", signaturePath, proxy))
    {
        Log("download CheckUpdate.xml.minisig failed!");
        return SignatureOutcome::DOWNLOAD_FAILED;
    }
    Log("download CheckUpdate.xml.minisig successed!");

    CManifestSignature signature;
    std::string text;
    std::string why;
    bool verified = false;
    if (!signature.ReadPublicKey(std::string(publicKey.utf8_str()), why))
        why = "the built-in public key is not usable";
    else if (!ReadAtMost(signaturePath, CManifestSignature::MAX_FILE_BYTES, text))
        why = "the signature file cannot be read";
    else if (signature.ReadSignature(text, why))
        verified = signature.VerifyFile(std::string(manifestPath.fn_str()), why);
    if (!verified)
    {
        Log("CheckUpdate.xml signature NOT verified: " + wxString::FromUTF8(why.c_str()));
        return SignatureOutcome::NOT_VERIFIED;
    }
    Log("CheckUpdate.xml signature verified");
    return SignatureOutcome::VERIFIED;
}
