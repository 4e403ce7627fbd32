#!/usr/bin/env bash
# Fails unless the shared library exports the API and nothing of its
# dependencies: every dynamic symbol it defines must be a JNI entry point or
# belong to one of the library's namespaces (functions, variables, typeinfo
# and vtables of the classes marked VRX_API), none a Boost or standard
# library instantiation, and JNI_OnLoad, JNI_OnUnload and every native method
# that jni/DMSStreamingNativeAPI.h declares must be there.
# Usage: check-exports.sh LIBRARY   (NM=<cross nm> for another target)
set -euo pipefail
lib=$1
nm=${NM:-nm}
here=$(cd "$(dirname "$0")" && pwd)
header=$here/../../jni/DMSStreamingNativeAPI.h
[ -f "$lib" ] || { echo "no library $lib" >&2; exit 1; }

mangled=$("$nm" -D --defined-only "$lib" | awk 'NF >= 3 { print $3 }' | sort -u)
demangled=$("$nm" -DC --defined-only "$lib" | awk 'NF >= 3 { $1 = ""; $2 = ""; print substr($0, 3) }')
failed=0

# Boost (with Asio's customisation points, asio_*_fn, and its C functions)
# and std (with libstdc++'s __gnu_cxx), by their mangled prefixes (a
# demangled function template starts with its return type) and by their
# demangled names.
dependency='^_Z(N|NK|T[ISVT]N?|GVZ?N?K?|ZN?K?|THN?|TWN?)?(St|Sa|Sb|Ss|9__gnu_cxx|5boost|[0-9]+asio_)'
if bad=$(grep -E "$dependency" <<<"$mangled"); then
  echo "exported Boost or std symbols:" >&2
  c++filt <<<"$bad" | head -n 40 >&2 || true
  failed=1
fi
if bad=$(grep -E '^((typeinfo|typeinfo name|vtable|VTT|guard variable) for )?(boost|std|__gnu_cxx)::|^boost_' <<<"$demangled"); then
  echo "exported Boost or std symbols (demangled):" >&2
  head -n 40 <<<"$bad" >&2
  failed=1
fi

# Everything else must be ours (AddressSanitizer adds an ODR indicator per
# exported variable, coverage instrumentation its section bounds).
ours='^((typeinfo|typeinfo name|vtable|VTT|guard variable) for )?(vrx_upnp|vrx_utils|mediasharedevice|Tessaryn)::'
if bad=$(grep -Ev "$ours" <<<"$demangled" | grep -Ev '^(JNI_OnLoad|JNI_OnUnload|Java_[A-Za-z0-9_]+)$' \
  | grep -Ev '^(__odr_asan\.|__(start|stop)___sancov_)'); then
  echo "exported symbols outside the library's namespaces:" >&2
  head -n 40 <<<"$bad" >&2
  failed=1
fi

required="JNI_OnLoad JNI_OnUnload $(grep -oE 'Java_com_zel_android_tessaryn_dms_DMSStreamingNativeAPI_[A-Za-z0-9_]+' "$header" | sort -u)"
count=0
for sym in $required; do
  count=$((count + 1))
  if ! grep -qx "$sym" <<<"$mangled"; then
    echo "missing entry point $sym" >&2
    failed=1
  fi
done
if [ "$count" -lt 13 ]; then
  echo "expected JNI_OnLoad, JNI_OnUnload and 11 native methods, found $count in $header" >&2
  failed=1
fi

if [ "$failed" = 0 ]; then
  echo "exports ok: $lib ($(wc -l <<<"$mangled") symbols, $count JNI entry points)"
fi
exit "$failed"
