#!/usr/bin/env bash
# Refreshes the vendored fonts (SIL Open Font License) in assets/fonts from their npm packages.
# The fonts are committed; this runs only when they are missing or when asked with --force.
set -euo pipefail
cd "$(dirname "$0")/.."
dest=assets/fonts
if [ "${1:-}" != "--force" ] && [ -f "$dest/SpaceGrotesk_700Bold.ttf" ] && \
   [ -f "$dest/monsieur-la-doulaise-latin-400-normal.woff" ]; then
  exit 0
fi
command -v npm >/dev/null || { apt-get update -qq && apt-get install -y -qq npm; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm install --silent --no-audit --no-fund \
   @expo-google-fonts/space-grotesk @fontsource/monsieur-la-doulaise >/dev/null)
mkdir -p "$dest"
sg="$work/node_modules/@expo-google-fonts/space-grotesk"
ml="$work/node_modules/@fontsource/monsieur-la-doulaise"
cp "$sg"/400Regular/SpaceGrotesk_400Regular.ttf "$sg"/500Medium/SpaceGrotesk_500Medium.ttf \
   "$sg"/700Bold/SpaceGrotesk_700Bold.ttf "$dest/"
cp "$sg/LICENSE_FONT" "$dest/SpaceGrotesk-OFL.txt"
cp "$ml/files/monsieur-la-doulaise-latin-400-normal.woff" "$dest/"
cp "$ml/LICENSE" "$dest/MonsieurLaDoulaise-OFL.txt"
echo "Fonts vendored into $dest"
