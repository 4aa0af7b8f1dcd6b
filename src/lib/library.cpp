// The library's public entry points, over the native platform.

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <span>

#include "base/memory_file.hpp"
#include "common/text_codec.hpp"
#include "platform/native/native_platform.hpp"
#include "report/module_state.hpp"
#include "report/report.hpp"
#include "tolmark/tolmark.hpp"

namespace tolmark {
namespace {

// The shim is loaded by attach() or by the first report, whichever comes
// first, and released by detach().
std::mutex shim_lock;
std::atomic<bool> shim_loaded{false};

void load_shim() {
  const std::lock_guard<std::mutex> hold{shim_lock};
  if (shim_loaded.load(std::memory_order_relaxed)) return;
  module_notify(shipped_platform(), dll_process_attach);
  shim_loaded.store(true, std::memory_order_release);
}

void ensure_shim() {
  if (!shim_loaded.load(std::memory_order_acquire)) load_shim();
}

// FILETIME counts 100 ns from 1601-01-01; 11644473600 s lie between that
// and 1970-01-01.
time_point time_of(const file_time& t) {
  const std::uint64_t ticks = std::uint64_t{t.dw_high_date_time} << 32 | t.dw_low_date_time;
  return time_point{std::chrono::seconds{static_cast<std::int64_t>(ticks / 10000000) -
                                         std::int64_t{11644473600}}};
}

version_number version_of(std::uint64_t words) {
  return {static_cast<std::uint16_t>(words >> 48), static_cast<std::uint16_t>(words >> 32),
          static_cast<std::uint16_t>(words >> 16), static_cast<std::uint16_t>(words)};
}

// The readers' reasons written straight into a report's list, over the
// entries it held before: a caller that reports file after file into one
// file_report reuses their storage.
class reasons_into final : public reason_sink {
 public:
  explicit reasons_into(std::vector<reason>& list) : list_(list) {}
  void keep(refusal_code code, refusal::place where, std::uint64_t offset,
            std::string_view text) override {
    if (used_ < list_.size()) {
      reason& r = list_[used_];
      r.code = static_cast<int>(code);
      r.where = static_cast<reason_place>(where);
      r.offset = offset;
      r.text.assign(text);
    } else {
      list_.push_back(
          {static_cast<int>(code), static_cast<reason_place>(where), offset, std::string{text}});
    }
    ++used_;
  }
  // Drops the entries that this report did not use.
  void finish() { list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(used_), list_.end()); }

 private:
  std::vector<reason>& list_;
  std::size_t used_ = 0;
};

void report_of(report_context& context, file_report& out) {
  reasons_into reasons{out.reasons};
  context.keep_reasons(&reasons);
  // The file is opened (and its first page read) before the readers run,
  // and closed when they are done, here where the call stack is shallow:
  // the return from each function that made a system call is mispredicted
  // where the kernel's own calls overwrite the processor's return stack,
  // about 7 ns a function a call measured on this machine's kind.
  context.file();
  build_report(shipped_platform(), context, out.text);
  context.close_file();
  reasons.finish();
  out.machine.reset();
  out.characteristics.reset();
  out.file_version.reset();
  out.product_version.reset();
  out.not_before.reset();
  out.not_after.reset();
  if (out.text.empty()) return;
  const report_values& v = context.values();
  out.machine = v.machine;
  out.characteristics = v.characteristics;
  if (v.file_version) out.file_version = version_of(*v.file_version);
  if (v.product_version) out.product_version = version_of(*v.product_version);
  if (v.not_before) out.not_before = time_of(*v.not_before);
  if (v.not_after) out.not_after = time_of(*v.not_after);
}

file_report report_of(report_context& context) {
  file_report out;
  report_of(context, out);
  return out;
}

}  // namespace

Platform& shipped_platform() {
  static NativePlatform platform;
  return platform;
}

std::u16string build_report(const char16_t* path) {
  ensure_shim();
  return build_report(shipped_platform(), path);
}

file_report report_file(const char16_t* path) {
  ensure_shim();
  const std::unique_ptr<report_context> context = shipped_platform().open_report(path);
  return report_of(*context);
}

void report_named(const char* name, file_report& into) {
  ensure_shim();
  const std::unique_ptr<report_context> context = shipped_platform().open_report(u"");
  context->name_natively(name);
  report_of(*context, into);
}

file_report report_bytes(const void* data, std::size_t size) {
  ensure_shim();
  const std::unique_ptr<report_context> context = shipped_platform().open_report(u"");
  context->use_file(std::make_unique<memory_file>(
      std::span<const std::byte>{static_cast<const std::byte*>(data), data ? size : 0}));
  return report_of(*context);
}

std::string reason::message() const {
  refusal r{static_cast<refusal_code>(code), static_cast<refusal::place>(where), offset, text};
  return r.message();
}

bool file_report::unreadable() const {
  return text.empty() && !reasons.empty() &&
         reasons.front().code == static_cast<int>(refusal_code::cannot_open);
}

std::string iso_8601(time_point time) {
  const std::time_t t = static_cast<std::time_t>(time.time_since_epoch().count());
  std::tm c{};
  if (!::gmtime_r(&t, &c)) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", c.tm_year + 1900, c.tm_mon + 1,
                c.tm_mday, c.tm_hour, c.tm_min, c.tm_sec);
  return text;
}

void attach() { load_shim(); }

void detach() {
  const std::lock_guard<std::mutex> hold{shim_lock};
  if (!shim_loaded.load(std::memory_order_relaxed)) return;
  module_notify(shipped_platform(), dll_process_detach);
  shim_loaded.store(false, std::memory_order_release);
}

}  // namespace tolmark
