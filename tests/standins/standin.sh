# Sourced by every tool stand-in. A stand-in runs only under a test root: it
# keeps its state in $REGISTER_ROOT/standin and writes one line per call to
# calls.log there (the tool's name and its arguments, blank-separated).
# Shell built-ins where possible: the stand-ins run many times per test.
S="${REGISTER_ROOT:?the tool stand-ins run only under a test root}/standin"
[ -d "$S" ] || mkdir -p "$S"

record() { printf '%s\n' "$*" >> "$S/calls.log"; }

# True when the process named by $S/<name>.pid runs; a killed process that
# nobody reaped yet (a zombie) counts as gone. Sets $pid.
alive() {
    pid=
    [ -s "$S/$1.pid" ] || return 1
    read -r pid < "$S/$1.pid"
    kill -0 "$pid" 2>/dev/null || return 1
    read -r st < "/proc/$pid/stat" || return 1
    st=${st##*) }
    [ "${st%% *}" != Z ]
}

# Consumes one planned failure of <name>: the file <name>.fail holds "always"
# or a count of the calls still to fail.
fails() {
    f="$S/$1.fail"
    [ -f "$f" ] || return 1
    read -r n < "$f"
    [ "$n" = always ] && return 0
    [ "${n:-0}" -gt 0 ] 2>/dev/null || return 1
    echo $((n - 1)) > "$f"
    return 0
}

# The name of the network the running supplicant has joined: the access point
# of its configuration is listed in access_points ("BSSID<TAB>pass phrase<TAB>
# name") with the pass phrase it was given. Fails when it joined none.
joined() {
    alive wpa_supplicant || return 1
    [ -f "$S/access_points" ] && [ -f "$S/wpa_supplicant.conf.used" ] || return 1
    b=$(sed -n 's/^bssid=//p' "$S/wpa_supplicant.conf.used")
    p=$(sed -n 's/^psk="\(.*\)"$/\1/p' "$S/wpa_supplicant.conf.used")
    tab=$(printf '\t')
    while IFS=$tab read -r ab ap an; do
        if [ "$ab" = "$b" ] && [ "$ap" = "$p" ]; then
            printf '%s\n' "$an"
            return 0
        fi
    done < "$S/access_points"
    return 1
}
