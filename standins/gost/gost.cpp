/*
 * Implements GOST hashes, key pairs, signatures, verification and point multiplication on top of
 * libgcrypt. Reversed, MpiBytes, PointFromPublic and PublicFromPoint convert between the header's
 * little-endian byte layouts and libgcrypt's big-endian numbers. Each function that calls
 * libgcrypt starts with InitLibrary, which runs its setup once per process. Key generation and
 * signing draw secret scalars from plat::RandomBytes through TCurveContext::RandomScalar, and
 * signatures are computed by hand with curve arithmetic. Verification and public-key derivation
 * pass S-expressions to libgcrypt, and secret byte buffers are overwritten with Wipe once used.
 */
#include "gost.h"

#include <gcrypt.h>

#include "platform.h"

#include <algorithm>
#include <mutex>

namespace gost {

namespace {

// gcry_check_version has to run before any other libgcrypt call. Secure memory is turned off and
// initialization is declared finished inside call_once, so concurrent first uses share one setup.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

// Any curve other than CryptoProA maps to the 512-bit name, in line with CoordinateSize and
// CurveOid.
const char* CurveName(TCurve curve) {
  return curve == TCurve::CryptoProA ? "GOST2001-CryptoPro-A" : "GOST2012-512-tc26-A";
}

// Owners of libgcrypt objects.
struct TSexp {
  gcry_sexp_t S = nullptr;
  ~TSexp() { gcry_sexp_release(S); }
};
struct TMpi {
  gcry_mpi_t M = nullptr;
  ~TMpi() { gcry_mpi_release(M); }
};

// Copies and reverses the bytes, turning the header's little-endian fields into libgcrypt's
// big-endian order and back.
TBytes Reversed(const uint8_t* data, std::size_t size) {
  TBytes out(data, data + size);
  std::reverse(out.begin(), out.end());
  return out;
}

// An MPI's unsigned big-endian bytes, left-padded to size; false when it does not fit.
bool MpiBytes(gcry_mpi_t mpi, std::size_t size, uint8_t* out) {
  std::size_t written = 0;
  unsigned char buffer[128];
  // The 128-byte buffer covers the largest value passed here, a 64-byte coordinate. Example: a
  // 31-byte value with size 32 gets one leading zero byte.
  if (gcry_mpi_print(GCRYMPI_FMT_USG, buffer, sizeof buffer, &written, mpi) != 0 || written > size)
    return false;
  std::fill(out, out + size, 0);
  std::copy(buffer, buffer + written, out + (size - written));
  return true;
}

// The point "04 X Y" (big-endian) that libgcrypt keeps as q, to and from the little-endian X || Y.
TBytes PointFromPublic(const TBytes& publicKey, std::size_t n) {
  // Precondition: publicKey holds at least 2n bytes, and callers check for exactly 2n. For n = 32
  // the point is 65 bytes.
  TBytes point(1 + 2 * n);
  point[0] = 0x04;
  TBytes x = Reversed(publicKey.data(), n), y = Reversed(publicKey.data() + n, n);
  std::copy(x.begin(), x.end(), point.begin() + 1);
  std::copy(y.begin(), y.end(), point.begin() + 1 + n);
  return point;
}

bool PublicFromPoint(const uint8_t* point, std::size_t size, std::size_t n, TBytes& publicKey) {
  // Only the uncompressed form, exactly 1 + 2n bytes long, is accepted.
  if (size != 1 + 2 * n || point[0] != 0x04) return false;
  TBytes x = Reversed(point + 1, n), y = Reversed(point + 1 + n, n);
  publicKey.assign(x.begin(), x.end());
  publicKey.insert(publicKey.end(), y.begin(), y.end());
  return true;
}

struct TPoint {
  gcry_mpi_point_t P = nullptr;
  ~TPoint() { gcry_mpi_point_release(P); }
};

// A curve's context with its base point and order. Secret scalars come from the system's generator
// rather than libgcrypt's: on Windows libgcrypt seeds its own pool by polling the system's statistics
// and a jitter source, which takes seconds per process and can stall for minutes in emulated machines.
struct TCurveContext {
  gcry_ctx_t Ctx = nullptr;
  TPoint Base;
  TMpi Order;

