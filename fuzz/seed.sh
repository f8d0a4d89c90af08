#!/bin/sh
# Writes the seed inputs of one fuzz target, taken from the public vectors.
# The layouts match what each target reads: a length byte before a part that
# is followed by another.
set -eu
name=$1 vectors=$2 corpus=$3
# Prints one line per data row of a TSV file: the awk program run on the
# row's tab-separated fields (an empty field stays a field).
each_row() {
  tail -n +2 "$1" | awk -F '\t' "$2"
}
emit() {  # one seed file from standard input, named after its content
  # (emit runs in pipelines, whose subshells could not share a counter)
  seed=$(mktemp "$corpus/.seed-XXXXXX")
  cat > "$seed"
  mv "$seed" "$corpus/seed-$(sha1sum < "$seed" | cut -c1-16)"
}
emit_hex() {  # one seed file per line of hex text on standard input
  while read -r hex; do printf '%s' "$hex" | xxd -r -p | emit; done
}
case "$name" in
  fuzz_hex_key)
    for f in "$vectors"/rsa_*.tsv; do
      each_row "$f" '{ print $2 }' | sort -u | while read -r hex; do printf '%s' "$hex" | emit; done
    done ;;
  fuzz_setting_value)
    for v in "0" " 12 " "-7" "1.5" "9223372036854775807" "abc"; do printf '\000%s' "$v" | emit; done ;;
  fuzz_gunzip)
    # Small streams only: under the sanitizers a long input costs more than
    # it finds. Several members, trailing zeros and a 1000-fold expansion
    # are made from the small ones.
    gz="$vectors/gzip"
    for f in "$gz"/*.gz; do [ "$(wc -c < "$f")" -gt 4096 ] || emit < "$f"; done
    cat "$gz/empty.gz" "$gz/single.gz" "$gz/empty.gz" | emit
    { cat "$gz/single.gz"; printf '\000\000\000'; cat "$gz/fname_comment.gz"; } | emit
    head -c 200000 /dev/zero | gzip -9 -n | emit ;;
  fuzz_gzip_threads)
    # thread byte, shape byte, pattern: small inputs as they are, and inputs
    # stretched over one to six blocks, plain or noisy.
    for shape in 000 201 213 243 247 255 310 366 377; do
      printf "\\003\\$shape%s" "node finger swap storage" | emit
    done
    printf '\007\320' | emit ;;
  fuzz_load_key)
    { each_row "$vectors/rsa_pkcs1v15_sha512_siggen.tsv" '{ print $3; print $4 }'
      for f in "$vectors"/rsa_oaep_sha1_*.tsv; do each_row "$f" '{ print $2 }'; done
    } | sort -u | emit_hex ;;
  fuzz_verify_digest)
    each_row "$vectors/rsa_pkcs1v15_sha512_2048.tsv" \
      'length($3) < 512 { printf "%02x%s%s\n", length($3) / 2, $3, $4 }' | emit_hex ;;
  fuzz_verify_digest_old)
    # Digest texts of the right size (signatures of another scheme, so they
    # do not verify) and real legacy digests made with the openssl command.
    each_row "$vectors/rsa_pkcs1v15_sha512_2048.tsv" \
      'NR <= 20 { printf "%02x%s\t%s\n", length($3) / 2, $3, $4 }' |
      while IFS="$(printf '\t')" read -r message signature; do
        { printf '%s' "$message" | xxd -r -p; printf '0x%s' "$signature"; } | emit
      done
    key=$(mktemp)
    trap 'rm -f "$key"' EXIT
    each_row "$vectors/rsa_pkcs1v15_sha512_siggen.tsv" '$1 == 97 { print $3 }' | xxd -r -p > "$key"
    for message in "" "hello" "10.0.0.1_46000_ab12_end"; do
      digest=$(printf '%s' "$message" | sha256sum | cut -c1-64 | tr -d '\n' |
               openssl dgst -sha256 -keyform DER -sign "$key" | xxd -p | tr -d '\n')
      { printf '%02x' ${#message} | xxd -r -p; printf '%s0x%s' "$message" "$digest"; } | emit
    done ;;
  fuzz_prv_decrypt)
    each_row "$vectors/rsa_oaep_sha1_2048.tsv" '{ print $4 }' | emit_hex ;;
  fuzz_cipher_helper)
    for f in "$vectors"/aes_ctr_*.tsv; do
      each_row "$f" '{ printf "%02x%02x%s%s%s\n", length($2) / 2, length($3) / 2, $2, $3, $4 }' | emit_hex
    done ;;
  fuzz_exclude_list)
    # A length byte and a pattern, then an address.
    for pattern in 'nothing' '^10\.' '^10\.\d+' '^(192\.168|10)\.' '(\d+\.){3}\d+$' '[' ''; do
      for address in 10.0.0.1 192.168.1.20 203.0.113.5 "10.$(printf '%0200d' 7)"; do
        { printf "\\$(printf '%03o' "${#pattern}")"; printf '%s%s' "$pattern" "$address"; } | emit
      done
    done ;;
  fuzz_address_list)
    # Sized parts: the own ip, then ip and port of each node.
    part() { printf "\\$(printf '%03o' "${#1}")"; printf '%s' "$1"; }
    { part 203.0.113.5; part 10.0.0.1; part 1; part 10.0.0.2; part 46001; } | emit
    { part 127.0.0.1; part 127.0.0.1; part 46000; part 198.51.100.7; part 7; } | emit
    { part 203.0.113.5; part '10.0.0.1:1:K,10.0.0.3'; part 1; part 10.0.0.2; part 2; } | emit ;;
  fuzz_gunzip_limit)
    # Two bytes of limit (4096 and 65535), then a small stream.
    for f in "$vectors"/gzip/*.gz; do
      [ "$(wc -c < "$f")" -gt 4096 ] && continue
      { printf '\000\020'; cat "$f"; } | emit
      { printf '\377\377'; cat "$f"; } | emit
    done
    { printf '\000\020'; head -c 200000 /dev/zero | gzip -9 -n; } | emit ;;
  *)
    echo "seed.sh: no seeds for $name" >&2
    exit 1 ;;
esac
