#pragma once

#include <wx/string.h>

class CProxySetting;

// The check task's signature step, taken only by a build with a manifest
// public key: the detached signature is fetched from the manifest's address
// + ".minisig" and must verify the downloaded manifest before it is parsed.
enum class SignatureOutcome
{
    VERIFIED,
    DOWNLOAD_FAILED, // the task reports a server error
    NOT_VERIFIED,    // the task reports a corrupt manifest
};

// Downloads the signature to signaturePath and verifies the manifest at
// manifestPath with publicKey (the base64 line of a minisign.pub), writing
// the step's lines to the update log: which file failed to download, or in
// one line why the manifest did not verify.
SignatureOutcome CheckManifestSignature(const wxString& publicKey, const wxString& manifestUrl,
                                        const wxString& manifestPath,
                                        const wxString& signaturePath,
                                        const CProxySetting& proxy);

// The signature's download: false for a failed transfer, an HTTP answer
// other than 200 and a file larger than any signature.
bool DownloadSignature(const wxString& url, const wxString& path, const CProxySetting& proxy);
