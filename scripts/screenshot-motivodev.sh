#!/usr/bin/env bash
# Takes docs/motivodev.png: the return-reason screen opened by the real host, with
# the server's demo data, under a virtual X display, showing the first reason on
# the form tab.
#   BUILD_DIR (default build-release) is built first; OUT overrides the picture's path.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build-release}
OUT=${OUT:-docs/motivodev.png}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVR_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target qvr-host qvr-appserver pkg_Qvr73000 >/dev/null

WORK=$(mktemp -d)
cleanup() {
  [ -n "${HOST_PID:-}" ] && kill "$HOST_PID" 2>/dev/null || true
  [ -n "${SERVER_PID:-}" ] && kill "$SERVER_PID" 2>/dev/null || true
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

"$BUILD_DIR/bin/qvr-appserver" --listen 127.0.0.1:0 --db "$WORK/server.sqlite" --demo-data \
  >"$WORK/server.out" 2>"$WORK/server.log" &
SERVER_PID=$!
for _ in $(seq 1 100); do
  grep -q "escutando em" "$WORK/server.out" 2>/dev/null && break
  sleep 0.1
done
ADDRESS=$(grep -o '[^ ]*$' "$WORK/server.out" | head -n1)
[ -n "$ADDRESS" ] || { cat "$WORK/server.log" >&2; exit 1; }

# A few reasons beside the demo lots, written straight into the server's database.
python3 - "$WORK/server.sqlite" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.executemany(
    "INSERT INTO MOTIVODEV (CDMOTIVODEV, NMMOTIVODEV, IDSENHAAUTDEV, IDGERAOCORATE, IDGERAPEDOL,"
    " CDLOTEENVPEDPRI, CDLOTEENVPEDSEG, DSHORALIMPRI, DSHORALIMSEG) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
    [("0000000001", "Avaria na entrega", "S", "S", "N", "0000000001", " ", "0830", " "),
     ("0000000002", "Destinatário ausente", "N", "S", "S", "0000000002", "0000000003", "1400", "2000"),
     ("0000000003", "Endereço não localizado", "N", "N", "S", "0000000005", " ", "1000", " "),
     ("0000000004", "Recusa do cliente", "S", "N", "N", " ", " ", " ", " ")])
db.commit()
PY

# SCREENSHOT_DISPLAY names the display number to use; else the first free one from 99.
DISPLAY_NUM=${SCREENSHOT_DISPLAY:-99}
while [ -z "${SCREENSHOT_DISPLAY:-}" ] && { [ -e "/tmp/.X11-unix/X$DISPLAY_NUM" ] || [ -e "/tmp/.X$DISPLAY_NUM-lock" ]; }; do
  DISPLAY_NUM=$((DISPLAY_NUM + 1))
done
Xvfb ":$DISPLAY_NUM" -screen 0 1280x800x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 1 50); do
  [ -e "/tmp/.X11-unix/X$DISPLAY_NUM" ] && break
  sleep 0.1
done

DISPLAY=":$DISPLAY_NUM" QT_QPA_PLATFORM=xcb QVR_CACHE_PATH="$WORK/cache.sqlite" QVR_HOST_CONFIG="$WORK/host.ini" \
  "$BUILD_DIR/bin/qvr-host" --server "$ADDRESS" --open pkg_Qvr73000 >"$WORK/host.log" 2>&1 &
HOST_PID=$!
sleep "${SETTLE_SECONDS:-4}" # the window shows and the first load arrives
kill -0 "$HOST_PID" 2>/dev/null || { cat "$WORK/host.log" >&2; exit 1; }
# The form tab, where the labels are: the edit command (Ctrl+E) on the first reason.
DISPLAY=":$DISPLAY_NUM" xdotool key ctrl+e
sleep 1

mkdir -p "$(dirname "$OUT")"
python3 scripts/xgrab.py "$OUT" ":$DISPLAY_NUM"
echo "$OUT"
