/*
 * Runs the manifest signature step. It downloads "<manifest URL>.minisig" to signaturePath, reads
 * the key and the signature, and verifies the downloaded manifest file. Each stage is logged
 * through the update log singleton, and download failures and verification failures come back as
 * different outcomes.
 */
#include "ManifestSignatureCheck.h"

#include "DownloadFile.h"
#include "ManifestSignature.h"
#include "UpdateLog.h"

#include <string>

namespace
{
void Log(const wxString& line)
{
    CUpdateLog::Instance().WriteLine(line);
}
} // namespace

bool DownloadSignature(const wxString& url, const wxString& path, const CProxySetting& proxy)
{
    // The manifest's time limits, and a size limit of its own: a signature
    // is a few hundred bytes. Only a real answer counts: a 404 page is no
    // signature.
    CDownloadLimits limits = ManifestDownloadLimits();
    // The transfer stops at the same bound ReadSignature enforces, so the two limits agree.
    limits.maxBytes = static_cast<long long>(CManifestSignature::MAX_FILE_BYTES);
    CDownloadFacts facts;
    // The && skips the status check when the transfer itself failed.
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
    std::string why;
    bool verified = false;
    // Each stage runs only if the one before succeeded, and why keeps the first failure's reason.
    // An unusable key replaces the reader's reason with a fixed text.
    if (!signature.ReadPublicKey(std::string(publicKey.utf8_str()), why))
        why = "the built-in public key is not usable";
    else if (signature.ReadSignatureFile(std::string(signaturePath.fn_str()), why))
        verified = signature.VerifyFile(std::string(manifestPath.fn_str()), why);
    if (!verified)
    {
        Log("CheckUpdate.xml signature NOT verified: " + wxString::FromUTF8(why.c_str()));
        return SignatureOutcome::NOT_VERIFIED;
    }
    Log("CheckUpdate.xml signature verified");
    return SignatureOutcome::VERIFIED;
}
