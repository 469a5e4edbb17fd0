#!/usr/bin/env bash
# `tessel boot --help` explains a flag for every launch setting: each field of ET::LaunchSettings
# (and of its Hosts) is read from the headers, so a setting added without its flag fails here; bad
# values are refused naming the flag. Usage: BootHelp.sh TESSEL SOURCE_DIR.
set -uo pipefail
tessel=$1
source=$2
help=$("$tessel" boot --help 2>&1) || { echo "FAIL: boot --help exited with $?"; exit 1; }
fields() {  # the data members of the struct named $2 in header $1
    awk -v name="$2" '$0 ~ "^struct "name" \\{" {on=1; next} on && /^};/ {on=0}
        on && /^    [A-Za-z0-9_:<>, ]+ [A-Za-z]+( = [^;]*)?;/ {sub(/ = .*/, ""); sub(/;.*/, ""); print $NF}' "$1"
}
missing=0
for field in $(fields "$source/src/launcher/LaunchSettings.h" LaunchSettings); do
    [[ $field == Hosts ]] && continue
    grep -q -- "--$field " <<<"$help" || { echo "FAIL: no flag --$field"; missing=1; }
done
for field in $(fields "$source/src/clientconfig/NetworkConfigPath.h" NetworkHosts); do
    grep -q -- "--Hosts.$field " <<<"$help" || { echo "FAIL: no flag --Hosts.$field"; missing=1; }
done
# A setting with a default of its own (an initialiser in the header) says it in its flag's help.
defaulted() {  # the members of struct $2 in header $1 that have an initialiser
    awk -v name="$2" '$0 ~ "^struct "name" \\{" {on=1; next} on && /^};/ {on=0}
        on && /^    [A-Za-z0-9_:<>, ]+ [A-Za-z]+ = [^;]*;/ {sub(/ = .*/, ""); print $NF}' "$1"
}
entry() {  # the help of flag $1: its line and the wrapped lines up to the next flag
    awk -v flag="$1" 'index($0, "  " flag " ") == 1 {on=1; print; next} on && /^  -/ {exit} on {print}' <<<"$help"
}
for field in $(defaulted "$source/src/launcher/LaunchSettings.h" LaunchSettings); do
    entry "--$field" | grep -q "default" || { echo "FAIL: --$field does not say its default"; missing=1; }
done
for field in $(defaulted "$source/src/clientconfig/NetworkConfigPath.h" NetworkHosts); do
    entry "--Hosts.$field" | grep -q "default" || { echo "FAIL: --Hosts.$field does not say its default"; missing=1; }
done
[[ $(fields "$source/src/launcher/LaunchSettings.h" LaunchSettings | wc -l) -ge 25 ]] || { echo "FAIL: the fields were not read"; exit 1; }
# Bad values are refused by name before anything boots.
out=$("$tessel" boot --CodeMode Compiled 2>&1) && { echo "FAIL: --CodeMode Compiled accepted"; exit 1; }
grep -q -- "--CodeMode" <<<"$out" || { echo "FAIL: the refusal does not name --CodeMode: $out"; exit 1; }
out=$("$tessel" boot --ErrorLogHosts Outer 2>&1) && { echo "FAIL: --ErrorLogHosts Outer accepted"; exit 1; }
grep -q "ENV=HOST" <<<"$out" || { echo "FAIL: the refusal does not explain ENV=HOST: $out"; exit 1; }
exit $missing
