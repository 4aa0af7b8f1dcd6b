#include "diagnose.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tolmark_tool {
namespace {

struct fd_owner {
  int fd;
  ~fd_owner() {
    if (fd >= 0) ::close(fd);
  }
};

std::size_t read_at(int fd, std::uint64_t offset, unsigned char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, buffer + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::uint32_t le(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

std::string hex(std::uint32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, v);
  return text;
}

// Machines the report does not describe, named where a user would know them.
const char* machine_name(std::uint32_t machine) {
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

}  // namespace

// IMAGE_DOS_HEADER: "MZ" at 0, e_lfanew (i32) at 60; at e_lfanew the four
// signature bytes, Machine (u16) at +4 and Characteristics (u16) at +22.
no_report_reason why_no_report(const std::string& path) {
  const fd_owner file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return {true, std::strerror(errno)};
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return {true, std::strerror(errno)};
  if (S_ISDIR(st.st_mode)) return {true, std::strerror(EISDIR)};
  if (!S_ISREG(st.st_mode)) return {false, "not a regular file"};
  if (st.st_size == 0) return {false, "empty"};

  unsigned char dos[64];
  const std::size_t got = read_at(file.fd, 0, dos, sizeof dos);
  if (got < sizeof dos)
    return {false, "too short for the DOS header (" + std::to_string(got) + " of 64 bytes)"};
  if (dos[0] != 'M' || dos[1] != 'Z') return {false, "no MZ signature at 0"};
  const auto e_lfanew = static_cast<std::int32_t>(le(dos + 60, 4));
  if (e_lfanew < 0) return {false, "e_lfanew at 60 is negative (" + std::to_string(e_lfanew) + ")"};

  unsigned char nt[24];
  const std::string at = " at " + hex(static_cast<std::uint32_t>(e_lfanew), 1);
  if (read_at(file.fd, static_cast<std::uint64_t>(e_lfanew), nt, sizeof nt) < sizeof nt)
    return {false, "no room for the NT headers" + at};
  const std::uint32_t signature = le(nt, 4);
  if (signature != 0x4550 && signature != 0x454E && signature != 0x454C)
    return {false, "no PE, NE or LE signature" + at};
  const std::uint32_t machine = le(nt + 4, 2);
  if (machine != 0x014C && machine != 0x0200 && machine != 0x8664)
    return {false,
            "machine " + hex(machine, 4) + machine_name(machine) + " is not I386, IA64 or AMD64"};
  return {false, "the header was read, but the report failed"};
}

}  // namespace tolmark_tool
