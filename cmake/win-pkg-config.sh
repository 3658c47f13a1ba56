#!/bin/sh
# pkg-config for the Windows build: the target's static libraries only.
exec pkg-config --static "$@"
