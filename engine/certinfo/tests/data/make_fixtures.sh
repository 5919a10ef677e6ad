#!/usr/bin/env bash
# Makes the certificate fixtures of the certinfo tests with the openssl command line: a CA, users with
# every extension the reports show, PKCS#10 requests, CMC messages with and without a request and
# PKCS#7 signatures with and without the signer's certificate. The files are committed, so that both
# builds read the same bytes and compare against the same golden reports; run it again only to change
# the fixtures (then refresh the golden reports: see golden/README.md).
#
# Usage: make_fixtures.sh [output folder]   (default: the folder of this script)
set -euo pipefail
out="$(cd "${1:-$(dirname "$0")}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

cat > ca.cnf <<'EOF'
oid_section = oids
[oids]
[ca]
default_ca = ca_sect
[ca_sect]
dir = .
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
string_mask = utf8only
[any]
countryName = optional
stateOrProvinceName = optional
localityName = optional
organizationName = optional
organizationalUnitName = optional
title = optional
commonName = supplied
emailAddress = optional
street = optional
OGRN = optional
SNILS = optional
INN = optional
domainComponent = optional
[req]
distinguished_name = dn
string_mask = utf8only
utf8 = yes
[dn]
[ca_ext]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[user_ext]
basicConstraints = CA:false
keyUsage = critical,digitalSignature,nonRepudiation,keyEncipherment
extendedKeyUsage = clientAuth,emailProtection,1.2.643.2.2.34.6
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always,issuer:always
subjectAltName = @san
issuerAltName = email:ca@bank.example,URI:http://bank.example/ca
crlDistributionPoints = dp_full, dp_issuer_only
certificatePolicies = 1.2.643.100.113.1,1.2.643.100.113.2
# private key usage period: notBefore 2024-01-15, notAfter 2025-01-15
2.5.29.16 = DER:3022800F32303234303131353030303030305A810F32303235303131353030303030305A
# key attributes: key id 01020304, intended usage digitalSignature, period 2024-01-15 .. 2026-01-15
2.5.29.2 = DER:302E04040102030403020780302280 0F32303234303131353030303030305A810F32303236303131353030303030305A
# previous key identifiers
1.3.6.1.4.1.3670.4.15 = DER:300680040A0B0C0D
1.3.6.1.4.1.10244.4.6 = DER:300B8004112233448203 01E240
[san]
email.1 = ivanov@bank.example
DNS.1 = host.bank.example
URI.1 = http://bank.example/ivanov
IP.1 = 192.168.10.20
IP.2 = 2001:db8::1
RID.1 = 1.2.3.4.5
otherName.1 = 2.5.4.12;PRINTABLESTRING:RG-0042
otherName.2 = 1.3.6.1.4.1.3670.4.11;BMPSTRING:044525000
otherName.3 = 1.3.6.1.4.1.3670.4.10;UTF8:40702810
otherName.4 = 2.5.4.20;FORMAT:UTF8,BMPSTRING:+7 495 Тест
otherName.5 = 1.2.3.4.6;PRINTABLESTRING:unknown
dirName.1 = san_dir
[san_dir]
CN = Directory Entry
[dp_full]
fullname = URI:http://crl.bank.example/ca.crl,DNS:crl.bank.example,IP:10.0.0.1,email:crl@bank.example,dirName:dp_dir
[dp_dir]
O = Test Bank
CN = CRL Issuer
[dp_issuer_only]
CRLissuer = dirName:dp_dir
reasons = keyCompromise
EOF
# The DER lines above are split for reading; join them.
sed -i -e 's/\(DER:[0-9A-F]*\) \([0-9A-F]*\)/\1\2/' ca.cnf
touch index.txt
echo 0102 > serial

subj_ca="/C=RU/O=Test Bank/CN=Тестовый УЦ"
subj_user="/C=RU/ST=Москва/L=Москва/O=Test Bank/OU=Отдел/OU=Department Two/title=Главный бухгалтер/CN=Иванов Иван/emailAddress=ivanov@bank.example/street=ул. Тверская, 1/OGRN=1027700132195/SNILS=12345678901/INN=007707083893/DC=bank"

