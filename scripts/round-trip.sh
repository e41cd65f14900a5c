#!/bin/bash
# Stores, fetches and removes an entry with the passcask given, as a script
# would: round-trip.sh PATH-TO-PASSCASK
set -euo pipefail
passcask=${1:-build/credential-tool/passcask}
app=passcask-round-trip

printf '%s' 'correct horse battery staple' | "$passcask" ADD "$app" alice
echo "user:   $("$passcask" GETN "$app")"
echo "secret: $("$passcask" GETP "$app")"
"$passcask" RM "$app"
if "$passcask" GETP "$app" 2>/dev/null; then
  echo "still there after RM" >&2; exit 1
else
  echo "removed: GETP now exits with $?"
fi
