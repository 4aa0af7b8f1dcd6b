#include "plugin/report.hpp"

#include "common/markup.hpp"
#include "common/report_stream.hpp"
#include "exe/clr_version.hpp"
#include "exe/exe_header.hpp"
#include "plugin/module_state.hpp"
#include "signature/signature_body.hpp"
#include "version/version_blocks.hpp"

namespace tolmark {

std::u16string build_report(Platform& platform, const char16_t* path,
                            std::vector<std::string>* reasons) {
  report_stream report;
  try {
    // One context serves every producer: the file is opened once and closed
    // when the report is done.
    const std::unique_ptr<report_context> context = platform.open_report(path);
    context->keep_reasons(reasons);
    const std::u16string header = exe_header_block(*context);
    if (header.empty()) return {};  // no report: nothing else reads the file
    report.write(header);

    const std::u16string clr = clr_version_text(platform, *context, shim_get_file_version);
    if (!clr.empty()) {
      report.put(mark_section);
      report.write(clr_title);
      report.write_field(clr_version_label, clr);
    }

    append_version_blocks(report, platform, *context);

    const std::u16string signature = signature_body(platform, *context);
    if (!signature.empty()) {
      report.put(mark_section);
      report.write(signature_title);
      report.write(signature);
    }
  } catch (...) {
    // In practice memory ran out inside a producer. The text continues what
    // the report already holds, without markup, and ends it.
    report.write(error_text);
  }
  return report.take();
}

}  // namespace tolmark
