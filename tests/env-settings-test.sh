#!/usr/bin/env bash
# tools/env.sh lets the project's own settings in (every VANTELLE_* variable, a blank in a
# value kept), sets VANTELLE_IN_ENV itself, and keeps everything else of the caller out.
# Run inside the environment: this root file system is given to tools/env.sh as its own
# cached one (a cache folder whose entry is a mount of this root), from a mount of it that a
# chroot can enter. The entry is a mount of its own, not a link to /: tools/env.sh puts a
# /tmp of its own into the root it enters, which must not hide a checkout under /tmp.
#   env-settings-test.sh SCRATCH
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scratch=$1
packages=$(cat /.vantelle-packages) || { echo "env-settings: not inside the environment"; exit 1; }
# Never rm -r: the root's mount lives only in the namespace below, but should it be seen
# here, a recursive removal would go through it into this root file system.
remove_scratch() {
  local entry=$scratch/cache/trixie-$packages
  if [ -L "$entry" ]; then rm -f "$entry"; else rmdir "$entry" 2>/dev/null || true; fi
  rmdir "$scratch/cache" "$scratch/root" "$scratch" 2>/dev/null || true
  [ ! -e "$scratch" ] || { echo "env-settings: $scratch is not empty; remove it by hand"; exit 1; }
}
remove_scratch
mkdir -p "$scratch/root" "$scratch/cache/trixie-$packages"
# The chroot's root is no mount point, which tools/env.sh's private mount namespace needs.
got=$(unshare -m --propagation unchanged bash -c '
  mount --rbind / "$1/cache/trixie-$3"
  mount --rbind / "$1/root"
  exec chroot "$1/root" /usr/bin/env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin HOME=/root \
    VANTELLE_ENV_CACHE="$1/cache" VANTELLE_FUZZ_SECONDS=8 VANTELLE_RUN_SECONDS="3 s" \
    VANTELLE_JOBS=3 VANTELLE_IN_ENV=caller VANTELLE_SETTING_OF_LATER="a=b" OTHER_SETTING=1 \
    bash -c "cd \"\$0\" && tools/env.sh env" "$2"' _ "$scratch" "$top" "$packages")
status=0
for line in VANTELLE_FUZZ_SECONDS=8 "VANTELLE_RUN_SECONDS=3 s" VANTELLE_JOBS=3 VANTELLE_IN_ENV=1 \
    VANTELLE_SETTING_OF_LATER=a=b "VANTELLE_ENV_CACHE=$scratch/cache"; do
  grep -qxF -- "$line" <<<"$got" || { echo "env-settings: \"$line\" did not arrive"; status=1; }
done
if grep -q '^OTHER_SETTING=' <<<"$got"; then echo "env-settings: OTHER_SETTING arrived"; status=1; fi
[ $status = 0 ] || printf 'what arrived:\n%s\n' "$got"
remove_scratch
exit $status
