#!/bin/sh
# libvandrell.so exports the nine functions and nothing else, and the fake libusb
# defines exactly the libusb functions the library calls.
set -eu
lib=$1
fake=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

nm -D --defined-only "$lib" | awk '$2 ~ /^[TWDBRVi]$/ {print $3}' | sort > "$tmp/exports"
printf '%s\n' vorn_close vorn_firmware_upgrade vorn_open vorn_receive_frame_ch1 \
    vorn_receive_frame_ch2 vorn_start_channel vorn_stop_channel vorn_transmit_frame_ch1 \
    vorn_transmit_frame_ch2 > "$tmp/nine"
if ! diff "$tmp/nine" "$tmp/exports"; then
    echo "FAIL: libvandrell.so exports differ from the nine (< missing, > extra)"
    exit 1
fi

nm -D --undefined-only "$lib" | awk '{print $2}' | grep '^libusb_' | sort > "$tmp/needed"
nm -D --defined-only "$fake" | awk '{print $3}' | grep '^libusb_' | sort > "$tmp/faked"
if ! diff "$tmp/needed" "$tmp/faked"; then
    echo "FAIL: the fake's libusb functions differ from those vandrell calls (< needed, > extra)"
    exit 1
fi
echo "OK: nine exports; the fake provides the $(wc -l < "$tmp/needed") libusb functions vandrell calls"