  ~TCurveContext() { gcry_ctx_release(Ctx); }

  // Copies of the base point g and the order n are requested (last argument 1), so the members own
  // them. On failure, the destructors release whatever was obtained.
  bool Open(TCurve curve) {
    if (gcry_mpi_ec_new(&Ctx, nullptr, CurveName(curve)) != 0) return false;
    Base.P = gcry_mpi_ec_get_point("g", Ctx, 1);
    Order.M = gcry_mpi_ec_get_mpi("n", Ctx, 1);
    return Base.P && Order.M;
  }

  // A uniform scalar in [1, q - 1] (drawn at the order's size, redrawn when out of range).
  bool RandomScalar(gcry_mpi_t& out) const {
    // Example: a 256-bit order gives 32 bytes with no excess, so the mask is 0xFF. An order of 254
    // bits would give an excess of 2 and mask the top byte with 0x3F.
    const std::size_t size = (gcry_mpi_get_nbits(Order.M) + 7) / 8;
    const unsigned int excess = static_cast<unsigned int>(size * 8 - gcry_mpi_get_nbits(Order.M));
    TBytes bytes(size);
    // Draws of 0, or of a value at least the order, are released and redrawn up to 256 times. A
    // failing system generator ends the loop at once, and on success the caller owns out.
    for (int attempt = 0; attempt < 256; ++attempt) {
      if (!plat::RandomBytes(bytes.data(), size)) break;
      bytes[0] &= static_cast<uint8_t>(0xFF >> excess);
      gcry_mpi_t value = nullptr;
      if (gcry_mpi_scan(&value, GCRYMPI_FMT_USG, bytes.data(), size, nullptr) == 0 &&
          gcry_mpi_cmp_ui(value, 0) != 0 && gcry_mpi_cmp(value, Order.M) < 0) {
        Wipe(bytes);
        out = value;
        return true;
      }
      gcry_mpi_release(value);
    }
    Wipe(bytes);
    return false;
  }
};

}  // namespace

void InitLibraryForCiphers() { InitLibrary(); }

TKeyPair::~TKeyPair() { Wipe(Private); }

// Writes through a volatile pointer so the stores are not dropped, then clears the vector, which
// keeps its capacity.
void Wipe(TBytes& bytes) {
  volatile uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
  bytes.clear();
}

std::size_t HashSize(THash hash) {
  switch (hash) {
    case THash::R3411_94:
    case THash::R3411_2012_256:
      return 32;
    case THash::R3411_2012_512:
      return 64;
    case THash::Sha1:
      return 20;
  }
  // Reached only for a value outside the enum.
  return 0;
}

TBytes Digest(THash hash, const void* data, std::size_t size) {
  InitLibrary();
  // SHA-1 is the default, so Sha1 needs no case of its own. The output size comes from HashSize,
  // which has to match the chosen algorithm's length.
  int algo = GCRY_MD_SHA1;
  switch (hash) {
    case THash::R3411_94:
      algo = GCRY_MD_GOSTR3411_CP;
      break;
    case THash::R3411_2012_256:
      algo = GCRY_MD_STRIBOG256;
      break;
    case THash::R3411_2012_512:
      algo = GCRY_MD_STRIBOG512;
      break;
    case THash::Sha1:
      break;
  }
  TBytes out(HashSize(hash));
  gcry_md_hash_buffer(algo, out.data(), data, size);
  return out;
}

TDigestStream::TDigestStream(THash hash) : Hash(hash) {
  InitLibrary();
  int algo = GCRY_MD_SHA1;
  switch (hash) {
    case THash::R3411_94:
      algo = GCRY_MD_GOSTR3411_CP;
      break;
    case THash::R3411_2012_256:
      algo = GCRY_MD_STRIBOG256;
      break;
    case THash::R3411_2012_512:
      algo = GCRY_MD_STRIBOG512;
      break;
    case THash::Sha1:
      break;
  }
  gcry_md_hd_t h = nullptr;
  // On failure Handle stays null, Ok() answers false, and Update and Final do nothing.
  if (gcry_md_open(&h, algo, 0) == 0) Handle = h;
}

TDigestStream::~TDigestStream() { gcry_md_close(static_cast<gcry_md_hd_t>(Handle)); }

void TDigestStream::Update(const void* data, std::size_t size) {
  if (Handle && size) gcry_md_write(static_cast<gcry_md_hd_t>(Handle), data, size);
}

TBytes TDigestStream::Final() {
  if (!Handle) return {};
  auto h = static_cast<gcry_md_hd_t>(Handle);
  // Algorithm 0 reads the digest of the one algorithm the handle was opened with. The reset
  // afterwards lets the same stream hash a new message.
  const unsigned char* digest = gcry_md_read(h, 0);
  TBytes out;
  if (digest) out.assign(digest, digest + HashSize(Hash));
  gcry_md_reset(h);
  return out;
}

std::size_t CoordinateSize(TCurve curve) { return curve == TCurve::CryptoProA ? 32 : 64; }

std::string_view CurveOid(TCurve curve) {
  return curve == TCurve::CryptoProA ? "1.2.643.2.2.35.1" : "1.2.643.7.1.2.1.2.1";
}

// Compares the text exactly with the two known identifiers. curve is left unchanged when nothing
// matches.
bool CurveByOid(std::string_view oid, TCurve& curve) {
  for (TCurve c : {TCurve::CryptoProA, TCurve::Tc26_512A})
    if (CurveOid(c) == oid) {
      curve = c;
      return true;
    }
  return false;
}

bool GenerateKeyPair(TCurve curve, TKeyPair& pair) {
  InitLibrary();
  TCurveContext ec;
  if (!ec.Open(curve)) return false;
  TMpi d;
  if (!ec.RandomScalar(d.M)) return false;
  const std::size_t n = CoordinateSize(curve);
  TBytes big(n);
  // d comes from RandomScalar in [1, q - 1], is printed big-endian at the coordinate size and
  // stored reversed as the little-endian private key. Private is assigned even when printing
  // fails, but the result is then false.
  const bool ok = MpiBytes(d.M, n, big.data());
  pair.Private = Reversed(big.data(), n);
  Wipe(big);
  return ok && PublicFromPrivate(curve, pair.Private, pair.Public);
}

bool PublicFromPrivate(TCurve curve, const TBytes& privateKey, TBytes& publicKey) {
  InitLibrary();
  const std::size_t n = CoordinateSize(curve);
  if (privateKey.size() != n) return false;
  TBytes d = Reversed(privateKey.data(), n);
  TSexp key;
  // libgcrypt is given only d; asking the context for q below makes it compute the public point.
  gcry_error_t error = gcry_sexp_build(&key.S, nullptr, "(private-key (ecc (curve %s) (d %b)))",
                                       CurveName(curve), static_cast<int>(n), d.data());
  Wipe(d);
  if (error != 0) return false;
  gcry_ctx_t ctx = nullptr;
  if (gcry_mpi_ec_new(&ctx, key.S, nullptr) != 0) return false;
  TMpi q;
  q.M = gcry_mpi_ec_get_mpi("q", ctx, 1);
  gcry_ctx_release(ctx);
  if (!q.M) return false;
  unsigned int bits = 0;
  // q may come back as an opaque MPI holding the encoded point, with its length in bits. Otherwise
  // it is printed as a number into 1 + 2n bytes (65 for n = 32), and PublicFromPoint checks the 04
  // prefix and the size.
  const void* point = gcry_mpi_get_opaque(q.M, &bits);
  if (point && gcry_mpi_get_flag(q.M, GCRYMPI_FLAG_OPAQUE))
    return PublicFromPoint(static_cast<const uint8_t*>(point), (bits + 7) / 8, n, publicKey);
  TBytes buffer(1 + 2 * n);
  std::size_t written = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, buffer.data(), buffer.size(), &written, q.M) != 0) return false;
  return PublicFromPoint(buffer.data(), written, n, publicKey);
}

