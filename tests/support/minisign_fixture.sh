#!/usr/bin/env bash
# minisign_fixture.sh FOLDER: the keys, data files and signatures of the
# minisign tests, made by the real minisign tool, for the Windows build's
# test run (its tests run under wine and cannot run the tool themselves).
# The same set as the tests' own set-up makes on Linux: two password-less key
# pairs, a data file larger than one hashing slice and an empty one, each
# signed prehashed and legacy by key a and prehashed by key b.
set -euo pipefail
folder=$1
rm -rf "$folder"
mkdir -p "$folder"
cd "$folder"
for key in a b; do
  minisign -G -W -p "$key.pub" -s "$key.key" >/dev/null
done
head -c $((2 * 1024 * 1024 + 12345)) /dev/urandom > data
: > empty
trusted="corvelle test build 1.2.3"
untrusted="signature from the test key"
for file in data empty; do
  minisign -S -s a.key -m "$file" -x "$file.ED.minisig" -t "$trusted" -c "$untrusted" >/dev/null
  minisign -S -s a.key -m "$file" -x "$file.Ed.minisig" -t "$trusted" -c "$untrusted" -l >/dev/null
  minisign -S -s b.key -m "$file" -x "$file.other.minisig" -t "$trusted" -c "$untrusted" >/dev/null
done
rm -f a.key b.key  # the secret keys are not needed past this point
: > complete
