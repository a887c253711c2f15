#!/usr/bin/env bash
# The release's signing step for software updates (Ed25519, with OpenSSL):
#
#   sign-update.sh new-key <private.pem>
#       makes a new signing key (readable by its owner only) and prints its public half
#   sign-update.sh public-key <private.pem>
#       prints the public half: 44 characters of Base64, the value of the CMake cache
#       variable LUMARO_UPDATE_PUBLIC_KEY (the updater and its root helper check with it)
#   sign-update.sh sign <private.pem> <package.deb>
#       prints the signature of the whole file in Base64 and its length in bytes, the
#       sparkle:edSignature and length attributes of the update feed's enclosure
#
# The release key stays off the build machines; CI signs its test packages with a key it
# makes for the one run (scripts/package-test.sh).
set -euo pipefail

usage() {
  sed -n '3,11p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# The raw 32-byte public key is the end of its DER (SubjectPublicKeyInfo) form.
public_key() { openssl pkey -in "$1" -pubout -outform DER | tail -c 32 | base64 -w0; echo; }

case "${1:-}" in
  new-key)
    [[ $# -eq 2 ]] || usage
    [[ ! -e $2 ]] || { echo "sign-update.sh: $2 exists; not overwritten" >&2; exit 1; }
    (umask 077 && openssl genpkey -algorithm ed25519 -out "$2")
    public_key "$2"
    ;;
  public-key)
    [[ $# -eq 2 ]] || usage
    public_key "$2"
    ;;
  sign)
    [[ $# -eq 3 && -f $3 ]] || usage
    # Ed25519 signs the message itself (no digest first): -rawin.
    signature=$(openssl pkeyutl -sign -rawin -inkey "$2" -in "$3" | base64 -w0)
    echo "$signature $(stat -c %s "$3")"
    ;;
  *)
    usage
    ;;
esac