openssl req -config ca.cnf -new -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj "$subj_ca" -utf8 \
  -extensions ca_ext -days 36500 -set_serial 1 -sha256 -out ca.pem 2>/dev/null
openssl genrsa -out user.key 2048 2>/dev/null
openssl req -config ca.cnf -new -key user.key -subj "$subj_user" -utf8 -out user.csr

sign() {  # name start end extensions
  local exts=()
  [ -n "$4" ] && exts=(-extensions "$4")
  openssl ca -config ca.cnf -batch -notext -cert ca.pem -keyfile ca.key -preserveDN -in user.csr -startdate "$2" \
    -enddate "$3" "${exts[@]}" -out "$1.pem" 2>/dev/null
  openssl x509 -in "$1.pem" -outform DER -out "$out/$1.der"
}
# Every extension; NotAfter past 2080 (four-digit year in the report).
sign user 240115093000Z 20850630120000Z user_ext
# NotBefore in 2099 (two-digit year), NotAfter in 2100 (four digits).
sign late2099 20991231235959Z 21000101000000Z user_ext
# NotBefore in 2100; a version 1 certificate without extensions.
sign v1_2100 21000301000000Z 21050101000000Z ""
# The last UTCTime year and NotAfter in 2079 (two-digit year).
sign utc2049 491231235959Z 20791231235959Z ""
openssl x509 -in ca.pem -outform DER -out "$out/ca.der"
cp user.pem "$out/user.pem"

# Requests: PKCS#10 with an extension request.
cat > req.cnf <<'EOF'
[req]
distinguished_name = dn
string_mask = utf8only
utf8 = yes
req_extensions = req_ext
[dn]
[req_ext]
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = clientAuth,1.3.6.1.4.1.99999.1
subjectAltName = email:ivanov@bank.example,DNS:host.bank.example,otherName:2.5.4.12;PRINTABLESTRING:RG-0042
subjectKeyIdentifier = hash
2.5.29.2 = DER:302E04040102030403020780302280 0F32303234303131353030303030305A810F32303236303131353030303030305A
EOF
sed -i -e 's/\(DER:[0-9A-F]*\) \([0-9A-F]*\)/\1\2/' req.cnf
openssl req -config req.cnf -new -key user.key -subj "$subj_user" -utf8 -outform DER -out "$out/req.der"
openssl req -inform DER -in "$out/req.der" -out "$out/req.pem"

# CMC: PKIData { controls, reqSequence { [0] { bodyPartID 1, request } }, cms, other }, signed.
python3 - "$out/req.der" pkidata.der pkidata_empty.der <<'EOF'
import sys
def tlv(tag, body):
    n = len(body)
    if n < 0x80: head = bytes([n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8, 'big'); head = bytes([0x80 | len(b)]) + b
    return bytes([tag]) + head + body
req = open(sys.argv[1], 'rb').read()
empty = tlv(0x30, b'')
tagged = tlv(0xA0, tlv(0x02, b'\x01') + req)
open(sys.argv[2], 'wb').write(tlv(0x30, empty + tlv(0x30, tagged) + empty + empty))
open(sys.argv[3], 'wb').write(tlv(0x30, empty + empty + empty + empty))
EOF
for f in pkidata pkidata_empty; do
  openssl cms -sign -binary -nodetach -econtent_type 1.3.6.1.5.5.7.12.2 -in $f.der -signer user.pem \
    -inkey user.key -outform DER -out $f.p7
done
cp pkidata.p7 "$out/cmc.der"
cp pkidata_empty.p7 "$out/cmc_norequest.der"

# Detached PKCS#7 signatures of a small text.
printf 'Payment order 42: 1000.00 RUB\r\n' > "$out/signed.txt"
openssl cms -sign -binary -in "$out/signed.txt" -signer user.pem -inkey user.key -outform DER -out "$out/sig_cert.p7s"
openssl cms -sign -binary -nocerts -in "$out/signed.txt" -signer user.pem -inkey user.key -outform DER \
  -out "$out/sig_nocert.p7s"
# The same with indefinite lengths (streaming BER).
openssl cms -sign -binary -stream -in "$out/signed.txt" -signer user.pem -inkey user.key -outform DER \
  -out "$out/sig_ber.p7s"
cp ca.pem "$out/ca.pem"
echo "fixtures written to $out"
