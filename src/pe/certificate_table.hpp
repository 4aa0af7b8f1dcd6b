#pragma once

#include <memory>

#include "pe/pe_image.hpp"
#include "pe/refusals.hpp"
#include "pe/signed_data.hpp"
#include "platform/file.hpp"

namespace tolmark::native_signature {

// The signed message of the file's embedded signature, as CryptQueryObject
// finds it: entry 0 of the certificate table, when it is a revision 2.0
// PKCS_SIGNED_DATA entry inside a table inside the file, decoded as the
// platform decodes it; nothing otherwise, with the reason given to `why`.
std::shared_ptr<const signed_message> read_embedded_signature(platform_file& file,
                                                              const image_headers& headers,
                                                              const refusals& why = {});
// The same, reading the headers first.
std::shared_ptr<const signed_message> read_embedded_signature(platform_file& file,
                                                              const refusals& why = {});

}  // namespace tolmark::native_signature
