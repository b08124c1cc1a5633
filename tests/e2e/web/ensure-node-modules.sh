#!/usr/bin/env bash
# Installs the browser tests' npm packages (puppeteer-core, axe-core) from package-lock.json into
# node_modules here, unless they are already the locked ones. Puppeteer never downloads a browser:
# the tests use Debian's /usr/bin/chromium.
set -euo pipefail
cd "$(dirname "$0")"
command -v npm >/dev/null || { echo "npm is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
# Offline: whether what is installed is what package.json asks for.
if npm ls --depth=0 >/dev/null 2>&1; then
  exit 0
fi
PUPPETEER_SKIP_DOWNLOAD=1 npm ci --silent --no-audit --no-fund --ignore-scripts
