#!/usr/bin/env bash
# The Debian packages of a built tree. Usage: check-debs.sh <mode> <build dir> <version> <out dir>
#   cpack     makes both packages from the build tree into <out dir>
#   contents  what the packages hold and declare, the desktop entry, and lintian (no errors)
#   unit      systemd-analyze verify on the packaged unit (exit 77, a skip, where it cannot run)
set -euo pipefail
mode=$1 build=$2 version=$3
out=$(realpath -m "$4")
client=$out/zelvora_${version}_amd64.deb
server=$out/zelvora-server_${version}_amd64.deb
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect() { # <what> <text> <extended regex>: the text has a line matching the pattern
  grep -Eq -- "$3" <<<"$2" || fail "$1: nothing matches $3"
}
refuse() {
  if grep -Eq -- "$3" <<<"$2"; then fail "$1: unexpected $(grep -E -- "$3" <<<"$2" | head -1)"; fi
}
unpack() { # <deb> -> a fresh folder holding its files
  local root
  root=$(mktemp -d "$out/root.XXXXXX")
  dpkg-deb -x "$1" "$root"
  echo "$root"
}

case $mode in
cpack)
  rm -rf "$out" && mkdir -p "$out"
  cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
  for deb in "$client" "$server"; do [ -s "$deb" ] || fail "$(basename "$deb") was not made"; done
  ;;

contents)
  files=$(dpkg-deb -c "$client" | awk '{print $6}')
  expect client "$files" '^\./usr/bin/zelvora$'
  # FFmpeg's conversion module, where the client looks for it (bin/../lib/zelvora).
  expect client "$files" '^\./usr/lib/zelvora/libzelvora-libav\.so$'
  expect client "$files" '^\./usr/share/applications/zelvora\.desktop$'
  expect client "$files" '^\./usr/share/icons/hicolor/scalable/apps/zelvora\.svg$'
  for size in 16 22 24 32 48 64 128 256 512; do
    expect client "$files" "^\./usr/share/icons/hicolor/${size}x${size}/apps/zelvora\.png$"
  done
  expect client "$files" '^\./usr/share/doc/zelvora/copyright$'
  expect client "$files" '^\./etc/zelvora/settings\.ini$'
  expect client "$(dpkg-deb -I "$client" conffiles)" '^/etc/zelvora/settings\.ini$'
  info=$(dpkg-deb -I "$client")
  expect client "$info" '^ Package: zelvora$'
  expect client "$info" "^ Version: ${version}\$"
  # The libraries it links (found by dpkg-shlibdeps), the QML it loads and the update checker.
  for dep in libqt6core6 libqt6quick6 libqcoro6core0 libqt6keychain1 libavcodec59 qml6-module-qtquick-controls gpgv; do
    expect client "$info" "^ Depends: (.*, )?${dep}( \(|,|\$)"
  done

  files=$(dpkg-deb -c "$server" | awk '{print $1, $2, $6}')
  expect server "$files" ' root/root \./usr/bin/zelvora-server$'
  expect server "$files" '\./(usr/)?lib/systemd/system/zelvora-server\.service$'
  expect server "$files" '^-rw-r--r-- root/root \./etc/zelvora-server/settings\.json$'
  info=$(dpkg-deb -I "$server")
  expect server "$info" '^ Package: zelvora-server$'
  expect server "$info" '^ Depends: adduser, '
  expect server "$info" '^ Depends: .*libqt6core6'
  expect server "$info" '^ Depends: .*libical3'
  expect server "$(dpkg-deb -I "$server" conffiles)" '^/etc/zelvora-server/settings\.json$'
  postinst=$(dpkg-deb -I "$server" postinst)
  expect postinst "$postinst" 'adduser --system .*zelvora-server$|adduser --system .*\\$'
  expect postinst "$postinst" 'chown zelvora-server:zelvora-server /var/lib/zelvora-server'

  root=$(unpack "$server")
  unit=$(find "$root" -name zelvora-server.service)
  unitText=$(cat "$unit")
  expect unit "$unitText" '^User=zelvora-server$'
  expect unit "$unitText" '^ExecStart=/usr/bin/zelvora-server --settings /etc/zelvora-server/settings\.json$'
  expect unit "$unitText" '^StateDirectory=zelvora-server$'
  expect unit "$unitText" '^WantedBy=multi-user\.target$'
  refuse unit "$unitText" '--dev'
  settings=$(python3 -c 'import json, sys; s = json.load(open(sys.argv[1])); print("dataDir=" + s["dataDir"]); print("dev=" + str(s.get("dev", False)))' \
             "$root/etc/zelvora-server/settings.json") || fail "settings.json is not JSON"
  expect settings "$settings" '^dataDir=/var/lib/zelvora-server$'
  expect settings "$settings" '^dev=False$'

  root=$(unpack "$client")
  desktop=$root/usr/share/applications/zelvora.desktop
  desktop-file-validate "$desktop" || fail "desktop-file-validate refused the desktop entry"
  # Started from the menu with no settings of its own, the app finds the packaged server.
  expect settings "$(cat "$root/etc/zelvora/settings.ini")" '^serverUrl=http://127\.0\.0\.1:8080/$'
  entry=$(cat "$desktop")
  expect desktop "$entry" '^MimeType=(.*;)?x-scheme-handler/zelvora;'
  expect desktop "$entry" '^Exec=zelvora %u$'
  expect desktop "$entry" '^Icon=zelvora$'

  report=$(lintian --tag-display-limit 0 "$client" "$server" 2>&1 || true)
  echo "$report"
  refuse lintian "$report" '^E: '
  ;;

unit)
  command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed"; exit 77; }
  root=$(unpack "$server")
  # A unit known to be good first: where even that cannot be checked, systemd-analyze can't run here.
  mkdir -p "$root/probe"
  printf '[Unit]\nDescription=probe\n[Service]\nExecStart=/bin/true\n' >"$root/probe/probe.service"
  if ! systemd-analyze verify "$root/probe/probe.service" >"$out/probe.log" 2>&1; then
    echo "systemd-analyze cannot verify units in this environment:"; cat "$out/probe.log"; exit 77
  fi
  unit=$(find "$root" -name zelvora-server.service)
  # The unit's ExecStart points into the package's own tree, where the binary is.
  sed "s|/usr/bin/zelvora-server|$root/usr/bin/zelvora-server|" "$unit" >"$root/probe/zelvora-server.service"
  log=$(systemd-analyze verify "$root/probe/zelvora-server.service" 2>&1) || fail "systemd-analyze verify: $log"
  refuse systemd-analyze "$log" 'zelvora-server\.service'
  ;;
esac

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "ok: $mode"
