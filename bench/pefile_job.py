"""The comparable job in pefile: headers, version strings and fixed info, and
the certificate table, for every file of a list, in one process."""
import sys
import time

import pefile

DIRS = [pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"],
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_COM_DESCRIPTOR"]]

paths = [line.rstrip("\n") for line in open(sys.argv[1], encoding="utf-8", errors="surrogateescape")]
start = time.monotonic()
for path in paths:
    try:
        pe = pefile.PE(path, fast_load=True)
        pe.parse_data_directories(directories=DIRS)
        for info in getattr(pe, "FileInfo", None) or []:
            for entry in info:
                for table in getattr(entry, "StringTable", []):
                    dict(table.entries)
        getattr(pe, "VS_FIXEDFILEINFO", None)
        sec = pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]
        pe.__data__[sec.VirtualAddress:sec.VirtualAddress + sec.Size]
        pe.close()
    except Exception:
        pass
print(f"{len(paths)} files, {time.monotonic() - start:.3f} s")
