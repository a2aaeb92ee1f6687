#!/bin/bash
# Installs a verified personal build from its operation folder, after the
# application that started it has let go:
#   RunPersonalUpdate.command <operation folder> <result file> <target build>
# The application set QUORVANE_UPDATE_EXPECTED_BUILD (the build it found
# installed) and QUORVANE_UPDATE_TARGET_BUILD (the build it verified). The
# outcome goes to the result file as {"schema":1,"success":...}, which the
# application reads at its next start.
set -euo pipefail

if [ "$#" -ne 3 ]; then
  echo "usage: RunPersonalUpdate.command <operation> <result> <build>" >&2
  exit 64
fi
operation=$1
result=$2
build=$3
success=false

# Written once, on the way out, whatever ended the run: into a file beside the
# result and renamed over it, so that a reader never sees half of it.
write_result() {
  local temporary
  mkdir -p -m 700 -- "$(dirname -- "$result")" || return 0
  temporary=$(mktemp -- "$result.XXXXXX") || return 0
  if printf '{"schema":1,"success":%s}' "$success" >"$temporary"; then
    mv -f -- "$temporary" "$result" || rm -f -- "$temporary"
  else
    rm -f -- "$temporary"
  fi
}
trap write_result EXIT

fail() {
  echo "RunPersonalUpdate.command: $*" >&2
  exit 1
}

digits='^[0-9]+$'
[[ $build =~ $digits ]] || fail "the target build is not a number"
[[ ${QUORVANE_UPDATE_TARGET_BUILD-} == "$build" ]] || fail "the target build does not match"
[[ ${QUORVANE_UPDATE_EXPECTED_BUILD-} =~ $digits ]] || fail "the expected build is not a number"

# Only an operation folder the application made: a UUID folder right under
# the caches root, a folder of its own and no link.
caches="$HOME/Library/Caches/com.vesk.Quorvane/personal-updates"
uuid='^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$'
[[ $(dirname -- "$operation") == "$caches" && $(basename -- "$operation") =~ $uuid ]] ||
  fail "not an operation folder: $operation"
[[ -d $operation && ! -L $operation && -d $operation/Tarnwick.app && -f $operation/Install.command ]] ||
  fail "the operation folder is incomplete"

target=$(tarnwick-sim path /Applications/Tarnwick.app)
pattern='^/Applications/Tarnwick\.app/Contents/MacOS/Tarnwick( |$)'

running() {
  local status=0
  pgrep -f "$pattern" >/dev/null || status=$?
  [ "$status" -eq 0 ] && return 0
  [ "$status" -eq 1 ] && return 1
  fail "pgrep failed ($status)"
}

# The application quits on request; it has at most a minute to do so.
if running; then
  "$target/Contents/MacOS/Tarnwick" --quit >/dev/null 2>&1 || true
  for _ in $(seq 1 300); do
    running || break
    sleep 0.2
  done
  running && fail "the application did not quit"
fi

# The build installed now must be the one the application verified against:
# another one means someone else changed the installation meanwhile.
version_key='<key>CFBundleVersion</key>[[:space:]]*<string>([^<]*)</string>'
info=$(<"$target/Contents/Info.plist")
[[ $info =~ $version_key ]] || fail "the installed build cannot be read"
[[ ${BASH_REMATCH[1]} == "$QUORVANE_UPDATE_EXPECTED_BUILD" ]] ||
  fail "the installed build ${BASH_REMATCH[1]} is not the expected $QUORVANE_UPDATE_EXPECTED_BUILD"

bash "$operation/Install.command" "$operation/Tarnwick.app" "$target"
success=true
open -g "$target" || echo "RunPersonalUpdate.command: the application did not reopen" >&2
