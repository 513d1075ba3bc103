#!/usr/bin/env bash
# stage.sh BUILD_DIR CONTEXT: fills CONTEXT/rootfs with what `cmake --install` puts in sbin
# (stripped), every shared library those executables load and the dynamic loader, a passwd and
# group naming the user 10053, and the default configuration; copies the Containerfile beside it.
set -euo pipefail
build=$1
context=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$context/rootfs

rm -rf "$root"
mkdir -p "$root/etc/yamldns" "$root/usr/sbin" "$root/tmp"
chmod 1777 "$root/tmp"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /usr --strip >/dev/null
cp -a "$stage/usr/sbin/." "$root/usr/sbin/"

# The loader and the libraries at the paths the loader looks them up by (symlinks resolved).
for exe in "$root"/usr/sbin/*; do
  ldd "$exe" | awk '/=> \// {print $3} /^\s*\/.*ld-linux/ {print $1}'
done | sort -u | while read -r lib; do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done

printf 'root:x:0:0::/:/sbin/nologin\nyamldns:x:10053:10053::/etc/yamldns:/sbin/nologin\n' \
  >"$root/etc/passwd"
printf 'root:x:0:\nyamldns:x:10053:\n' >"$root/etc/group"
cp "$here/../../packaging/dns.yml" "$root/etc/yamldns/dns.yml"
cp "$here/Containerfile" "$context/Containerfile"
