#include "producers/exe_header.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "base/byte_reader.hpp"
#include "common/markup.hpp"
#include "common/report_stream.hpp"
#include "pe/pe_image.hpp"

namespace tolmark {
namespace {

// IMAGE_DOS_HEADER: e_magic (u16) at 0, e_lfanew (i32) at 60; 64 bytes. In
// the NT headers only Signature (u32, 0), Machine (u16, 4) and
// Characteristics (u16, 22) are tested, so 24 bytes decide and the same
// offsets serve PE32, PE32+ and the NE and LE signatures alike.
constexpr std::size_t nt_tested_size = 24;

const char16_t* header_type_text(std::uint32_t signature) {
  switch (signature) {
    case 0x00004550: return u"PE";
    case 0x0000454E: return u"NE";
    case 0x0000454C: return u"LE";
    default: return nullptr;
  }
}

const char16_t* machine_text(std::uint16_t machine) {
  switch (machine) {
    case 0x014C: return u"I386";
    case 0x0200: return u"IA64";
    case 0x8664: return u"AMD64";
    default: return nullptr;
  }
}

// Machines the report does not describe, named where a user would know them.
const char* other_machine_name(std::uint16_t machine) {
  switch (machine) {
    case 0xAA64: return " (ARM64)";
    case 0x01C0: return " (ARM)";
    case 0x01C4: return " (ARMNT)";
    case 0xA641: return " (ARM64EC)";
    case 0x5064: return " (RISCV64)";
    case 0x0EBC: return " (EFI byte code)";
    default: return "";
  }
}

// The probe's verdict on the headers; false leaves `out` half written, and
// the caller drops it. Each refusal says which check and where.
bool write_block(report_stream& out, const image_headers& headers, const refusals& why,
                 report_values& values) {
  const byte_reader dos = headers.dos();
  if (headers.dos_got < image_headers::dos_size) {
    if (headers.dos_got == 0) return why.refuse(refusal_code::dos_header_short, "empty");
    return why.refuse(
        refusal_code::dos_header_short,
        "too short for the DOS header (" + std::to_string(headers.dos_got) + " of 64 bytes)");
  }
  if (dos.u16_at(0) != 0x5A4D)
    return why.refuse_at(refusal_code::no_mz_signature, "no MZ signature", 0);
  if (!headers.nt_read)
    return why.refuse_at(refusal_code::e_lfanew_negative,
                         "e_lfanew is negative (" + std::to_string(*dos.i32_at(60)) + ")", 60);

  const std::uint64_t nt_at = headers.nt_at;
  if (headers.nt_got < nt_tested_size)
    return why.refuse_at(refusal_code::nt_headers_short, "no room for the NT headers", nt_at);
  field_reader nt{headers.nt()};
  const std::uint32_t signature = nt.u32(0);
  const std::uint16_t machine_field = nt.u16(4);
  const std::uint16_t characteristics = nt.u16(22);
  if (!nt.ok())
    return why.refuse_at(refusal_code::nt_headers_short, "no room for the NT headers", nt_at);

  const char16_t* header_type = header_type_text(signature);
  if (!header_type)
    return why.refuse_at(refusal_code::no_image_signature, "no PE, NE or LE signature", nt_at);
  out.write_field(header_type_label, header_type);

  const char16_t* machine = machine_text(machine_field);
  if (!machine) {
    char text[80];
    std::snprintf(text, sizeof text, "machine 0x%04X%s is not I386, IA64 or AMD64",
                  unsigned{machine_field}, other_machine_name(machine_field));
    return why.refuse_at(refusal_code::machine_not_described, text, nt_at + 4);
  }
  out.write_field(machine_label, machine);

  values.signature = signature;
  values.machine = machine_field;
  values.characteristics = characteristics;
  if (characteristics & 0x3002) {
    out.write_field(characteristics_label, u"");
    if (characteristics & 0x0002) out.write(u"Executable ");
    if (characteristics & 0x1000) out.write(u"System ");
    if (characteristics & 0x2000) out.write(u"DLL");
  }
  return true;
}

}  // namespace

bool write_exe_header_block(report_stream& out, report_context& report) {
  // Opening lies outside the catch: an allocation failure there is the
  // driver's to report. A file that cannot be opened has no block.
  if (!report.file()) return false;
  const std::size_t start = out.size();
  out.put(mark_section);
  out.write(exe_header_title);
  bool written = false;
  try {
    const image_headers* const headers = report.headers();
    written = headers && write_block(out, *headers, report.why(), report.values());
  } catch (...) {
    written = false;  // all or nothing, whatever went wrong while reading
  }
  if (!written) {
    out.truncate(start);
    return false;
  }
  // A block cut short by a failed write is never handed on: memory ran out,
  // which is the driver's to report.
  if (out.failed()) throw std::bad_alloc{};
  return true;
}

std::u16string exe_header_block(report_context& report) {
  report_stream out;
  if (!write_exe_header_block(out, report)) return {};
  std::u16string block = out.take();
  if (out.failed()) throw std::bad_alloc{};
  return block;
}

}  // namespace tolmark
