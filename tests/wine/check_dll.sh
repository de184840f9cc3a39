#!/bin/sh
# What a Host relies on before it runs a single instruction of the library:
# no import directory and no entry point (the loader must run nothing and
# bind nothing), exactly the agreed exports, and a link table that starts the
# writable data and is, as mapped, the magic, the version and zeros.
#
#   check_dll.sh <library.dll> <mingw objdump> [llvm-readobj]
#
# objdump answers every question; llvm-readobj, when given, answers the same
# ones from its own reading of the file.
set -u

dll=$1
objdump=$2
readobj=${3:-}

expected_exports="ORVIX_GAME_TABLE ORVIX_LINK __CxxFrameHandler3 _fltused bcmp memcmp memcpy memmove memset
orvix_early_init orvix_input_hook orvix_queue_action orvix_unload"
link_size=$((0x10E8))
# "ORVXLNK1" and the little-endian u32 2.
link_head=4f5256584c4e4b3102000000

passed=0
failed=0
check() {
    # check <condition result 0/1> <what> [detail]
    if [ "$1" -eq 0 ]; then
        passed=$((passed + 1))
        echo "ok      $2"
    else
        failed=$((failed + 1))
        echo "FAILED  $2${3:+: $3}"
    fi
}
is_zero() { case $1 in *[!0]* | '') return 1 ;; *) return 0 ;; esac }
sorted_words() { printf '%s\n' $1 | LC_ALL=C sort | tr '\n' ' '; }

if [ ! -f "$dll" ]; then
    echo "FAILED  the library exists: no file $dll"
    echo "0 passed, 1 failed"
    exit 1
fi

headers=$("$objdump" -p "$dll") || { echo "FAILED  $objdump -p runs"; echo "0 passed, 1 failed"; exit 1; }

entry=$(printf '%s\n' "$headers" | awk '$1 == "AddressOfEntryPoint" { print $2 }')
is_zero "$entry"
check $? "objdump: the entry point is 0" "AddressOfEntryPoint ${entry:-missing}"

imports=$(printf '%s\n' "$headers" | awk '$1 == "Entry" && $2 == "1" { print $3, $4 }')
set -- $imports
is_zero "${1:-x}" && is_zero "${2:-x}"
check $? "objdump: data directory 1 (imports) is zero" "${imports:-missing}"

# The export address table ("[i] +base[o] rva Export RVA") and the name table
# ("[i] name", i indexing the address table).
exports=$(printf '%s\n' "$headers" | awk '
    function index_of(line) { sub(/^[^[]*\[ */, "", line); sub(/\].*/, "", line); return line + 0 }
    /^Export Address Table --/ { in_eat = 1; next }
    /^\[Ordinal\/Name Pointer\] Table/ { in_eat = 0; in_names = 1; next }
    in_eat && /\+base\[/ { rva[index_of($0)] = $(NF - 2) }
    in_names && /^[ \t]*\[ *[0-9]+\]/ { print $NF, rva[index_of($0)] }
    in_names && /^[ \t]*$/ { in_names = 0 }')
names=$(printf '%s\n' "$exports" | awk 'NF { print $1 }')
got=$(sorted_words "$names")
want=$(sorted_words "$expected_exports")
[ "$got" = "$want" ]
check $? "objdump: the exports are exactly the thirteen agreed names" "got: $got"

image_base=$(printf '%s\n' "$headers" | awk '$1 == "ImageBase" { print $2 }')
link_rva=$(printf '%s\n' "$exports" | awk '$1 == "ORVIX_LINK" { print $2 }')
data_vma=$("$objdump" -h "$dll" | awk '$2 == ".data" { print $4 }')
if [ -n "$image_base" ] && [ -n "$link_rva" ] && [ -n "$data_vma" ]; then
    link_vma=$((0x$image_base + 0x$link_rva))
    [ "$link_vma" -eq "$((0x$data_vma))" ]
    check $? "ORVIX_LINK is the first thing in .data" \
        "ORVIX_LINK at rva $link_rva, .data at $data_vma (image base $image_base)"

    stop=$(printf '%x' $((link_vma + link_size)))
    start=$(printf '%x' "$link_vma")
    # The hex columns of each dump line, after the address, before the text.
    bytes=$("$objdump" -s -j .data --start-address=0x"$start" --stop-address=0x"$stop" "$dll" | awk '
        /^ [0-9a-f]+ / { line = substr($0, 2); sub(/^[0-9a-f]+ /, "", line); hex = substr(line, 1, 35)
            gsub(/ /, "", hex); printf "%s", hex }')
    [ "${#bytes}" -eq $((link_size * 2)) ]
    check $? "the file holds all 0x10E8 bytes of the link table" "$((${#bytes} / 2)) bytes"
    head=$(printf '%s' "$bytes" | cut -c1-24)
    tail=$(printf '%s' "$bytes" | cut -c25-)
    [ "$head" = "$link_head" ]
    check $? "the link table starts with \"ORVXLNK1\" and version 2" "starts $head"
    is_zero "$tail"
    check $? "the rest of the link table is zero"
else
    check 1 "ORVIX_LINK and .data are found" "image base '$image_base', rva '$link_rva', .data '$data_vma'"
fi

if [ -n "$readobj" ]; then
    info=$("$readobj" --file-headers --coff-imports --coff-exports "$dll")
    r_entry=$(printf '%s\n' "$info" | awk '$1 == "AddressOfEntryPoint:" { print $2 }')
    r_imports=$(printf '%s\n' "$info" |
        awk '$1 == "ImportTableRVA:" || $1 == "ImportTableSize:" { printf "%s ", $2 }')
    r_descriptors=$(printf '%s\n' "$info" | grep -c '^ *Import {')
    [ "$r_entry" = "0x0" ] && [ "$r_imports" = "0x0 0x0 " ] && [ "$r_descriptors" -eq 0 ]
    check $? "llvm-readobj: entry point 0, no import table, no import descriptor" \
        "entry $r_entry, import table $r_imports, $r_descriptors descriptors"
    r_names=$(printf '%s\n' "$info" | awk '/^Export \{/ { in_export = 1 } /^\}/ { in_export = 0 }
        $1 == "Name:" && in_export { print $2 }')
    r_link=$(printf '%s\n' "$info" | awk '/^Export \{/ { n = "" } $1 == "Name:" { n = $2 }
        $1 == "RVA:" && n == "ORVIX_LINK" { print $2 }')
    [ "$(sorted_words "$r_names")" = "$want" ] && [ $((${r_link:-0})) -eq $((0x${link_rva:-0})) ]
    check $? "llvm-readobj: the same thirteen exports, ORVIX_LINK at the same place" \
        "got: $(sorted_words "$r_names"), ORVIX_LINK at $r_link"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
