#!/bin/sh
# The Wine server of $WINEPREFIX for the tests that run passcask.exe under
# Wine:  wine-server.sh start|restart|stop
#
# start makes the prefix anew and leaves a persistent server with Wine's
# background services running; restart stops the server (which saves the
# registry, and with it the credentials) and starts it again on the same
# prefix. Every Wine process started here gets /dev/null for standard input,
# output and error: one that inherited a caller's pipe would hold it open,
# and the caller waiting for its end would hang.
set -eu
: "${WINEPREFIX:?}"
export WINEDEBUG=-all

stop() {
  # Exit status 0 when there is no server, too; waits until it has gone.
  wineserver -k </dev/null >/dev/null 2>&1 || true
}

start_server() {
  mkdir -p "$WINEPREFIX"
  wineserver -p </dev/null >/dev/null 2>&1
}

case ${1:-} in
start)
  stop
  rm -rf "$WINEPREFIX"
  start_server
  # Makes the prefix and starts the background services, once for all runs.
  wineboot </dev/null >/dev/null 2>&1
  ;;
restart)
  stop
  start_server
  wineboot </dev/null >/dev/null 2>&1
  ;;
stop)
  stop
  ;;
*)
  echo "usage: wine-server.sh start|restart|stop" >&2
  exit 2
  ;;
esac
