#include "lint_montgomery.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace otp::detail {

namespace {

template <class W>
struct TWide;
template <>
struct TWide<uint32_t> {
  using type = uint64_t;
};
#if defined(__SIZEOF_INT128__)
template <>
struct TWide<uint64_t> {
  __extension__ using type = unsigned __int128;
};
#endif

template <class W>
using TWords = std::vector<W, TWipingAllocator<W>>;

std::size_t BitLength(TLimbs a) {
  std::size_t n = a.n;
  while (n > 0 && a.p[n - 1] == 0) --n;
  if (n == 0) return 0;
  return (n - 1) * kLimbBits + static_cast<std::size_t>(std::bit_width(static_cast<uint64_t>(a.p[n - 1])));
}

// 31-bit limbs into words (words beyond the value are zero).
template <class W>
void Pack(TLimbs a, W* out, std::size_t words) {
  constexpr std::size_t kBits = sizeof(W) * 8;
  std::fill(out, out + words, W{0});
  std::size_t bit = 0;
  for (std::size_t i = 0; i < a.n; ++i, bit += kLimbBits) {
    const uint64_t v = static_cast<uint64_t>(a.p[i]);
    const std::size_t w = bit / kBits, off = bit % kBits;
    if (w < words) out[w] |= static_cast<W>(v << off);
    if (off + kLimbBits > kBits && w + 1 < words) out[w + 1] |= static_cast<W>(v >> (kBits - off));
  }
}

// Words into a THInt limb array in normal form.
template <class W>
void Unpack(const W* words, std::size_t count, TLimbArray& out) {
  constexpr std::size_t kBits = sizeof(W) * 8;
  const std::size_t limbs = (count * kBits + kLimbBits - 1) / kLimbBits;
  out.assign(limbs + 1, 0);
  for (std::size_t i = 0; i < limbs; ++i) {
    const std::size_t bit = i * kLimbBits, w = bit / kBits, off = bit % kBits;
    uint64_t v = static_cast<uint64_t>(words[w]) >> off;
    if (kBits - off < static_cast<std::size_t>(kLimbBits) && w + 1 < count) {
      v |= static_cast<uint64_t>(words[w + 1]) << (kBits - off);
    }
    out[i + 1] = static_cast<int64_t>(v) & kLimbMask;
  }
  std::size_t n = limbs;
  while (n > 1 && out[n] == 0) --n;
  out.resize(n + 1);
  out[0] = static_cast<int64_t>(n);
}

template <class W>
class TMontgomery {
 public:
  using DW = typename TWide<W>::type;
  static constexpr int kBits = sizeof(W) * 8;

  TMontgomery(const W* m, std::size_t k) : m_(m), k_(k), t_(2 * k + 1) {
    // -m^-1 mod 2^kBits by Newton's iteration (m odd: m*m = 1 mod 8 gives three correct bits).
    W inv = m[0];
    for (int i = 0; i < 6; ++i) inv *= W{2} - m[0] * inv;
    minv_ = W{0} - inv;
  }

  std::size_t Words() const { return k_; }

  // r := a*b/R mod m; r may be a or b.
  void Mul(const W* a, const W* b, W* r) {
    W* t = t_.data();
    std::fill(t, t + 2 * k_, W{0});
    for (std::size_t i = 0; i < k_; ++i) {
      const W ai = a[i];
      W c = 0;
      for (std::size_t j = 0; j < k_; ++j) {
        const DW s = static_cast<DW>(ai) * b[j] + t[i + j] + c;
        t[i + j] = static_cast<W>(s);
        c = static_cast<W>(s >> kBits);
      }
      t[i + k_] = c;
    }
    Reduce(r);
  }

  // r := a*a/R mod m, each cross product computed once; r may be a.
  void Sqr(const W* a, W* r) {
    W* t = t_.data();
    std::fill(t, t + 2 * k_, W{0});
    for (std::size_t i = 0; i + 1 < k_; ++i) {
      const W ai = a[i];
      W c = 0;
      for (std::size_t j = i + 1; j < k_; ++j) {
        const DW s = static_cast<DW>(ai) * a[j] + t[i + j] + c;
        t[i + j] = static_cast<W>(s);
        c = static_cast<W>(s >> kBits);
      }
      t[i + k_] = c;
    }
    W top = 0;
    for (std::size_t i = 0; i < 2 * k_; ++i) {
      const W v = t[i];
      t[i] = static_cast<W>(v << 1) | top;
      top = v >> (kBits - 1);
    }
    W c = 0;
    for (std::size_t i = 0; i < k_; ++i) {
      const DW s = static_cast<DW>(a[i]) * a[i] + t[2 * i] + c;
      t[2 * i] = static_cast<W>(s);
      const DW s2 = static_cast<DW>(t[2 * i + 1]) + static_cast<W>(s >> kBits);
      t[2 * i + 1] = static_cast<W>(s2);
      c = static_cast<W>(s2 >> kBits);
    }
    Reduce(r);
  }

  // r := a/R mod m (leaves the Montgomery form).
  void FromMont(const W* a, W* r) {
    W* t = t_.data();
    std::copy(a, a + k_, t);
    std::fill(t + k_, t + 2 * k_, W{0});
    Reduce(r);
  }

