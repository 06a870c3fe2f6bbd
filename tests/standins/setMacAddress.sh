#!/bin/sh
# Stand-in for the system image's factory script that writes the register's
# MAC (/userScripts/setMacAddress.sh MAC): records its call and keeps the MAC
# it was given in mac.set. A planned failure (setMacAddress.sh.fail) writes
# nothing and exits 1.
d=${0%/*}
[ -f "$d/standin.sh" ] || d=$(dirname "$(readlink -f "$0")")
. "$d/standin.sh"
record setMacAddress.sh "$@"
fails setMacAddress.sh && exit 1
printf '%s\n' "$1" > "$S/mac.set"
exit 0
