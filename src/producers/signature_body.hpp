#pragma once

#include <memory>
#include <string>

#include "platform/platform.hpp"

namespace tolmark {

// The fields of "[SignatureInfo]" for the certificate of the first signer of
// the PKCS #7 message embedded in the file: subject, issuer and validity.
// Empty when the file has no such signature or the certificate is not among
// the message's own. Nothing is verified.
std::u16string signature_body(Platform& platform, report_context& report);

// Fetches the first signer's record into `record`, replacing what it held.
bool get_signer_info(Platform& platform, message_handle message,
                     std::shared_ptr<signer_info>& record);

// The platform's X.500 rendering of a name, relative names in reverse order.
void cert_name_text(Platform& platform, const data_blob& name, std::u16string& text);

// The date in the user's short form, a blank, and the time in the user's
// form on the 24-hour clock; the instant as stored, in UTC.
std::u16string filetime_text(Platform& platform, const file_time& time);

}  // namespace tolmark
