#!/usr/bin/env bash
# Builds (when needed) and writes the Debian packages into build/package/:
# vantrel (the programs, desktop entry, icons, man pages, completion) and
# vantrel-dbgsym (their debug information). The last line printed is the
# path of the vantrel package:   sudo apt install ./build/package/vantrel_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${VANTREL_PACKAGE_NO_BUILD:-}" != 1 ]; then
  bash scripts/build.sh >&2
fi
cd "${VANTREL_BUILD_DIR:-build}"
rm -f package/vantrel_*.deb package/vantrel-dbgsym_*.deb
# CPack writes the files as root's in the package, whoever builds it.
cpack -G DEB --config CPackConfig.cmake >&2
shopt -s nullglob
debs=(package/vantrel_*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  echo "package-deb.sh: no package was written" >&2
  exit 1
fi
# The debug package says what it is as Debian's own do: the build-ids it
# carries and that it was made alongside its package (CPack writes neither).
for f in package/vantrel-dbgsym_*.deb; do
  raw=$(mktemp -d)
  dpkg-deb -R "$f" "$raw"
  ids=$(cd "$raw/usr/lib/debug/.build-id" && find . -name '*.debug' | sed 's|^\./\(..\)/\(.*\)\.debug$|\1\2|' | sort | tr '\n' ' ')
  sed -i '/^Build-Ids:/d; /^Auto-Built-Package:/d; /^$/d' "$raw/DEBIAN/control"
  printf 'Auto-Built-Package: debug-symbols\nBuild-Ids: %s\n' "${ids% }" >>"$raw/DEBIAN/control"
  dpkg-deb --root-owner-group -Zxz -b "$raw" "$f" >/dev/null
  rm -rf "$raw"
  echo "$PWD/$f"
done
echo "$PWD/${debs[0]}"
