#pragma once

#include <string>

namespace TestSupport
{
// The real minisign tool, for signing test manifests.
struct MinisignKey
{
    std::string publicKey;  // the base64 line of minisign.pub
    std::string publicPath; // minisign.pub
    std::string secretPath; // the secret key, without a password
};

// A fresh key pair in folder (minisign -G -W); false when minisign failed.
bool MakeMinisignKey(const std::string& folder, MinisignKey& key);

// The key pair the -signed loopback build trusts (made at configure time).
MinisignKey BuildTestKey();

// The text of the .minisig that minisign -S writes for bytes (with -l when
// legacy); empty when minisign failed.
std::string MinisignSign(const MinisignKey& key, const std::string& bytes, bool legacy = false);
} // namespace TestSupport
