// The panel of each file named, as plain text, for the desktop tests to
// compare a dialog with: panel_probe FILE...
#include <cstdio>
#include <tolmark/tolmark.hpp>

#include "../common/panel.hpp"

int main(int argc, char** argv) {
  tolmark::attach();
  for (int i = 1; i < argc; ++i) {
    const auto content = tolmark::desktop::panel_of(argv[i]);
    std::fputs(content.described ? tolmark::desktop::readable_text(content).c_str() : "-\n",
               stdout);
  }
  tolmark::detach();
  return 0;
}
