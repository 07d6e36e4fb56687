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
for f in package/vantrel-dbgsym_*.deb; do
  echo "$PWD/$f"
done
echo "$PWD/${debs[0]}"
