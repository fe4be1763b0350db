#!/bin/sh
# The files of src/simd built with a wider instruction set than the rest
# (-mssse3, -maes, -mavx2) must define no weak or unique symbol: such a
# symbol is an inline function or template that other files emit too, and
# the linker keeps one copy for every caller, which could be this file's,
# with instructions a processor without the set cannot run. Debug-info
# references (DW.ref.*) are data, not code.
#
#   isolated_set_objects.sh object...   (only the wider-set objects are looked at)
status=0
looked=0
for object in "$@"; do
  case "$object" in
    *_ssse3.cpp.o | *_aesni.cpp.o | *_avx2.cpp.o) ;;
    *) continue ;;
  esac
  looked=$((looked + 1))
  shared=$(nm --defined-only "$object" | awk '$2 ~ /^[WVuvw]$/ && $3 !~ /^DW\.ref\./ { print $3 }')
  if [ -n "$shared" ]; then
    echo "$object defines symbols other files may share:" >&2
    echo "$shared" | c++filt >&2
    status=1
  fi
done
# Objects given but none looked at: the names changed, and this check
# would pass without checking anything.
if [ "$looked" -eq 0 ]; then
  echo "no wider-set object among the $# given" >&2
  exit 1
fi
exit $status
