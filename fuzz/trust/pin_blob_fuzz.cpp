// Any bytes as a stored paired-device credential: the blob decoder either refuses them
// with one of its designed texts or returns a pin that encodes back to exactly the same
// bytes. The device identifier asked for is the one the blob itself names (when its
// lengths allow), so the fuzzer can reach every check after the identity compare.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trust/credential_pin_store.h"
#include "trust/pairing_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumaro::remote;
  constexpr std::size_t kHeader = 37;
  std::string deviceId = "0f8fad5b-d9cb-469f-a165-70867728950e";
  if (size >= kHeader) {
    const std::size_t idLength = (std::size_t{data[1]} << 8) | data[2];
    if (size - kHeader >= idLength) {
      deviceId.assign(reinterpret_cast<const char*>(data + kHeader), idLength);
    }
  }
  const std::span<const std::uint8_t> blob(data, size);
  try {
    const PairedDevicePin pin = CredentialPinStore::decodeBlob(blob, deviceId);
    const std::vector<std::uint8_t> encoded = CredentialPinStore::encodeBlob(pin);
    if (encoded.size() != size || !std::equal(encoded.begin(), encoded.end(), data)) std::abort();
    if (pin.deviceId != deviceId) std::abort();
  } catch (const PairingError& error) {
    const std::string_view text = error.what();
    if (text != "Corrupt paired-device credential" &&
        text != "Corrupt paired-device credential lengths" &&
        text != "Invalid paired-device credential identity" &&
        text != "Invalid pairing identity text" && text != "Invalid pairing UTF-8") {
      std::abort();
    }
  }
  return 0;
}
