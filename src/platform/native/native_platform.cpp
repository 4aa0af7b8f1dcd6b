#include "platform/native/native_platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/descriptor_file.hpp"
#include "base/head_page.hpp"
#include "base/kept_room.hpp"
#include "common/text_codec.hpp"
#include "pe/version_resource.hpp"
#include "platform/native/locale_time.hpp"
#include "platform/native/native_report.hpp"
#include "platform/native/runtime_reader.hpp"
#include "platform/native/signature_reader.hpp"

namespace tolmark {
namespace {

// A regular file, read with pread.
class native_file final : public head_paged_file {
 public:
  native_file(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() override { return size_; }
  ~native_file() override { ::close(fd_); }
  native_file(const native_file&) = delete;
  native_file& operator=(const native_file&) = delete;

  // The object holds the head page, some 8 KiB: a thread that reports file
  // after file keeps the last one's storage for the next.
  static void* operator new(std::size_t size) { return kept_room<native_file>::take(size); }
  static void operator delete(void* room, std::size_t size) noexcept {
    kept_room<native_file>::give(room, size);
  }

 private:
  std::size_t read_raw(std::uint64_t offset, void* buffer, std::size_t length) override {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    return pread_fully(fd_, offset, buffer, length);
  }

  int fd_;
  std::uint64_t size_;
};

}  // namespace

const pe_image* native_report::image() {
  if (!parsed_) {
    parsed_ = true;
    if (const image_headers* const h = headers()) pe_image::read_into(image_, *file(), *h, why());
  }
  return image_ ? &*image_ : nullptr;
}

const version_resource* native_report::version() {
  if (!version_read_) {
    version_read_ = true;
    if (const pe_image* const i = image()) version_ = read_version_resource(*i, why());
  }
  return version_ ? &*version_ : nullptr;
}

native_report& native_context(report_context& report) {
  // Every context this platform's calls see came from its open_report.
  return static_cast<native_report&>(report);
}

std::unique_ptr<report_context> NativePlatform::open_report(const char16_t* path) {
  refresh_user_locale();
  return std::make_unique<native_report>(*this, path);
}

namespace {

// The regular file named `name`, or null with the reason given to `why`.
std::unique_ptr<platform_file> open_regular(const char* name, const refusals& why) {
  struct stat st {};
  // Non-blocking, so that a FIFO or a device never stalls the open; only
  // regular files are read, as the Windows host turns away the rest.
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return why.refuse(refusal_code::cannot_open, std::strerror(errno)), nullptr;
  if (::fstat(fd, &st) != 0) {
    why.refuse(refusal_code::cannot_open, std::strerror(errno));
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    // A directory is a name the caller gave wrongly, the rest only are no
    // executables.
    if (S_ISDIR(st.st_mode))
      why.refuse(refusal_code::cannot_open, std::strerror(EISDIR));
    else
      why.refuse(refusal_code::not_regular_file, "not a regular file");
    ::close(fd);
    return nullptr;
  }
  try {
    return std::make_unique<native_file>(fd, static_cast<std::uint64_t>(st.st_size));
  } catch (...) {
    ::close(fd);
    throw;
  }
}

// The regular file at the UTF-16 `path`, its bytes in storage the thread
// keeps from file to file.
std::unique_ptr<platform_file> open_regular(const char16_t* path, const refusals& why) {
  thread_local std::string name;
  bytes_from_utf16(path, name);
  return open_regular(name.c_str(), why);
}

}  // namespace

std::unique_ptr<platform_file> NativePlatform::open_shared(const char16_t* path) {
  return open_regular(path, {});
}

namespace {
// A report reads the first page of every file it opens before anything
// else: it is read here, next to the open, where the call stack is shallow
// (see report_of in the library).
std::unique_ptr<platform_file> with_head(std::unique_ptr<platform_file> file) {
  if (file) static_cast<native_file&>(*file).read_head();
  return file;
}
}  // namespace

std::unique_ptr<platform_file> NativePlatform::open_for_report(const char16_t* path,
                                                               const refusals& why) {
  return with_head(open_regular(path, why));
}

std::unique_ptr<platform_file> NativePlatform::open_named_for_report(const char* name,
                                                                     const refusals& why) {
  return with_head(open_regular(name, why));
}

// The block this platform hands out: the byte count of the room that
// follows (u32), so that a query knows where the block ends without being
// told, and the fill's serial number (u32); then the room as the platform
// lays it out: the resource, zeros, and the "FE2X" signature.
namespace {
constexpr std::uint32_t block_header_size = 8;

std::atomic<std::uint32_t> fills{0};

// The queries of the last block this thread asked about, known by its
// address and its fill's serial number: a block freed and another filled at
// the same address is never taken for it.
struct block_queries {
  const void* block = nullptr;
  std::uint32_t serial = 0;
  version_tree_queries queries;
};
}  // namespace

std::uint32_t NativePlatform::get_file_version_info_size(report_context& report, std::uint32_t,
                                                         std::uint32_t* handle) {
  *handle = 0;
  const version_resource* version = native_context(report).version();
  return version ? block_header_size + version->info_size() : 0;
}

namespace {
// The fill of `block` (`size` bytes, zero): the header, then the platform's
// copy; the end of what it wrote, 0 when there is nothing to fill.
std::size_t fill(report_context& report, std::uint32_t size, std::byte* out) {
  native_report& native = native_context(report);
  const version_resource* version = native.version();
  if (!version || size < block_header_size) return 0;
  const std::uint32_t room = version->fill_size(size - block_header_size);
  const std::uint32_t serial = fills.fetch_add(1, std::memory_order_relaxed) + 1;
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<std::byte>(room >> (8 * i));
    out[4 + i] = static_cast<std::byte>(serial >> (8 * i));
  }
  return block_header_size +
         fill_version_block(*version, *native.image(), out + block_header_size, room);
}
}  // namespace

bool NativePlatform::get_file_version_info(report_context& report, std::uint32_t, std::uint32_t,
                                           std::uint32_t size, void* block) {
  // The block comes zeroed; as the platform's fill, this writes only what it
  // copies.
  return fill(report, size, static_cast<std::byte*>(block)) != 0;
}

namespace {
// The block of the last report this thread read, reused from report to
// report: only the bytes the last fill wrote are cleared before the next.
// A room grown past `version_room_limit` for a large resource is given back at
// the next fill that needs less.
struct version_room {
  std::vector<std::byte> bytes;
  std::size_t written = 0;  // the end of what the last fill wrote
};
constexpr std::size_t version_room_limit = 1u << 20;

// The thread's room: its storage looked up once for each use of it.
version_room& thread_version_room() {
  thread_local version_room room;
  return room;
}
}  // namespace

Platform::kept_version_block NativePlatform::keep_version_info(report_context& report) {
  version_room& room = thread_version_room();
  std::uint32_t handle = 0;
  const std::uint32_t size = get_file_version_info_size(report, 0, &handle);
  if (size == 0) return {true, nullptr, 0};
  std::fill_n(room.bytes.begin(), std::min(room.written, room.bytes.size()), std::byte{0});
  room.written = 0;
  if (room.bytes.size() > version_room_limit && size <= version_room_limit)
    std::vector<std::byte>().swap(room.bytes);
  try {
    if (room.bytes.size() < size) room.bytes.resize(size);
  } catch (const std::bad_alloc&) {
    return {true, nullptr, 0};
  }
  // The fill writes its header, the resource's bytes and the signature after
  // the tree, nothing past both.
  const std::size_t written = fill(report, size, room.bytes.data());
  if (written == 0) return {true, nullptr, 0};
  room.written = written;
  return {true, room.bytes.data(), size};
}

namespace {
// The thread's queries: plain data points at them once they are made, so
// that each query looks its storage up once and with no guard.
thread_local block_queries* thread_queries_made = nullptr;
[[gnu::noinline]] block_queries& make_thread_queries() {
  thread_local block_queries queries;
  thread_queries_made = &queries;
  return queries;
}
block_queries& thread_queries() {
  block_queries* const made = thread_queries_made;
  return made ? *made : make_thread_queries();
}

// The queries of `block`, kept from the last query of the same block.
version_tree_queries& queries_of(const void* block) {
  const auto* bytes = static_cast<const std::byte*>(block);
  field_reader header{byte_reader{bytes, block_header_size}};
  const std::uint32_t room = header.u32(0), serial = header.u32(4);
  block_queries& last = thread_queries();
  if (last.block != block || last.serial != serial ||
      last.queries.tree().data() != bytes + block_header_size ||
      last.queries.tree().size() != room) {
    last.block = block;
    last.serial = serial;
    last.queries.reset({bytes + block_header_size, room});
  }
  return last.queries;
}
}  // namespace

bool NativePlatform::ver_query_value(const void* block, const char16_t* sub_block,
                                     const void** value, std::uint32_t* length) {
  return queries_of(block).query(sub_block, value, length);
}

bool NativePlatform::ver_query_string(const void* block, std::uint16_t language,
                                      std::uint16_t code_page, const char16_t* name,
                                      const void** value, std::uint32_t* length) {
  return queries_of(block).query_string(language, code_page, name, value, length);
}

void NativePlatform::ver_query_strings(const void* block, const translation_entry* tables,
                                       std::size_t table_count, const std::u16string_view* names,
                                       std::size_t name_count, string_value* found) {
  // A report asks for a few names under a few tables; a longer list, which
  // only a crafted file makes, is asked name by name.
  constexpr std::size_t most = 16;
  if (table_count > most || name_count > most)
    return Platform::ver_query_strings(block, tables, table_count, names, name_count, found);
  std::array<std::uint32_t, most> pairs;
  for (std::size_t t = 0; t < table_count; ++t)
    pairs[t] = std::uint32_t{tables[t].language} << 16 | tables[t].code_page;
  std::array<const void*, most> values{};
  std::array<std::uint32_t, most> lengths{};
  std::array<bool, most> got{};
  queries_of(block).query_strings(pairs.data(), table_count, names, name_count, values.data(),
                                  lengths.data(), got.data());
  for (std::size_t n = 0; n < name_count; ++n)
    found[n] = got[n] ? string_value{true, values[n], lengths[n]} : string_value{};
}

bool NativePlatform::crypt_query_object(report_context& report, store_handle* store,
                                        message_handle* message) {
  *store = nullptr;
  *message = nullptr;
  // The table is found from the headers alone: a section table the image
  // reader refuses does not hide it.
  const image_headers* const headers = report.headers();
  return headers &&
         native_signature::query_embedded(*report.file(), *headers, store, message, report.why());
}

bool NativePlatform::crypt_msg_get_signer_info(message_handle message, std::uint32_t index,
                                               void* data, std::uint32_t* size) {
  return native_signature::signer_info_param(message, index, data, size);
}

certificate_handle NativePlatform::find_subject_certificate(store_handle store,
                                                            const data_blob& issuer,
                                                            const data_blob& serial_number) {
  return native_signature::find_subject(store, issuer, serial_number);
}

certificate_fields NativePlatform::certificate_info(certificate_handle certificate) {
  return native_signature::fields_of(certificate);
}

namespace {

// A text by the platform's size-or-fill convention: with no room, the count
// needed with the NUL; with room, the text and its NUL, and that count; with
// too little room, nothing (0).
std::uint32_t deliver(const std::u16string& text, char16_t* buffer, std::uint32_t size) {
  const auto needed = static_cast<std::uint32_t>(text.size() + 1);
  if (!buffer || size == 0) return needed;
  if (size < needed) return 0;
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = u'\0';
  return needed;
}

}  // namespace

std::uint32_t NativePlatform::cert_name_to_str(const data_blob& name, char16_t* buffer,
                                               std::uint32_t size) {
  // A name is asked for twice, its size and then its text: the text of the
  // last name this thread wrote is kept with the name's bytes.
  struct last_name {
    std::vector<std::byte> bytes;
    std::u16string text;
    bool valid = false;
  };
  thread_local last_name last;
  const auto* bytes = reinterpret_cast<const std::byte*>(name.pb_data);
  const std::size_t count = bytes ? name.cb_data : 0;
  if (!last.valid || last.bytes.size() != count ||
      (count && std::memcmp(last.bytes.data(), bytes, count) != 0)) {
    last.valid = false;
    native_signature::name_text(name, last.text);
    last.bytes.assign(bytes, bytes + count);
    last.valid = true;
  }
  return deliver(last.text, buffer, size);
}

bool NativePlatform::file_time_to_system_time(const file_time& time, system_time* c) {
  const std::uint64_t ticks = std::uint64_t{time.dw_high_date_time} << 32 | time.dw_low_date_time;
  if (ticks >> 63) return false;
  const std::uint64_t seconds = ticks / 10000000;
  const long long days = static_cast<long long>(seconds / 86400) - 134774;  // to 1970-01-01
  const std::uint64_t in_day = seconds % 86400;
  // Civil date from days since 1970-01-01, proleptic Gregorian.
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2);
  if (year > 30827) return false;
  *c = {static_cast<std::uint16_t>(year),
        static_cast<std::uint16_t>(month),
        static_cast<std::uint16_t>(((days % 7) + 11) % 7),  // 1970-01-01 was a Thursday
        static_cast<std::uint16_t>(day),
        static_cast<std::uint16_t>(in_day / 3600),
        static_cast<std::uint16_t>(in_day / 60 % 60),
        static_cast<std::uint16_t>(in_day % 60),
        static_cast<std::uint16_t>(ticks / 10000 % 1000)};
  return true;
}

