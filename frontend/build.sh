#!/usr/bin/env bash
# Produces frontend/dist, the folder the program embeds: the page's own files
# copied as they are, plus the page libraries and the font taken from node_modules
# (installed from package-lock.json). No bundler: the page is plain ES modules.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"

if [ ! -d node_modules/markdown-it ] || [ ! -d node_modules/dompurify ] ||
   [ ! -d node_modules/@fontsource-variable/inter ]; then
  npm ci --no-audit --no-fund
fi

out="$here/dist"
stage=$(mktemp -d "$here/.dist.XXXXXX")
trap 'rm -rf "$stage"' EXIT

# Times are kept so an unchanged page does not make the program embed it again.
cp -p index.html style.css bridge.js app.js "$stage/"
cp -pR js img "$stage/"

mkdir -p "$stage/vendor/fonts/files"
# The maps are left out; the trailing comment that names them goes too.
strip_map() {
  sed '/^\/\/# sourceMappingURL=/d' "$1" > "$2"
  touch -r "$1" "$2"
}
strip_map node_modules/markdown-it/dist/browser/markdown-it.esm.min.mjs "$stage/vendor/markdown-it.mjs"
strip_map node_modules/dompurify/dist/purify.es.mjs "$stage/vendor/purify.mjs"
font=node_modules/@fontsource-variable/inter
cp -p "$font"/files/inter-*-wght-normal.woff2 "$stage/vendor/fonts/files/"
cp -p "$font/index.css" "$stage/vendor/fonts/inter.css"
cp -p "$font/LICENSE" "$stage/vendor/fonts/LICENSE-inter.txt"
cp -p node_modules/markdown-it/LICENSE "$stage/vendor/LICENSE-markdown-it.txt"
cp -p node_modules/dompurify/LICENSE "$stage/vendor/LICENSE-dompurify.txt"

rm -rf "$out"
mv "$stage" "$out"
chmod -R a+rX "$out"
trap - EXIT
echo "frontend: built $(find "$out" -type f | wc -l) files into $out"
