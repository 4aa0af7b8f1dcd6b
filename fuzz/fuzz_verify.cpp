// --verify's reading of a PE image: the certificate table's entries, the
// SpcIndirectDataContent, nested signatures and time stamps, the image
// digest, and the chain, described without roots and built against an
// empty store.
#include <openssl/x509_vfy.h>

#include "memory_platform.hpp"
#include "verify/authenticode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace tv = tolmark::verify;
  static const tv::store_ptr empty{X509_STORE_new()};
  tolmark::memory_file file{std::as_bytes(std::span{data, size})};
  tv::verify_image(file, {});
  tv::verify_image(file, {empty.get(), 0});
  return 0;
}
