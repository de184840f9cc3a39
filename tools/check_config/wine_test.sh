#!/bin/sh
# The Windows checker under Wine over the three faults of the native test:
# the same three `config:` lines under a first line that counts them, exit
# status 1; faults the log says nothing of (an orvix.toml over its 65536
# bytes, a saved [mod] value that is not a number) exit 1 too; a clean folder
# exits 0; the folders (the orvix.log above all) are left as they were.
#   wine_test.sh WINE CHECK_CONFIG_EXE
set -u
wine=$1
exe=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

mkdir -p "$dir/faults" "$dir/clean" "$dir/silent/mods/orvix-free-camera"
printf '\357\273\277# the player'"'"'s own settings\r\npad_menu_hold_ms = 5000\r\npad_menu_chord = View + View\r\n[Orvix]\r\ncolour = blue\r\n[keys]\r\ntoggle = Ctrl+Nope\r\n' \
    > "$dir/faults/orvix.toml"
printf '[     0.000] the last run'"'"'s log\r\n' > "$dir/faults/orvix.log"
printf '[orvix]\npad_menu_hold_ms = 800\n' > "$dir/clean/orvix.toml"
{ printf '[mod]\n'; head -c 65530 /dev/zero | tr '\0' '#'; printf '\n'; } > "$dir/silent/orvix.toml"
printf '[mod]\r\nmove_speed = "fast"\r\n' > "$dir/silent/mods/orvix-free-camera/settings.toml"
before=$(cd "$dir" && find . -type f -exec cksum {} + | sort)

# Wine shows the root of the Unix file system as drive Z:.
windows_path() { printf 'Z:%s' "$1" | tr '/' '\\'; }

"$wine" "$exe" "$(windows_path "$dir/faults")" > "$dir/out.txt" 2> "$dir/err.txt"
status=$?
tr -d '\r' < "$dir/out.txt" | grep '^config: ' > "$dir/got.txt"
cat > "$dir/want.txt" <<'LINES'
config: bad value for `orvix.pad_menu_chord`: View + View (a button is named twice)
config: unknown setting `orvix.colour`
config: `keys.toggle` = Ctrl+Nope: unknown key name; keeping the default
LINES
if cmp -s "$dir/got.txt" "$dir/want.txt"; then echo "ok: the three lines"; else
    fail "the config lines differ"; echo "got:"; cat "$dir/out.txt"; cat "$dir/err.txt"; fi
first=$(tr -d '\r' < "$dir/out.txt" | head -n 1)
[ "$first" = "# 3 problems with these settings (the game's log shows only the \`config:\` lines among them):" ] &&
    echo "ok: the first line counts them" || fail "first line: $first"
[ "$status" -eq 1 ] && echo "ok: exit 1" || fail "exit status $status, not 1"

"$wine" "$exe" "$(windows_path "$dir/silent")" > "$dir/out.txt" 2> "$dir/err.txt"
status=$?
tr -d '\r' < "$dir/out.txt" > "$dir/got.txt"
if [ "$status" -eq 1 ] && ! grep -q '^config: ' "$dir/got.txt" &&
    grep -qxF '# 2 problems with these settings (the game'"'"'s log shows only the `config:` lines among them):' "$dir/got.txt" &&
    grep -qxF 'orvix.toml: 65537 bytes, over the 65536 the mod reads: it counts as not found, and none of its settings is used' "$dir/got.txt" &&
    grep -qxF 'mods\orvix-free-camera\settings.toml line 2: `mod.move_speed` = fast: not a number, so the default 8.00 stays' "$dir/got.txt"
then
    echo "ok: what the log says nothing of exits 1"
else
    fail "the silent faults: exit $status"; cat "$dir/out.txt"; cat "$dir/err.txt"
fi

"$wine" "$exe" "$(windows_path "$dir/clean")" > "$dir/out.txt" 2> "$dir/err.txt"
status=$?
if [ "$status" -eq 0 ] && ! grep -q '^config: ' "$dir/out.txt" && grep -q '^pad_menu_hold_ms = 800' "$dir/out.txt"; then
    echo "ok: a clean folder exits 0"
else
    fail "the clean folder: exit $status"; cat "$dir/out.txt"; cat "$dir/err.txt"
fi

rm -f "$dir/out.txt" "$dir/err.txt" "$dir/got.txt" "$dir/want.txt"
after=$(cd "$dir" && find . -type f -exec cksum {} + | sort)
[ "$before" = "$after" ] && echo "ok: the folders are as they were" || fail "files changed: $after"
exit $failed
