# The files each desktop test opens, made in the scratch directory $1 from
# the build's fixtures in $2; sourced. Sets `cases`: name=path pairs.
#   signed-*    signed fixtures, the report shown in full
#   text        a text file: no group, no tab
#   markup      a signed image whose FileDescription reads "<b>tool</b>",
#               which a label that takes markup would show in bold as "tool"
#   truncated   a signed image cut short inside its sections
#   two-bytes   "MZ" and nothing else
#   missing     a name whose file is gone by the time the dialog opens
#   fifo        a named pipe, which a blocking open would wait on for ever
#   long-name   signed by a certificate whose name is one word of 64
#               characters, the longest a common name may be
make_cases() {
  local scratch=$1 fixtures=$2
  mkdir -p "$scratch/files"
  local dir=$scratch/files
  rm -f "$dir"/*
  cp "$fixtures/signed/sig-plain-32.exe" "$fixtures/signed/sig-tricky-64.exe" \
    "$fixtures/signed/sig-special-characters.exe" "$dir/"
  # The same length in UTF-16, so the version block keeps its layout.
  python3 - "$fixtures/signed/sig-plain-32.exe" "$dir/markup.exe" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
old, new = "Sample tool".encode("utf-16-le"), "<b>tool</b>".encode("utf-16-le")
assert data.count(old) == 1
open(sys.argv[2], "wb").write(data.replace(old, new))
PY
  printf 'MZ is how this line starts, and it is still text.\n' > "$dir/notes.txt"
  head -c 1200 "$fixtures/signed/sig-plain-32.exe" > "$dir/truncated.exe"
  printf 'MZ' > "$dir/two-bytes.exe"
  : > "$dir/missing.exe" && rm "$dir/missing.exe"
  mkfifo "$dir/fifo.exe"
  local long=LongUnbrokenSignerNameThatFillsAllSixtyFourCharactersOfTheCN0123
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
    -keyout "$scratch/long.key" -out "$scratch/long.pem" -subj "/CN=$long" 2> /dev/null
  osslsigncode sign -certs "$scratch/long.pem" -key "$scratch/long.key" -h sha256 \
    -in "$fixtures/generated/ver-all-ten-scrambled" -out "$dir/long-name.exe" > /dev/null
  cases=(
    "signed-plain=$dir/sig-plain-32.exe"
    "signed-tricky=$dir/sig-tricky-64.exe"
    "signed-special=$dir/sig-special-characters.exe"
    "markup=$dir/markup.exe"
    "text=$dir/notes.txt"
    "truncated=$dir/truncated.exe"
    "two-bytes=$dir/two-bytes.exe"
    "missing=$dir/missing.exe"
    "fifo=$dir/fifo.exe"
    "long-name=$dir/long-name.exe"
  )
}
