#!/usr/bin/env bash
# Produces the folder the program embeds (the build runs this into its own build
# folder; by hand the default is frontend/dist): the page's own files copied as they
# are, plus the page libraries and the font taken from node_modules (installed from
# package-lock.json). No bundler: the page is plain ES modules.
# Usage: frontend/build.sh [out-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/dist}
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
case "$out" in
  / | "$here" | "$(dirname "$here")" | "${HOME:-/}") echo "frontend/build.sh: refusing to replace $out" >&2; exit 1 ;;
esac
cd "$here"

if [ ! -d node_modules/markdown-it ] || [ ! -d node_modules/dompurify ] ||
   [ ! -d node_modules/@fontsource-variable/inter ]; then
  npm ci --no-audit --no-fund
fi

# Staged beside the output and moved in at once, so a failed copy leaves the last
# good page in place.
stage=$(mktemp -d "$(dirname "$out")/.page.XXXXXX")
trap 'rm -rf "$stage"' EXIT

# Copies get the time of copying: the build compares them with the sources to know
# that the page is current.
cp index.html style.css bridge.js app.js "$stage/"
cp -R js img "$stage/"

mkdir -p "$stage/vendor/fonts/files"
# The maps are left out; the trailing comment that names them goes too.
strip_map() {
  sed '/^\/\/# sourceMappingURL=/d' "$1" > "$2"
}
strip_map node_modules/markdown-it/dist/browser/markdown-it.esm.min.mjs "$stage/vendor/markdown-it.mjs"
strip_map node_modules/dompurify/dist/purify.es.mjs "$stage/vendor/purify.mjs"
font=node_modules/@fontsource-variable/inter
cp "$font"/files/inter-*-wght-normal.woff2 "$stage/vendor/fonts/files/"
cp "$font/index.css" "$stage/vendor/fonts/inter.css"
cp "$font/LICENSE" "$stage/vendor/fonts/LICENSE-inter.txt"
cp node_modules/markdown-it/LICENSE "$stage/vendor/LICENSE-markdown-it.txt"
cp node_modules/dompurify/LICENSE "$stage/vendor/LICENSE-dompurify.txt"

rm -rf "$out"
mv "$stage" "$out"
chmod -R a+rX "$out"
trap - EXIT
echo "frontend: built $(find "$out" -type f | wc -l) files into $out"
