#pragma once

#include <filesystem>
#include <string>

namespace lumaro::remote {

// True when signature (Base64 of 64 bytes) is the Ed25519 signature of the whole file by
// publicKey (Base64 of 32 bytes). Reads the file; any thread; false on any failure.
bool verifyUpdateSignature(const std::filesystem::path& file, const std::string& signature,
                           const std::string& publicKey);

}  // namespace lumaro::remote
