# shellcheck shell=bash
# Sourced by the scripts that measure the formatter on real trees: the trees come from Debian's
# packages, fetched with `apt-get download` on first use and unpacked once into a cache folder.
#
# fetch_tree CACHE NAME unpacks tree NAME into CACHE/NAME, unless it is there:
#   linux        linux-source-6.1: kernel/ lib/ mm/ fs/ext4/ crypto/ as one tree
#   openvswitch  openvswitch-source: lib/ and include/
#   bluez        bluez-source: whole
#   newlib-libm  newlib-source: newlib/libm/math/ and newlib/libm/common/ (math's fdlibm.h)
#   mcs51        sdcc-libraries: the headers of /usr/share/sdcc/include/mcs51/
# pass_one_tree CACHE NAME BIN makes CACHE/NAME.pass1, the tree as pass 1 leaves it, once,
# with BIN's own tarvelin (--tidy with a formatter that does nothing).

fetch_tree() {
  local name="$1/$2" deb="$1/.deb" package file
  [ -d "$name" ] && return
  case "$2" in
    linux) package=linux-source-6.1 ;;
    openvswitch) package=openvswitch-source ;;
    bluez) package=bluez-source ;;
    newlib-libm) package=newlib-source ;;
    mcs51) package=sdcc-libraries ;;
    *) echo "no such tree: $2" >&2; return 2 ;;
  esac
  mkdir -p "$deb"
  rm -rf "$name.part"
  mkdir "$name.part"
  (cd "$deb" && ls "${package}"_*.deb >/dev/null 2>&1 || apt-get download -q "$package")
  file=$(ls "$deb/${package}"_*.deb | head -n 1)
  case "$2" in
    linux)
      dpkg-deb --fsys-tarfile "$file" |
        tar -xO --wildcards '*/linux-source-6.1.tar.xz' |
        tar -xJ -C "$name.part" --strip-components=1 \
          linux-source-6.1/kernel linux-source-6.1/lib linux-source-6.1/mm \
          linux-source-6.1/fs/ext4 linux-source-6.1/crypto ;;
    openvswitch)
      dpkg-deb --fsys-tarfile "$file" |
        tar -xO --wildcards '*/openvswitch.tar.gz' |
        tar -xz -C "$name.part" --wildcards --strip-components=1 '*/lib' '*/include' ;;
    bluez)
      dpkg-deb --fsys-tarfile "$file" |
        tar -xO --wildcards '*/bluez.tar.bz2' |
        tar -xj -C "$name.part" --strip-components=1 ;;
    newlib-libm)
      dpkg-deb --fsys-tarfile "$file" |
        tar -xO --wildcards '*/newlib-*.tar.xz' |
        tar -xJ -C "$name.part" --wildcards --strip-components=3 \
          '*/newlib/libm/math' '*/newlib/libm/common' ;;
    mcs51)
      dpkg-deb --fsys-tarfile "$file" |
        tar -x -C "$name.part" --wildcards --strip-components=6 './usr/share/sdcc/include/mcs51/*' ;;
  esac
  mv "$name.part" "$name"
}

pass_one_tree() {
  local out="$1/$2.pass1" noop="$1/.noop"
  [ -d "$out" ] && return
  mkdir -p "$noop"
  cp "$3/tarvelin" "$noop/"
  printf '#!/bin/sh\nexit 0\n' >"$noop/code.exe"
  chmod 755 "$noop/code.exe"
  rm -rf "$out.part"
  cp -a "$1/$2" "$out.part"
  "$noop/tarvelin" --tidy -r "$out.part" >/dev/null 2>&1 || true
  mv "$out.part" "$out"
}
