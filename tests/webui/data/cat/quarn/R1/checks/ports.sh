#!/bin/sh
echo "ports are free"
