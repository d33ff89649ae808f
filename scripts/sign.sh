#!/usr/bin/env bash
# Signs release files with the publisher's code-signing certificate, then
# verifies every signature it made.
#
#   read -rs OSTREL_SIGN_PASSWORD && export OSTREL_SIGN_PASSWORD
#   OSTREL_SIGN_PFX=publisher.pfx bash scripts/sign.sh FILE...
#
# (read -rs keeps the password out of the terminal and the shell's history.)
#
# Each .exe and .ps1 gets an Authenticode signature in place (osslsigncode,
# SHA-256, with the certificate chain the PFX holds), so SmartScreen and the
# AllSigned policy know the publisher; any other file gets a detached CMS
# signature beside it, FILE.p7s (DER, SHA-256), such as SHA256SUMS.p7s.
#
# Environment:
#   OSTREL_SIGN_PFX            the certificate and its private key (PKCS#12)
#   OSTREL_SIGN_PASSWORD       the PFX's password; taken out of the
#                              environment at once and handed to
#                              osslsigncode and openssl alone, through a pipe,
#                              never the environment or a command line
#   OSTREL_SIGN_TIMESTAMP_URL  optional RFC 3161 time-stamp server, so the
#                              signatures stay valid after the certificate
#                              expires
#   OSTREL_SIGN_CAFILE         optional roots to verify against (PEM); default
#                              the system's trusted roots
#
# A detached signature is verified as a user is told to verify it (README,
# "Verify a download"): with the signer's own certificate as the only one
# accepted (-nointern), so a signature by any other certificate, even one
# under the same root, is refused. A file that already carries an
# Authenticode signature is refused rather than signed twice. Any failure
# stops the script with a non-zero status.
set -euo pipefail

fail() { echo "sign.sh: $*" >&2; exit 1; }

(($#)) || fail "usage: OSTREL_SIGN_PFX=FILE bash scripts/sign.sh FILE... (the password in OSTREL_SIGN_PASSWORD)"
[ -n "${OSTREL_SIGN_PFX:-}" ] || fail "OSTREL_SIGN_PFX names no certificate"
[ -f "$OSTREL_SIGN_PFX" ] || fail "no certificate file at $OSTREL_SIGN_PFX"
# Only this shell holds the password: no process it starts inherits it.
password=${OSTREL_SIGN_PASSWORD:-}
unset OSTREL_SIGN_PASSWORD
cafile=${OSTREL_SIGN_CAFILE:-/etc/ssl/certs/ca-certificates.crt}
for tool in osslsigncode openssl; do
  command -v "$tool" >/dev/null || fail "$tool is missing (bash scripts/setup.sh installs it)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The password as the tools read it: from a file, here a pipe.
password() { printf '%s' "$password"; }
timestamp=()
[ -z "${OSTREL_SIGN_TIMESTAMP_URL:-}" ] || timestamp=(-ts "$OSTREL_SIGN_TIMESTAMP_URL")

authenticode() {
  local file=$1 signed=$work/signed
  if osslsigncode extract-signature -in "$file" -out "$work/old.p7" >/dev/null 2>&1; then
    fail "$file is signed already"
  fi
  rm -f "$signed"
  osslsigncode sign -pkcs12 "$OSTREL_SIGN_PFX" -readpass <(password) -h sha256 \
    -n "Ostrel native host" "${timestamp[@]}" -in "$file" -out "$signed" >/dev/null ||
    fail "cannot sign $file"
  cat "$signed" >"$file"  # in place, keeping the file's mode
  osslsigncode verify -CAfile "$cafile" -in "$file" >"$work/verify.txt" 2>&1 ||
    fail "the signature of $file does not verify: $(tail -n 3 "$work/verify.txt")"
}

detached() {
  local file=$1
  if [ ! -f "$work/signer.pem" ]; then
    openssl pkcs12 -in "$OSTREL_SIGN_PFX" -passin file:<(password) -nokeys -clcerts \
      -out "$work/signer.pem" 2>/dev/null || fail "cannot read the certificate from $OSTREL_SIGN_PFX"
    openssl pkcs12 -in "$OSTREL_SIGN_PFX" -passin file:<(password) -nokeys -cacerts \
      -out "$work/chain.pem" 2>/dev/null || fail "cannot read the chain from $OSTREL_SIGN_PFX"
    # The one purpose the check below cannot ask OpenSSL 3.0 for.
    openssl x509 -in "$work/signer.pem" -noout -ext extendedKeyUsage 2>/dev/null | grep -q 'Code Signing' ||
      fail "the certificate in $OSTREL_SIGN_PFX is not for code signing"
  fi
  local chain=()
  ! grep -q 'BEGIN CERTIFICATE' "$work/chain.pem" || chain=(-certfile "$work/chain.pem")
  openssl cms -sign -binary -md sha256 -in "$file" -signer "$work/signer.pem" \
    -inkey "$OSTREL_SIGN_PFX" -keyform P12 -passin file:<(password) "${chain[@]}" \
    -outform DER -out "$file.p7s" 2>"$work/cms.txt" || fail "cannot sign $file: $(cat "$work/cms.txt")"
  # OpenSSL 3.0 knows no code-signing purpose, and a code-signing certificate
  # is no e-mail one: the chain is checked for any purpose, the signer by
  # being the one certificate accepted.
  openssl cms -verify -binary -inform DER -in "$file.p7s" -content "$file" -CAfile "$cafile" \
    -purpose any -certfile "$work/signer.pem" -nointern -out /dev/null 2>"$work/cms.txt" ||
    fail "the signature of $file does not verify: $(cat "$work/cms.txt")"
}

for file in "$@"; do
  [ -f "$file" ] || fail "no file $file"
  case "$file" in
    *.exe | *.ps1) authenticode "$file" ;;
    *) detached "$file" ;;
  esac
  echo "signed and verified: $file"
done