bool Sign(TCurve curve, const TBytes& privateKey, const uint8_t* hash, std::size_t hashSize,
          TBytes& signature) {
  InitLibrary();
  const std::size_t n = CoordinateSize(curve);
  // The hash must be exactly one coordinate long, 32 or 64 bytes. Key and hash are little-endian
  // and are reversed to big-endian for scanning, and a d outside [1, q - 1] is refused.
  if (privateKey.size() != n || hashSize != n || !hash) return false;
  TCurveContext ec;
  if (!ec.Open(curve)) return false;
  TBytes dBig = Reversed(privateKey.data(), n), eBig = Reversed(hash, hashSize);
  TMpi d, e;
  const bool scanned = gcry_mpi_scan(&d.M, GCRYMPI_FMT_USG, dBig.data(), n, nullptr) == 0 &&
                       gcry_mpi_scan(&e.M, GCRYMPI_FMT_USG, eBig.data(), n, nullptr) == 0;
  Wipe(dBig);
  if (!scanned || gcry_mpi_cmp_ui(d.M, 0) == 0 || gcry_mpi_cmp(d.M, ec.Order.M) >= 0) return false;
  // e = hash mod q, and 1 where that is 0; then r = x(kG) mod q and s = (r*d + k*e) mod q for a fresh
  // k, again while r or s comes out 0.
  gcry_mpi_mod(e.M, e.M, ec.Order.M);
  if (gcry_mpi_cmp_ui(e.M, 0) == 0) gcry_mpi_set_ui(e.M, 1);
  TMpi k, r, s, rd, ke, x;
  r.M = gcry_mpi_new(0);
  s.M = gcry_mpi_new(0);
  rd.M = gcry_mpi_snew(0);
  ke.M = gcry_mpi_snew(0);
  x.M = gcry_mpi_new(0);
  TPoint kg;
  kg.P = gcry_mpi_point_new(0);
  // Up to 64 nonces are tried. A point without affine coordinates, or a zero r or s, moves on to
  // the next k.
  for (int attempt = 0; attempt < 64; ++attempt) {
    gcry_mpi_release(k.M);
    k.M = nullptr;
    if (!ec.RandomScalar(k.M)) return false;
    gcry_mpi_ec_mul(kg.P, k.M, ec.Base.P, ec.Ctx);
    if (gcry_mpi_ec_get_affine(x.M, nullptr, kg.P, ec.Ctx) != 0) continue;
    gcry_mpi_mod(r.M, x.M, ec.Order.M);
    if (gcry_mpi_cmp_ui(r.M, 0) == 0) continue;
    gcry_mpi_mulm(rd.M, r.M, d.M, ec.Order.M);
    gcry_mpi_mulm(ke.M, k.M, e.M, ec.Order.M);
    gcry_mpi_addm(s.M, rd.M, ke.M, ec.Order.M);
    if (gcry_mpi_cmp_ui(s.M, 0) == 0) continue;
    // The signature is s || r, each half big-endian and left-padded to n bytes.
    signature.assign(2 * n, 0);
    return MpiBytes(s.M, n, signature.data()) && MpiBytes(r.M, n, signature.data() + n);
  }
  return false;
}

