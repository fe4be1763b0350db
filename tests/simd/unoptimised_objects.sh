#!/bin/sh
# The vector kernels compiled without optimisation must leave no reference
# to an intrinsic: the intrinsics are inline functions no library defines,
# so a file that names one without calling it (passes its address on)
# links only where the optimiser happened to inline through the pointer:
# a Debug build of any program that uses the file fails to link.
#
#   unoptimised_objects.sh object...
if [ "$#" -eq 0 ]; then
  echo "no object given" >&2
  exit 1
fi
status=0
for object in "$@"; do
  missing=$(nm -C --undefined-only "$object" | awk '$2 ~ /^_mm/ { $1 = ""; print }')
  if [ -n "$missing" ]; then
    echo "$object refers to intrinsics as functions:" >&2
    echo "$missing" >&2
    status=1
  fi
done
exit $status
