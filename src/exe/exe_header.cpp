#include "exe/exe_header.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>

#include "common/markup.hpp"
#include "common/report_stream.hpp"
#include "pe/byte_reader.hpp"

namespace tolmark {
namespace {

// IMAGE_DOS_HEADER: e_magic (u16) at 0, e_lfanew (i32) at 60; 64 bytes.
constexpr std::size_t dos_header_size = 64;
// IMAGE_NT_HEADERS32 is 248 bytes; only Signature (u32, 0), Machine (u16, 4)
// and Characteristics (u16, 22) are tested, so 24 bytes decide and the same
// offsets serve PE32, PE32+ and the NE and LE signatures alike.
constexpr std::size_t nt_headers_size = 248;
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

// The probe's verdict on the bytes it read; false leaves `out` half written,
// and the caller drops it.
bool write_block(report_stream& out, platform_file& file) {
  std::array<std::byte, dos_header_size> dos_bytes{};
  if (file.read_at(0, dos_bytes.data(), dos_bytes.size()) != dos_bytes.size()) return false;
  const byte_reader dos{dos_bytes};
  if (dos.u16_at(0) != 0x5A4D) return false;  // bad dos header
  const auto e_lfanew = dos.i32_at(60);
  if (!e_lfanew || *e_lfanew < 0) return false;

  std::array<std::byte, nt_headers_size> nt_bytes{};
  const std::size_t got =
      file.read_at(static_cast<std::uint64_t>(*e_lfanew), nt_bytes.data(), nt_bytes.size());
  if (got < nt_tested_size) return false;
  field_reader nt{byte_reader{nt_bytes.data(), got}};
  const std::uint32_t signature = nt.u32(0);
  const std::uint16_t machine_field = nt.u16(4);
  const std::uint16_t characteristics = nt.u16(22);
  if (!nt.ok()) return false;  // fewer than the 24 bytes that decide

  const char16_t* header_type = header_type_text(signature);
  if (!header_type) return false;  // bad signature
  out.write_field(header_type_label, header_type);

  const char16_t* machine = machine_text(machine_field);
  if (!machine) return false;  // unknown machine
  out.write_field(machine_label, machine);

  if (characteristics & 0x3002) {
    out.write_field(characteristics_label, u"");
    if (characteristics & 0x0002) out.write(u"Executable ");
    if (characteristics & 0x1000) out.write(u"System ");
    if (characteristics & 0x2000) out.write(u"DLL");
  }
  return true;
}

}  // namespace

std::u16string exe_header_block(report_context& report) {
  report_stream out;
  out.put(mark_section);
  out.write(exe_header_title);

  // Opening lies outside the catch: an allocation failure there is the
  // driver's to report. A file that cannot be opened has no block.
  platform_file* const file = report.file();
  if (!file) return {};
  try {
    if (!write_block(out, *file)) return {};
  } catch (...) {
    return {};  // all or nothing, whatever went wrong while reading
  }
  // A block cut short by a failed write is never handed on: memory ran out,
  // which is the driver's to report.
  if (out.failed()) throw std::bad_alloc{};
  return out.take();
}

}  // namespace tolmark
