// The certificate table and its PKCS #7 message in a PE image, the signer
// record, the certificate lookup and the rendering of both names.
#include <vector>

#include "memory_platform.hpp"
#include "platform/native/signature_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sig = tolmark::native_signature;
  // The input as a bare name, too.
  sig::name_text({static_cast<std::uint32_t>(size), data});
  tolmark::fuzzing::memory_file file({data, size});
  tolmark::store_handle store = nullptr;
  tolmark::message_handle message = nullptr;
  if (!sig::query_embedded(file, &store, &message)) return 0;
  std::uint32_t need = 0;
  if (sig::signer_info_param(message, 0, nullptr, &need)) {
    std::vector<std::uint8_t> record(need);
    if (sig::signer_info_param(message, 0, record.data(), &need)) {
      const auto* head = reinterpret_cast<const tolmark::signer_info*>(record.data());
      if (auto cert = sig::find_subject(store, head->issuer, head->serial_number)) {
        const auto fields = sig::fields_of(cert);
        sig::name_text(fields.subject);
        sig::name_text(fields.issuer);
        sig::free_certificate(cert);
      }
    }
  }
  sig::close_store(store);
  sig::close_message(message);
  return 0;
}
