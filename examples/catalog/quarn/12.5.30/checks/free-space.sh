#!/bin/sh
# Passes when the file system that will hold the panel has at least 1 GiB free.
free=$(df -Pk /usr | awk 'NR == 2 { print $4 }')
if [ "${free:-0}" -ge 1048576 ]; then
    exit 0
fi
echo "Less than 1 GiB is free on the file system of /usr." >&2
exit 1
