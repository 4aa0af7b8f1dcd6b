#include "report/report.hpp"

#include "common/markup.hpp"
#include "common/report_stream.hpp"
#include "producers/clr_version.hpp"
#include "producers/exe_header.hpp"
#include "producers/signature_body.hpp"
#include "producers/version_blocks.hpp"
#include "report/module_state.hpp"

namespace tolmark {
namespace {

void write_sections(report_stream& report, Platform& platform, report_context& context) {
  // No header block, no report: nothing else reads the file.
  if (!write_exe_header_block(report, context)) return;

  const std::u16string clr = clr_version_text(platform, context, shim_get_file_version);
  if (!clr.empty()) {
    report.put(mark_section);
    report.write(clr_title);
    report.write_field(clr_version_label, clr);
  }

  append_version_blocks(report, platform, context);

  const std::u16string signature = signature_body(platform, context);
  if (!signature.empty()) {
    report.put(mark_section);
    report.write(signature_title);
    report.write(signature);
  }
}

// In practice memory ran out inside a producer. The text continues what the
// report already holds, without markup, and ends it.
void write_failure(report_stream& report, const refusals& why) {
  report.write(error_text);
  why.refuse(refusal_code::report_failed, "the report could not be finished");
}

}  // namespace

std::u16string build_report(Platform& platform, report_context& context) {
  std::u16string out;
  build_report(platform, context, out);
  return out;
}

void build_report(Platform& platform, report_context& context, std::u16string& out) {
  report_stream report;
  try {
    write_sections(report, platform, context);
  } catch (...) {
    write_failure(report, context.why());
  }
  report.take_into(out);
}

std::u16string build_report(Platform& platform, const char16_t* path,
                            std::vector<refusal>* reasons) {
  report_stream report;
  try {
    // One context serves every producer: the file is opened once and closed
    // when the report is done.
    const std::unique_ptr<report_context> context = platform.open_report(path);
    context->keep_reasons(reasons);
    write_sections(report, platform, *context);
  } catch (...) {
    write_failure(report, refusals{reasons});
  }
  return report.take();
}

}  // namespace tolmark
