#!/bin/sh
# Runs one Windows program of the build under Wine, in the prepared prefix
# (wine-prefix.sh). A 32-bit program without wine32 would exit 0 having
# printed nothing, so a test would pass unseen: refuse instead. Standard
# output loses the carriage returns of the C runtime's text mode (test
# discovery reads it line by line), and its last line tells the program's
# exit status, which the tests' pass pattern reads.
if [ ! -x /usr/lib/wine/wine ]; then
    echo "wine-run.sh: wine32 is missing (apt-get install wine32:i386); not running $1" >&2
    exit 127
fi
: "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/krsstrmu/wine-i686}"
export WINEPREFIX WINEARCH=win32
: "${WINEDEBUG:=-all}"
export WINEDEBUG
# No desktop: windows and dialogs exist, nothing is drawn. Audio goes to
# ALSA's null device (wine-alsa.conf), where a machine has no sound card.
export DISPLAY=
if [ -f /usr/share/alsa/alsa.conf ]; then
    export ALSA_CONFIG_PATH="${KRS_WINE_ALSA_CONFIG:-$(dirname "$0")/wine-alsa.conf}"
fi
status_file=$(mktemp)
trap 'rm -f "$status_file"' EXIT
{ /usr/lib/wine/wine "$@" 2>&3; echo $? >"$status_file"; } 3>&2 | tr -d '\r'
status=$(cat "$status_file")
echo "wine-run: exit $status"
exit "$status"
