#!/bin/sh
echo "12% free on /"
echo "less than 1 GB <left> & falling" >&2
exit 1
