#pragma once

// Why a file has no report, found from its first bytes the way the header
// probe reads them.

#include <string>

namespace tolmark_tool {

struct no_report_reason {
  // The file could not be read at all (cannot be opened, or a directory): an
  // error the run names even when not asked, and its exit status shows.
  bool trouble = false;
  std::string text;
};

no_report_reason why_no_report(const std::string& path);

}  // namespace tolmark_tool
