#pragma once

// Constants of the build. CURRENT_VERSION is the client version this updater
// belongs to; the others come from the CMake cache (TARNWICK_UPDATE_HOST,
// TARNWICK_PROBE_HOST, TARNWICK_PROBE_PORT, TARNWICK_MANIFEST_PUBLIC_KEY)
// through BuildSettings.cpp.in, as do the manifest download's limits
// (ManifestDownloadLimits, declared in DownloadFile.h).

inline constexpr char CURRENT_VERSION[] = "2" "." "0" "." "1" "." "090818";

extern const char UPDATE_URL[];
extern const char PROBE_HOST[];
extern const unsigned short PROBE_PORT;
// The base64 line of a minisign public key; empty: manifests are not signed.
extern const char MANIFEST_PUBLIC_KEY[];
