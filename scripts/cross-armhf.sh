#!/usr/bin/env bash
# The ARMv7 (armeabi-v7a) cross build: scripts/cross-arm.sh armhf.
#   scripts/cross-armhf.sh            configure and build
#   scripts/cross-armhf.sh --test     and run the unit tests under qemu-arm
exec bash "$(dirname "$0")/cross-arm.sh" armhf "$@"
