#!/usr/bin/env bash
# Saves a PNG of each console window (main window, options dialog on each
# tab, connected clients, alert log) into docs/images/. The windows run
# offscreen with a few scripted clients connected; no display is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
cmake --build "$BUILD_DIR" --target console_screenshots
mkdir -p docs/images
QT_QPA_PLATFORM=offscreen "$BUILD_DIR/bin/console_screenshots" "$PWD/docs/images"

# The web page's steps (nickname, room picker, room), wide and phone-sized
# (headless Chromium; skipped when it is not installed).
cmake --build "$BUILD_DIR" --target gateway_tests tarvelon_live_server
TARVELON_SCREENSHOT_DIR="$PWD/docs/images" "$BUILD_DIR/bin/gateway_tests" \
  --gtest_filter='WebPage.BrowserUsersGoFromNicknameToRoomAndBackInAfterTheServerIsKilled'
ls docs/images
