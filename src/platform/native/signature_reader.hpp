#pragma once

#include <cstdint>
#include <string>

#include "base/file.hpp"
#include "pe/pe_image.hpp"
#include "pe/refusals.hpp"
#include "platform/platform.hpp"

namespace tolmark::native_signature {

// CryptQueryObject for an embedded signature: entry 0 of the image's
// certificate table, when it is a revision 2.0 PKCS_SIGNED_DATA entry whose
// PKCS #7 signed message decodes as the platform decodes it. Why there is
// none goes to `why`.
bool query_embedded(platform_file& file, store_handle* store, message_handle* message,
                    const refusals& why = {});
// The same with the file's headers already read.
bool query_embedded(platform_file& file, const image_headers& headers, store_handle* store,
                    message_handle* message, const refusals& why = {});
bool signer_info_param(message_handle message, std::uint32_t index, void* data,
                       std::uint32_t* size);
certificate_handle find_subject(store_handle store, const data_blob& issuer,
                                const data_blob& serial_number);
certificate_fields fields_of(certificate_handle certificate);
void free_certificate(certificate_handle certificate);
void close_store(store_handle store);
void close_message(message_handle message);

// CertNameToStrW with CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG of a
// DER-encoded Name.
std::u16string name_text(const data_blob& name);
// The same into `out`, whose storage is reused.
void name_text(const data_blob& name, std::u16string& out);

}  // namespace tolmark::native_signature
