#!/usr/bin/env bash
# Puts the editor's three fonts into the folder given as $1:
#   Roboto-Regular.ttf, Jost-SemiBold.ttf, Jost-Medium.ttf
# They come from the npm registry (the Google Fonts packages of the Expo
# project, exact versions, SIL Open Font License) and are kept in a cache
# folder, so a fresh build tree needs no network once they have been fetched.
set -euo pipefail

dest=${1:?usage: fetch-fonts.sh DEST_FOLDER}
cache=${KADRUNE_FONT_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/kadrune/fonts}

# name in our tree | npm package@version | path inside the package
fonts=(
  "Roboto-Regular.ttf|@expo-google-fonts/roboto@0.4.3|package/400Regular/Roboto_400Regular.ttf"
  "Jost-SemiBold.ttf|@expo-google-fonts/jost@0.4.2|package/600SemiBold/Jost_600SemiBold.ttf"
  "Jost-Medium.ttf|@expo-google-fonts/jost@0.4.2|package/500Medium/Jost_500Medium.ttf"
)

mkdir -p "$dest" "$cache"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for entry in "${fonts[@]}"; do
  IFS='|' read -r name spec inner <<<"$entry"
  if [ ! -s "$cache/$name" ]; then
    if ! command -v npm >/dev/null 2>&1; then
      echo "fetch-fonts: npm (Node.js) is needed to fetch $spec" >&2
      exit 1
    fi
    tarball=$(cd "$work" && npm pack "$spec" --silent 2>/dev/null | tail -n 1) || true
    if [ -z "$tarball" ] || [ ! -f "$work/$tarball" ]; then
      echo "fetch-fonts: could not fetch $spec from the npm registry" >&2
      exit 1
    fi
    mkdir -p "$work/x"
    tar -xzf "$work/$tarball" -C "$work/x" "$inner" "package/LICENSE_FONT"
    cp "$work/x/$inner" "$cache/$name.tmp" && mv "$cache/$name.tmp" "$cache/$name"
    cp "$work/x/package/LICENSE_FONT" "$cache/LICENSE-${name%%-*}.txt"
    rm -rf "$work/x"
  fi
  cp "$cache/$name" "$dest/$name"
done
cp "$cache"/LICENSE-*.txt "$dest/" 2>/dev/null || true