bool Verify(TCurve curve, const TBytes& publicKey, const uint8_t* hash, std::size_t hashSize,
            const uint8_t* signature, std::size_t signatureSize) {
  InitLibrary();
  const std::size_t n = CoordinateSize(curve);
  if (publicKey.size() != 2 * n || hashSize != n || signatureSize != 2 * n || !hash || !signature)
    return false;
  TBytes point = PointFromPublic(publicKey, n);
  TSexp key, data, sig;
  if (gcry_sexp_build(&key.S, nullptr, "(public-key (ecc (curve %s) (q %b)))", CurveName(curve),
                      static_cast<int>(point.size()), point.data()) != 0)
    return false;
  // The hash is reversed so that libgcrypt reads its little-endian value as a big-endian number,
  // and the gost flag selects GOST verification. The signature's second half is passed as r and
  // its first half as s.
  TBytes e = Reversed(hash, hashSize);
  TMpi value;
  if (gcry_mpi_scan(&value.M, GCRYMPI_FMT_USG, e.data(), e.size(), nullptr) != 0) return false;
  if (gcry_sexp_build(&data.S, nullptr, "(data (flags gost) (value %m))", value.M) != 0) return false;
  if (gcry_sexp_build(&sig.S, nullptr, "(sig-val (gost (r %b) (s %b)))", static_cast<int>(n), signature + n,
                      static_cast<int>(n), signature) != 0)
    return false;
  // True only when gcry_pk_verify reports success; any failed build above answers false.
  return gcry_pk_verify(sig.S, data.S, key.S) == 0;
}

