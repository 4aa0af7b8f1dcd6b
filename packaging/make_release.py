#!/usr/bin/env python3
"""Packs the Windows release: the DLL stripped, INSTALL.txt naming every DLL
it imports, the licence and a SHA-256 checksum file, in a zip archive whose
bytes depend on nothing but its contents (fixed times, order and modes), so
that two builds of the same tree give the same archive.

make_release.py DLL STRIP OBJDUMP INSTALL_TEMPLATE LICENCE VERSION OUT_DIR
"""
import hashlib
import os
import re
import subprocess
import sys
import zipfile

dll, strip, objdump, template, licence, version, out_dir = sys.argv[1:8]
name = f"tolmark-{version}-win32"
stage = os.path.join(out_dir, name)
os.makedirs(stage, exist_ok=True)

stripped = os.path.join(stage, "tolmark.nbx")
# strip writes the time into the header unless told a time of its own.
subprocess.run([strip, "--strip-all", "-o", stripped, dll], check=True,
               env=dict(os.environ, SOURCE_DATE_EPOCH="0"))
headers = subprocess.run([objdump, "-p", stripped], check=True, capture_output=True, text=True).stdout
imports = sorted(set(re.findall(r"DLL Name: (\S+)", headers)), key=str.lower)
if not imports:
    sys.exit("make_release: the DLL imports nothing?")

text = open(template, encoding="utf-8").read()
text = text.replace("@PROJECT_VERSION@", version)
text = text.replace("@IMPORTED_DLLS@", "\n".join("    " + dll_name for dll_name in imports))
files = {
    "tolmark.nbx": open(stripped, "rb").read(),
    "INSTALL.txt": text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8"),
    "LICENSE.txt": open(licence, "rb").read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"),
}
sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {file_name}\n"
               for file_name, data in sorted(files.items()))
files["SHA256SUMS"] = sums.encode("ascii")
for file_name, data in files.items():
    with open(os.path.join(stage, file_name), "wb") as f:
        f.write(data)

archive = os.path.join(out_dir, name + ".zip")
with zipfile.ZipFile(archive + ".part", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for file_name in sorted(files):
        info = zipfile.ZipInfo(f"{name}/{file_name}", date_time=(2000, 1, 1, 0, 0, 0))
        info.external_attr = (0o100000 | 0o644) << 16  # a regular file, rw-r--r--
        info.create_system = 3  # Unix, whatever the machine that packs
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, files[file_name])
os.replace(archive + ".part", archive)
with open(archive + ".sha256", "w", encoding="ascii") as f:
    f.write(f"{hashlib.sha256(open(archive, 'rb').read()).hexdigest()}  {name}.zip\n")
print(archive)
