#!/bin/bash
# Replaces the installed application with a verified one:
#   Install.command <new bundle> <installed bundle>
# The new bundle is copied into a private folder beside the installed one
# first, so that the swap itself is two renames inside one folder; when the
# second rename fails, the old bundle goes back.
set -euo pipefail

if [ "$#" -ne 2 ]; then
  echo "usage: Install.command <new bundle> <installed bundle>" >&2
  exit 64
fi
candidate=$1
target=$2

private=$(mktemp -d -- "$(dirname -- "$target")/.Quorvane-update-XXXXXXXX")
cleanup() { rm -rf -- "$private"; }
trap cleanup EXIT

ditto "$candidate" "$private/Tarnwick.app"
mv -- "$target" "$private/previous.app"
if ! mv -- "$private/Tarnwick.app" "$target"; then
  mv -- "$private/previous.app" "$target"
  echo "Install.command: the new application could not be put in place" >&2
  exit 1
fi
