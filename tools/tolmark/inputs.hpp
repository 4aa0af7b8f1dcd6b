#pragma once

// Where the names of the files come from: the command line, the directories
// below it (-r, -L) and lists (--files-from), streamed in order.

#include <string>

namespace tolmark_tool {

class input_sink {
 public:
  virtual ~input_sink() = default;
  // A file to describe; false ends the run.
  virtual bool file(std::string&& path) = 0;
  // Something below a directory that could not be read.
  virtual bool error(const std::string& path, const std::string& why) = 0;
  // The next name may be long in coming: what has been gathered should go
  // on now.
  virtual bool pause() { return true; }
};

// The regular files below `dir`, directory by directory, each directory's
// entries in byte order. Symbolic links are followed only with `follow`; a
// link to a directory that holds it is named as a loop and not entered.
// False when the sink ended the run.
bool walk_tree(const std::string& dir, bool follow, input_sink& sink);

// Names read from the descriptor `fd`, each ended by `delimiter` ('\n',
// where a '\r' before it is dropped too, or '\0'); empty names are skipped.
bool read_list(int fd, char delimiter, input_sink& sink);

}  // namespace tolmark_tool