 private:
  // r := t/R mod m for t < m*R held in t_, word by word; the last subtraction of m is done without a
  // branch on the value.
  void Reduce(W* r) {
    W* t = t_.data();
    W top = 0;
    for (std::size_t i = 0; i < k_; ++i) {
      const W u = static_cast<W>(t[i] * minv_);
      W c = 0;
      for (std::size_t j = 0; j < k_; ++j) {
        const DW s = static_cast<DW>(u) * m_[j] + t[i + j] + c;
        t[i + j] = static_cast<W>(s);
        c = static_cast<W>(s >> kBits);
      }
      const DW s = static_cast<DW>(t[i + k_]) + c + top;
      t[i + k_] = static_cast<W>(s);
      top = static_cast<W>(s >> kBits);
    }
    W borrow = 0;
    W* hi = t + k_;
    W* diff = t;  // the low half is free now
    for (std::size_t j = 0; j < k_; ++j) {
      const DW d = static_cast<DW>(hi[j]) - m_[j] - borrow;
      diff[j] = static_cast<W>(d);
      borrow = static_cast<W>(d >> kBits) & 1;
    }
    // Subtract when the value is at least m: a carry out of the top, or no borrow.
    const W mask = W{0} - static_cast<W>(top | (borrow ^ 1));
    for (std::size_t j = 0; j < k_; ++j) r[j] = (diff[j] & mask) | (hi[j] & ~mask);
  }

  const W* m_;
  std::size_t k_;
  W minv_;
  TWords<W> t_;
};

// All ones when a == b, else zero, computed without a branch.
template <class W>
W EqualMask(std::size_t a, std::size_t b) {
  const std::size_t x = a ^ b;
  const std::size_t nonZero = (x | (std::size_t{0} - x)) >> (sizeof(std::size_t) * 8 - 1);
  return W{0} - static_cast<W>(nonZero ^ 1);
}

unsigned ExponentBits(TLimbs e, std::size_t pos, unsigned count) {
  unsigned v = 0;
  for (unsigned i = count; i-- > 0;) {
    const std::size_t bit = pos + i, limb = bit / kLimbBits;
    const unsigned b = limb < e.n ? static_cast<unsigned>((e.p[limb] >> (bit % kLimbBits)) & 1) : 0u;
    v = (v << 1) | b;
  }
  return v;
}

}  // namespace

template <class W>
void MontgomeryPowMod(TLimbs base, TLimbs exp, TLimbs mod, TLimbs r2, TLimbArray& result) {
  constexpr std::size_t kBits = sizeof(W) * 8;
  const std::size_t k = (BitLength(mod) + kBits - 1) / kBits;
  TWords<W> m(k), x(k), acc(k);
  Pack(mod, m.data(), k);
  TMontgomery<W> mont(m.data(), k);

  const std::size_t ebits = BitLength(exp);
  if (ebits == 0) {
    result.assign({1, 1});  // mod > 1
    return;
  }
  const unsigned window = ebits > 1400 ? 6 : ebits > 512 ? 5 : ebits > 96 ? 4 : ebits > 24 ? 3 : 1;
  const std::size_t entries = std::size_t{1} << window;

  // table[i] = base^i in Montgomery form; table[0] = R mod m.
  TWords<W> table(entries * k);
  Pack(r2, x.data(), k);
  mont.FromMont(x.data(), table.data());
  Pack(base, acc.data(), k);
  mont.Mul(acc.data(), x.data(), table.data() + k);
  for (std::size_t i = 2; i < entries; ++i)
    mont.Mul(table.data() + (i - 1) * k, table.data() + k, table.data() + i * k);

  // Fixed windows from the top; every window multiplies (by table[0] for a zero window) and picks its
  // entry by a scan of the whole table, so neither the sequence of operations nor the memory accessed
  // depends on the exponent's bits.
  auto select = [&](unsigned v, W* out) {
    std::fill(out, out + k, W{0});
    for (std::size_t i = 0; i < entries; ++i) {
      const W mask = EqualMask<W>(i, v);
      const W* e = table.data() + i * k;
      for (std::size_t j = 0; j < k; ++j) out[j] |= e[j] & mask;
    }
  };
  const std::size_t windows = (ebits + window - 1) / window;
  select(ExponentBits(exp, (windows - 1) * window, window), acc.data());
  for (std::size_t wi = windows - 1; wi-- > 0;) {
    for (unsigned s = 0; s < window; ++s) mont.Sqr(acc.data(), acc.data());
    select(ExponentBits(exp, wi * window, window), x.data());
    mont.Mul(acc.data(), x.data(), acc.data());
  }
  mont.FromMont(acc.data(), x.data());
  Unpack(x.data(), k, result);
}

template void MontgomeryPowMod<uint32_t>(TLimbs, TLimbs, TLimbs, TLimbs, TLimbArray&);
#if defined(__SIZEOF_INT128__)
template void MontgomeryPowMod<uint64_t>(TLimbs, TLimbs, TLimbs, TLimbs, TLimbArray&);
#endif

}  // namespace otp::detail
