#!/bin/sh
# The throw-away Wine prefix the scenarios share.
#
#   prefix.sh start   creates the prefix if need be, then keeps one server
#                     with Wine's system processes running, so that a
#                     scenario starts in about 0.1 s; the server ends by
#                     itself a minute after the last Wine process, should stop
#                     never come (an interrupted run)
#   prefix.sh stop    ends that server and everything running in the prefix
#
# Needs WINE, WINESERVER and WINEPREFIX in the environment. Wine's output goes
# to a file beside the prefix: the system processes started here outlive this
# script, and a pipe they held open would keep CTest waiting for them.
set -u

: "${WINE:?}" "${WINESERVER:?}" "${WINEPREFIX:?}"
out=$WINEPREFIX.out

show_output() {
    [ -f "$out" ] && sed 's/^/    wine: /' "$out"
}

case ${1:-} in
start)
    # A server left by an interrupted run would hold the old settings.
    "$WINESERVER" -k >/dev/null 2>&1
    "$WINESERVER" -w >/dev/null 2>&1
    mkdir -p "$WINEPREFIX" || exit 1
    : >"$out"
    [ -f "$WINEPREFIX/.update-timestamp" ] || echo "creating $WINEPREFIX (about 10 s, once)"
    # The server first, so that prefix creation runs under it and nothing
    # waits for a short-lived server to wind down.
    if ! "$WINESERVER" -p60 </dev/null >>"$out" 2>&1; then
        echo "wineserver -p60 failed"
        show_output
        exit 1
    fi
    # The first process fills an empty prefix (or updates it after a Wine
    # upgrade, or finishes an interrupted creation) and starts the system
    # processes: here, once, with no pipe of CTest's open.
    if ! "$WINE" cmd /c exit 0 </dev/null >>"$out" 2>&1; then
        echo "the first Wine process failed"
        show_output
        exit 1
    fi
    echo "prefix ready: $WINEPREFIX"
    ;;
stop)
    "$WINESERVER" -k >/dev/null 2>&1
    "$WINESERVER" -w >/dev/null 2>&1
    echo "wine server for $WINEPREFIX stopped"
    ;;
*)
    echo "usage: prefix.sh start|stop"
    exit 2
    ;;
esac
exit 0
