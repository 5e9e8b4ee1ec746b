#!/usr/bin/env bash
# Builds the .deb as make package does, into a folder of its own, and has Debian's checker judge
# it: any error or warning fails. Usage: lintian_test.sh <build-dir> [lintian [cpack]]
set -euo pipefail
build=$(realpath "$1")
lintian=${2:-lintian}
cpack=${3:-cpack}
out=$build/lintian-package
umask 022 # as make package: CPack makes the package's folders under it
rm -rf "$out"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
package=$(ls "$out"/*.deb)

# The files Debian's rules ask for, beside what lintian checks on them.
contents=$(dpkg-deb --contents "$package")
for path in ./usr/bin/velkaro ./usr/share/man/man1/velkaro.1.gz ./usr/share/doc/velkaro/copyright \
            ./usr/share/doc/velkaro/changelog.gz; do
  grep -q " $path\$" <<<"$contents" || { echo "lintian_test: $path missing from the package" >&2; exit 1; }
done

echo "lintian $("$lintian" --version | sed 's/^Lintian v//') on $(basename "$package"):"
# Informational tags are shown too; only errors and warnings fail.
status=0
report=$("$lintian" --display-info --fail-on error,warning --tag-display-limit 0 "$package" 2>&1) || status=$?
grep -v '^running with root privileges is not recommended!$' <<<"$report" || true
echo "lintian exit status: $status"
exit "$status"
