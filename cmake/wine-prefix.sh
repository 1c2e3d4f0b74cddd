#!/bin/sh
# Prepares the Wine prefix that wine-run.sh uses and leaves its server
# running, so that each test starts warm. Run it before ctest: a server
# started from inside ctest keeps ctest waiting on the pipes it inherited.
# With --stop it ends that server (and every program of the prefix) again.
set -e
if [ ! -x /usr/lib/wine/wine ]; then
    echo "wine-prefix.sh: wine32 is missing (apt-get install wine32:i386)" >&2
    exit 127
fi
: "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/krsstrmu/wine-i686}"
export WINEPREFIX WINEARCH=win32 WINEDEBUG=-all DISPLAY=
if [ "${1:-}" = --stop ]; then
    wineserver -k </dev/null >/dev/null 2>&1 || true
    exit 0
fi
mkdir -p "$(dirname "$WINEPREFIX")"
if [ ! -f "$WINEPREFIX/.krs-ready-2" ]; then
    wineboot -i </dev/null >/dev/null 2>&1
    # The null graphics driver: windows and modal dialogs work without a
    # display. Set with this server alive, then restart it, or it is not read.
    /usr/lib/wine/wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
        </dev/null >/dev/null 2>&1
    # A program that crashes ends there, failing its test, instead of
    # waiting in a debugger that nobody reads.
    /usr/lib/wine/wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
        /v Debugger /f </dev/null >/dev/null 2>&1
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
    touch "$WINEPREFIX/.krs-ready-2"
fi
# A persistent server with the services started, all output away from the
# caller's pipes. A server already running for the prefix is kept.
wineserver -p </dev/null >/dev/null 2>&1 || true
/usr/lib/wine/wine cmd /c exit </dev/null >/dev/null 2>&1
