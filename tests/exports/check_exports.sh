#!/bin/sh
# Fails unless the shared library exports exactly the named symbols.
# Usage: check_exports.sh NM LIBRARY SYMBOL...
set -eu
nm=$1
library=$2
shift 2
expected=$(printf '%s\n' "$@" | sort)
actual=$("$nm" -D --defined-only "$library" | awk '{ print $NF }' | sort)
if [ "$actual" != "$expected" ]; then
    echo "exported by $library:"
    echo "$actual"
    echo "expected:"
    echo "$expected"
    exit 1
fi