int NativePlatform::get_date_format(const system_time& calendar, char16_t* buffer, int size) {
  return static_cast<int>(
      deliver(short_date_text(calendar), buffer, static_cast<std::uint32_t>(std::max(size, 0))));
}

int NativePlatform::get_time_format(const system_time& calendar, char16_t* buffer, int size) {
  return static_cast<int>(
      deliver(time_24_text(calendar), buffer, static_cast<std::uint32_t>(std::max(size, 0))));
}

void NativePlatform::free_certificate_context(certificate_handle certificate) {
  native_signature::free_certificate(certificate);
}

void NativePlatform::close_store(store_handle store) { native_signature::close_store(store); }

void NativePlatform::close_message(message_handle message) {
  native_signature::close_message(message);
}

namespace {

// The built-in runtime reader stands in for the shim library; its handle is
// the address of this tag.
const char builtin_shim = 0;

bool names_shim(const char16_t* name) {
  constexpr std::u16string_view shim = u"mscoree.dll";
  const std::u16string_view given{name};
  return given.size() == shim.size() &&
         std::equal(given.begin(), given.end(), shim.begin(), [](char16_t a, char16_t b) {
           return (a >= u'A' && a <= u'Z' ? a + 32 : a) == b;
         });
}

}  // namespace

module_handle NativePlatform::load_library(const char16_t* name) {
  return names_shim(name) ? const_cast<char*>(&builtin_shim) : nullptr;
}

proc_address NativePlatform::get_proc_address(module_handle module, const char* name) {
  if (module != &builtin_shim || std::string_view{name} != "GetFileVersion") return nullptr;
  return reinterpret_cast<proc_address>(&native_get_file_version);
}

void NativePlatform::free_library(module_handle) {}

hresult NativePlatform::shim_get_file_version(report_context& report, proc_address entry,
                                              char16_t* buffer, std::uint32_t size,
                                              std::uint32_t* length) {
  if (entry != reinterpret_cast<proc_address>(&native_get_file_version)) return -1;
  return native_get_file_version(native_context(report), buffer, size, length);
}

}  // namespace tolmark
