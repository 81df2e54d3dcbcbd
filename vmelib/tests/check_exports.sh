#!/bin/sh
# The shared library exports the VELKVME_* interface and nothing else.
set -eu
lib="$1"
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}')
[ -n "$symbols" ] || { echo "no exported symbols in $lib"; exit 1; }
others=$(printf '%s\n' "$symbols" | grep -v -e '^VELKVME_' -e '^_VELKVME_OpticalLinkSlaveReset$' || true)
if [ -n "$others" ]; then
  echo "unexpected exports:"; printf '%s\n' "$others"; exit 1
fi
printf '%s\n' "$symbols" | grep -q '^VELKVME_Init2$'
