#!/usr/bin/env bash
# Builds the client and zelvora-server, starts the server on loopback with its embedded
# database under .data/ in this checkout, and runs the client against it. Arguments go to the
# client (for example --screenshot shot.png).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc 2>/dev/null || echo 2)" --target zelvora zelvora-server

port=${ZELVORA_PORT:-8080}
data=.data/server
mkdir -p "$data"
log=.data/server.log

build/dev/server/zelvora-server --data "$data" --listen "127.0.0.1:$port" --dev >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT

for _ in $(seq 1 100); do
  if grep -q "listening" "$log" 2>/dev/null; then break; fi
  if ! kill -0 "$server" 2>/dev/null; then
    echo "zelvora-server did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.1
done

export ZELVORA_SERVER_URL="http://127.0.0.1:$port/"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # No desktop session: run in a virtual X server (useful with --screenshot).
  xvfb-run -a -s "-screen 0 1280x800x24" build/dev/app/zelvora "$@"
else
  build/dev/app/zelvora "$@"
fi