bool MultiplyPoint(TCurve curve, const TBytes& privateKey, const TBytes& factor, const TBytes& publicKey,
                   TBytes& result) {
  InitLibrary();
  const std::size_t n = CoordinateSize(curve);
  // The factor may be 1 to n bytes long, for example an 8-byte UKM, and is little-endian like the
  // key.
  if (privateKey.size() != n || publicKey.size() != 2 * n || factor.empty() || factor.size() > n)
    return false;
  TBytes point = PointFromPublic(publicKey, n);
  TSexp key;
  if (gcry_sexp_build(&key.S, nullptr, "(public-key (ecc (curve %s) (q %b)))", CurveName(curve),
                      static_cast<int>(point.size()), point.data()) != 0)
    return false;
  gcry_ctx_t ctx = nullptr;
  if (gcry_mpi_ec_new(&ctx, key.S, nullptr) != 0) return false;
  bool ok = false;
  gcry_mpi_point_t q = gcry_mpi_ec_get_point("q", ctx, 1);
  gcry_mpi_point_t r = gcry_mpi_point_new(0);
  TMpi order, d, f, k, x, y;
  order.M = gcry_mpi_ec_get_mpi("n", ctx, 1);
  TBytes dBig = Reversed(privateKey.data(), n), fBig = Reversed(factor.data(), factor.size());
  // Q must lie on the curve, while d and the factor are taken as given. Their product modulo the
  // order is the scalar that multiplies Q.
  if (q && order.M && gcry_mpi_scan(&d.M, GCRYMPI_FMT_USG, dBig.data(), dBig.size(), nullptr) == 0 &&
      gcry_mpi_scan(&f.M, GCRYMPI_FMT_USG, fBig.data(), fBig.size(), nullptr) == 0 &&
      gcry_mpi_ec_curve_point(q, ctx)) {
    k.M = gcry_mpi_new(0);
    gcry_mpi_mulm(k.M, d.M, f.M, order.M);
    gcry_mpi_ec_mul(r, k.M, q, ctx);
    x.M = gcry_mpi_new(0);
    y.M = gcry_mpi_new(0);
    TBytes xy(2 * n);
    // The affine coordinates are printed big-endian and reversed into the header's little-endian X
    // || Y. result is written only when every step succeeds.
    if (gcry_mpi_ec_get_affine(x.M, y.M, r, ctx) == 0 && MpiBytes(x.M, n, xy.data()) &&
        MpiBytes(y.M, n, xy.data() + n)) {
      TBytes xLe = Reversed(xy.data(), n), yLe = Reversed(xy.data() + n, n);
      result.assign(xLe.begin(), xLe.end());
      result.insert(result.end(), yLe.begin(), yLe.end());
      ok = true;
    }
    Wipe(xy);
  }
  // This cleanup runs on every path that created the context. q, r and ctx are released here
  // because no owner object holds them.
  Wipe(dBig);
  gcry_mpi_point_release(q);
  gcry_mpi_point_release(r);
  gcry_ctx_release(ctx);
  return ok;
}

}  // namespace gost
