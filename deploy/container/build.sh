#!/usr/bin/env bash
# build.sh BUILD_DIR [TAG]: builds the image TAG (localhost/yamldns:latest) with buildah from a
# context holding what `cmake --install` puts in sbin (stripped), every shared library those
# executables load and the dynamic loader, a passwd and group naming the user 10053, and the
# default configuration.
set -euo pipefail
build=$1
tag=${2:-localhost/yamldns:latest}
here=$(cd "$(dirname "$0")" && pwd)
context=$(mktemp -d)
trap 'rm -rf "$context"' EXIT
root=$context/rootfs
stage=$context/install

mkdir -p "$root/etc/yamldns" "$root/usr/sbin" "$root/tmp"
chmod 1777 "$root/tmp"
DESTDIR=$stage cmake --install "$build" --prefix /usr --strip >/dev/null
cp -a "$stage/usr/sbin/." "$root/usr/sbin/"

# The loader and the libraries at the paths the loader looks them up by (symlinks resolved).
for exe in "$root"/usr/sbin/*; do
  ldd "$exe" | awk '/=> \// {print $3} /^[ \t]*\/.*ld-linux/ {print $1}'
done | sort -u | while read -r lib; do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done

printf 'root:x:0:0::/:/sbin/nologin\nyamldns:x:10053:10053::/etc/yamldns:/sbin/nologin\n' \
  >"$root/etc/passwd"
printf 'root:x:0:\nyamldns:x:10053:\n' >"$root/etc/group"
cp "$here/../../packaging/dns.yml" "$root/etc/yamldns/dns.yml"
# No time stamps from the build machine inside the layer.
find "$root" -exec touch -h -d @0 {} +
buildah build --quiet --layers=false --timestamp 0 -f "$here/Containerfile" -t "$tag" "$context"
