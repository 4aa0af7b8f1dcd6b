#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "common/text_codec.hpp"
#include "platform/native/signature_reader.hpp"

namespace tolmark::native_signature {
namespace {

// The platform's keys for the attribute types of a relative distinguished
// name; any other type is written "OID." and its dotted form.
struct key {
  const char* oid;
  const char16_t* name;
};
constexpr std::array<key, 26> keys{{
    {"2.5.4.3", u"CN"},
    {"2.5.4.4", u"SN"},
    {"2.5.4.5", u"SERIALNUMBER"},
    {"2.5.4.6", u"C"},
    {"2.5.4.7", u"L"},
    {"2.5.4.8", u"S"},
    {"2.5.4.9", u"STREET"},
    {"2.5.4.10", u"O"},
    {"2.5.4.11", u"OU"},
    {"2.5.4.12", u"T"},
    {"2.5.4.13", u"Description"},
    {"2.5.4.15", u"BusinessCategory"},
    {"2.5.4.16", u"PostalAddress"},
    {"2.5.4.17", u"PostalCode"},
    {"2.5.4.18", u"POBox"},
    {"2.5.4.20", u"Phone"},
    {"2.5.4.23", u"FAX"},
    {"2.5.4.24", u"X21Address"},
    {"2.5.4.42", u"G"},
    {"2.5.4.43", u"I"},
    {"2.5.4.46", u"dnQualifier"},
    {"1.2.840.113549.1.9.1", u"E"},
    {"1.2.840.113549.1.9.2", u"UnstructuredName"},
    {"1.2.840.113549.1.9.8", u"UnstructuredAddress"},
    {"0.9.2342.19200300.100.1.25", u"DC"},
    {"0.9.2342.19200300.100.1.1", u"UID"},
}};

std::string dotted(const ASN1_OBJECT* object) {
  std::array<char, 128> text{};
  const int len = OBJ_obj2txt(text.data(), static_cast<int>(text.size()), object, 1);
  return len > 0 ? std::string(text.data(), std::min<std::size_t>(len, text.size() - 1)) : "";
}

std::u16string key_of(const ASN1_OBJECT* object) {
  const std::string oid = dotted(object);
  for (const key& k : keys)
    if (oid == k.oid) return k.name;
  return u"OID." + utf16_from_bytes(oid);
}

std::u16string latin1(std::string_view bytes) {
  std::u16string out;
  for (unsigned char b : bytes) out += static_cast<char16_t>(b);
  return out;
}

bool valid_utf8(std::string_view bytes) {
  const std::u16string text = utf16_from_bytes(bytes);
  for (char16_t c : text)
    if (c >= 0xDC80 && c <= 0xDCFF) return false;
  return true;
}

// The value's characters by its string type: BMPString is UTF-16 and
// UniversalString UTF-32, both big-endian; UTF8String is UTF-8; T61String is
// read as UTF-8 where it is valid UTF-8 and as 8-bit text otherwise; the
// other types are 8-bit text.
std::u16string value_of(const ASN1_STRING* value) {
  const std::string_view bytes{reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                               static_cast<std::size_t>(ASN1_STRING_length(value))};
  std::u16string out;
  switch (ASN1_STRING_type(value)) {
    case V_ASN1_BMPSTRING:
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) << 8 |
                                     static_cast<unsigned char>(bytes[i + 1]));
      return out;
    case V_ASN1_UNIVERSALSTRING:
      for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
        char32_t cp = 0;
        for (std::size_t k = 0; k < 4; ++k) cp = cp << 8 | static_cast<unsigned char>(bytes[i + k]);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
          cp -= 0x10000;
          out += static_cast<char16_t>(0xD800 | cp >> 10);
          out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
        } else {
          out += static_cast<char16_t>(cp);
        }
      }
      return out;
    case V_ASN1_UTF8STRING: return utf16_from_bytes(bytes);
    case V_ASN1_T61STRING: return valid_utf8(bytes) ? utf16_from_bytes(bytes) : latin1(bytes);
    default: return latin1(bytes);
  }
}

bool is_blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// A value is quoted when it is empty, has blanks at either end or holds a
// character that would otherwise end it; a quote inside is doubled.
std::u16string quoted(const std::u16string& value) {
  const bool needs = value.empty() || is_blank(value.front()) || is_blank(value.back()) ||
                     value.find_first_of(u",+=\"<>#;\n") != std::u16string::npos;
  if (!needs) return value;
  std::u16string out = u"\"";
  for (char16_t c : value) {
    if (c == u'"') out += u'"';
    out += c;
  }
  out += u'"';
  return out;
}

struct name_free_fn {
  void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};

}  // namespace

std::u16string name_text(const data_blob& blob) {
  const unsigned char* der = blob.pb_data;
  const std::unique_ptr<X509_NAME, name_free_fn> name{
      d2i_X509_NAME(nullptr, &der, static_cast<long>(blob.cb_data))};
  if (!name) return {};
  // Relative names in reverse order, joined by ", "; the attributes of one
  // multi-valued name in their order, joined by " + ".
  std::u16string out;
  const int count = X509_NAME_entry_count(name.get());
  int previous_set = -1;
  for (int i = count - 1; i >= 0; --i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name.get(), i);
    const int set = X509_NAME_ENTRY_set(entry);
    // Walking backwards, the attributes of one set come last first; collect
    // the set, then write it in its own order.
    if (set == previous_set) continue;
    previous_set = set;
    int first = i;
    while (first > 0 && X509_NAME_ENTRY_set(X509_NAME_get_entry(name.get(), first - 1)) == set)
      --first;
    if (!out.empty()) out += u", ";
    for (int k = first; k <= i; ++k) {
      const X509_NAME_ENTRY* part = X509_NAME_get_entry(name.get(), k);
      if (k > first) out += u" + ";
      out += key_of(X509_NAME_ENTRY_get_object(part));
      out += u'=';
      out += quoted(value_of(X509_NAME_ENTRY_get_data(part)));
    }
  }
  return out;
}

}  // namespace tolmark::native_signature
