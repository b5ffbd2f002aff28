// Bit and number functions: 32-bit bit operations, bit sets in 4-byte character values and their
// list form, and the binary encodings of integers and floating-point values.

#include "bits/bits.h"

#include "bridge/bridge.h"

#include <cmath>
#include <cstdio>

namespace selvat {
namespace bits {

namespace {

constexpr int16_t kIntWidth = 10;
constexpr int16_t kNumWidth = 20;

uint32_t LowBits(int n) { return n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1u); }

// The first `want` bytes of a fetched text of `length` bytes; what the text lacks reads as zero
// bytes (the first of them is the copy's terminating zero).
void ReadPrefix(HostBridge& host, int32_t handle, int32_t length, unsigned char* out, size_t want) {
  std::memset(out, 0, want);
  LockedHandle text(host, handle);
  if (!text.data() || length <= 0) return;
  const size_t n = static_cast<size_t>(length) < want ? static_cast<size_t>(length) : want;
  std::memcpy(out, text.data(), n);
}

// A text argument fetched and read: its first `want` bytes.
void FetchPrefix(HostBridge& host, const ParameterBlock& block, int i, unsigned char* out,
                 size_t want) {
  const int32_t handle = FetchText(host, block, i);
  if (!handle) host.RaiseError(kErrorArgument);
  const int32_t length = lastTextLength;
  ReadPrefix(host, handle, length, out, want);
  host.FreeHandle(handle);
}

uint32_t Decode32(const unsigned char b[4]) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

void Encode32(uint32_t v, unsigned char b[4]) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t FetchSet(HostBridge& host, const ParameterBlock& block, int i) {
  unsigned char b[4];
  FetchPrefix(host, block, i, b, sizeof b);
  return Decode32(b);
}

void ReturnSet(HostBridge& host, uint32_t v) {
  unsigned char b[4];
  Encode32(v, b);
  ReturnBytes(host, b, 4);
}

// n of the list functions: the optional second argument when it lies in 1 to 32, else 32.
int ListWidth(HostBridge& host, const ParameterBlock& block) {
  const int32_t n = OptionalInteger(host, block, 1, 32);
  return n >= 1 && n <= 32 ? n : 32;
}

// Decimal number at the start of s (up to the first non-digit); no digits read as 0. Large
// numbers are held at a ceiling far past any bit number, so a larger number never reads smaller.
int64_t LeadingNumber(const std::string& s, size_t from) {
  constexpr int64_t kCeiling = 1000000;
  int64_t v = 0;
  for (size_t i = from; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > kCeiling) v = kCeiling;
  }
  return v;
}

// Whether the decimal number at s[a] is greater than the one at s[b], compared exactly (the
// capped values of LeadingNumber cannot tell two long numbers apart).
bool NumberAbove(const std::string& s, size_t a, size_t b) {
  auto digits = [&s](size_t& from) {
    while (from < s.size() && s[from] == '0') ++from;
    size_t end = from;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    return end - from;
  };
  const size_t na = digits(a), nb = digits(b);
  if (na != nb) return na > nb;
  return s.compare(a, na, s, b, nb) > 0;
}

// ---- handlers ------------------------------------------------------------------------------

void Bxor(HostBridge& host, const ParameterBlock& block) {
  const int32_t a = IntegerArgument(host, block, 0);
  const int32_t b = IntegerArgument(host, block, 1);
  host.ReturnInteger(a ^ b, kIntWidth);
}

void Bor(HostBridge& host, const ParameterBlock& block) {
  const int32_t a = IntegerArgument(host, block, 0);
  const int32_t b = IntegerArgument(host, block, 1);
  host.ReturnInteger(a | b, kIntWidth);
}

void Band(HostBridge& host, const ParameterBlock& block) {
  const int32_t a = IntegerArgument(host, block, 0);
  const int32_t b = IntegerArgument(host, block, 1);
  host.ReturnInteger(a & b, kIntWidth);
}

void Bnot(HostBridge& host, const ParameterBlock& block) {
  const int32_t a = IntegerArgument(host, block, 0);
  host.ReturnInteger(~a, kIntWidth);
}

// Shift count: the low three bits of k; 0 gives the result 0.
template <bool Right>
void Shift(HostBridge& host, const ParameterBlock& block) {
  const uint32_t a = static_cast<uint32_t>(IntegerArgument(host, block, 0));
  const uint32_t s = static_cast<uint32_t>(OptionalInteger(host, block, 1, 1)) & 7u;
  uint32_t r = 0;
  if (s != 0) r = Right ? (a >> s) : (a << s);
  host.ReturnInteger(static_cast<int32_t>(r), kIntWidth);
}

uint32_t BitMask(int32_t n) { return 1u << ((static_cast<uint32_t>(n) - 1u) & 31u); }

void CbitSet(HostBridge& host, const ParameterBlock& block) {
  const uint32_t v = FetchSet(host, block, 0);
  const uint32_t m = BitMask(IntegerArgument(host, block, 1));
  ReturnSet(host, v | m);
}

void CbitClear(HostBridge& host, const ParameterBlock& block) {
  const uint32_t v = FetchSet(host, block, 0);
  const uint32_t m = BitMask(IntegerArgument(host, block, 1));
  ReturnSet(host, v & ~m);
}

void CbitTest(HostBridge& host, const ParameterBlock& block) {
  const uint32_t v = FetchSet(host, block, 0);
  const uint32_t m = BitMask(IntegerArgument(host, block, 1));
  host.ReturnLogical((v & m) != 0);
}

void Cbits2List(HostBridge& host, const ParameterBlock& block) {
  const uint32_t v = FetchSet(host, block, 0);
  const int n = ListWidth(host, block);
  const std::string list = SetToList(v, n);
  ReturnBytes(host, list.data(), static_cast<int32_t>(list.size()));
}

void Clist2Bits(HostBridge& host, const ParameterBlock& block) {
  const int32_t handle = FetchText(host, block, 0);
  if (!handle) host.RaiseError(kErrorArgument);
  const int32_t length = lastTextLength;
  const int n = ListWidth(host, block);
  std::string text;
  {
    LockedHandle bytes(host, handle);
    if (bytes.data() && length > 0) {
      text.assign(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(length));
    }
  }
  host.FreeHandle(handle);
  ReturnSet(host, ListToSet(text.data(), text.size(), n));
}

template <typename Float>
void DecodeFloat(HostBridge& host, const ParameterBlock& block) {
  unsigned char b[sizeof(Float)];
  FetchPrefix(host, block, 0, b, sizeof b);
  Float f;
  std::memcpy(&f, b, sizeof f);   // both targets are little-endian, as the encoding
  const double x = static_cast<double>(f);
  host.ReturnNumber(x, kNumWidth, DecimalsFor(x));
}

void Num2Dbl(HostBridge& host, const ParameterBlock& block) {
  double x = 0;
  const char type = ParameterCount(block) > 0 ? Parameter(block, 0).type : 0;
  if (type == 'I') {
    x = static_cast<double>(Parameter(block, 0).value.integer);
  } else if (type == 'N') {
    x = Parameter(block, 0).value.real;
  } else {
    host.RaiseError(kErrorArgument);
  }
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(bits >> (8 * i));
  ReturnBytes(host, b, 8);
}

void Num2Long(HostBridge& host, const ParameterBlock& block) {
  const char type = ParameterCount(block) > 0 ? Parameter(block, 0).type : 0;
  if (type != 'I' && type != 'N') host.RaiseError(kErrorArgument);
  ReturnSet(host, static_cast<uint32_t>(NumericArgument(block, 0)));
}

void Long2Num(HostBridge& host, const ParameterBlock& block) {
  const uint32_t v = FetchSet(host, block, 0);
  host.ReturnNumber(static_cast<double>(static_cast<int32_t>(v)), kNumWidth, 0);
}

void Ulong2Num(HostBridge& host, const ParameterBlock& block) {
  const uint32_t v = FetchSet(host, block, 0);
  host.ReturnNumber(static_cast<double>(v), kNumWidth, 0);
}

void LongInc(HostBridge& host, const ParameterBlock& block) {
  const uint32_t v = FetchSet(host, block, 0);
  ReturnSet(host, v + 1u);
}

void UlongSum(HostBridge& host, const ParameterBlock& block) {
  // Both texts are fetched before either is read; both are freed before the result is made.
  const int32_t s = FetchText(host, block, 0);
  if (!s) host.RaiseError(kErrorArgument);
  const int32_t sLength = lastTextLength;
  const int32_t t = FetchText(host, block, 1);
  if (!t) host.RaiseError(kErrorArgument);
  const int32_t tLength = lastTextLength;
  unsigned char a[4], b[4];
  ReadPrefix(host, s, sLength, a, sizeof a);
  ReadPrefix(host, t, tLength, b, sizeof b);
  host.FreeHandle(s);
  host.FreeHandle(t);
  ReturnSet(host, Decode32(a) + Decode32(b));
}

}  // namespace

// ---- list form -----------------------------------------------------------------------------

std::string SetToList(uint32_t v, int n) {
  if (n < 1 || n > 32) n = 32;
  const uint32_t mask = LowBits(n);
  std::string out;
  if ((v & mask) == mask) return out;
  int start = -1, end = -1;
  char buf[24];
  for (int i = 0; i <= n; ++i) {
    if (i < n && (v >> i & 1u)) {
      if (start < 0) start = i;
      end = i;
      continue;
    }
    if (start < 0) continue;
    if (!out.empty()) out += ',';
    if (start == end) {
      std::snprintf(buf, sizeof buf, "%d", start + 1);
    } else {
      std::snprintf(buf, sizeof buf, "%d-%d", start + 1, end + 1);
    }
    out += buf;
    start = end = -1;
  }
  return out;
}

uint32_t ListToSet(const char* text, size_t length, int n) {
  if (n < 1 || n > 32) n = 32;
  if (length == 0) return LowBits(n);
  // Normalise: keep digits, "-" and ","; one of each run of "-" and of ","; no "," or "-" last.
  std::string s;
  s.reserve(length + 1);
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || c == '-' || c == ',')) continue;
    if ((c == '-' || c == ',') && !s.empty() && s.back() == c) continue;
    s += c;
  }
  if (!s.empty() && (s.back() == ',' || s.back() == '-')) s.pop_back();
  s += ',';

  uint32_t set = 0;
  size_t from = 0;
  while (from < s.size()) {
    const size_t comma = s.find(',', from);
    const std::string item = s.substr(from, comma - from);
    from = comma + 1;
    const size_t dash = item.find('-');
    if (dash != std::string::npos) {
      const int64_t low = LeadingNumber(item, 0) - 1;
      const int64_t high = LeadingNumber(item, dash + 1);
      if (NumberAbove(item, 0, dash + 1)) continue;   // low end above the high end: nothing
      for (int64_t b = low; b < high; ++b) {
        if (b < 0 || b > n - 1) return 0;
        set |= 1u << b;
      }
    } else {
      const int64_t b = LeadingNumber(item, 0) - 1;
      if (b < 0 || b > n - 1) return 0;
      set |= 1u << b;
    }
  }
  return set;
}

int32_t DecimalsFor(double x) {
  // NaN fits no case of the rule: no decimals.
  if (std::isnan(x)) return 0;
  // An infinity lies beyond 10^20: one character before the point, one more for the sign.
  if (std::isinf(x)) return x < 0 ? 17 : 18;
  // Characters before the decimal point of x in 20 significant digits, general notation.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.20g", x);
  int k = 0;
  while (buf[k] != '\0' && buf[k] != '.' && buf[k] != 'e' && buf[k] != 'E') ++k;
  return k >= 19 ? 0 : 19 - k;
}

}  // namespace bits
}  // namespace selvat

namespace {
using namespace selvat::bits;
const selvat::HandlerRow kRows[] = {
    {"BXOR", Bxor},
    {"BOR", Bor},
    {"BAND", Band},
    {"BNOT", Bnot},
    {"BSHR", Shift<true>},
    {"BSHL", Shift<false>},
    {"CBITSET", CbitSet},
    {"CBITCLEAR", CbitClear},
    {"CBITTEST", CbitTest},
    {"CBITS2LIST", Cbits2List},
    {"CLIST2BITS", Clist2Bits},
    {"DBL2NUM", DecodeFloat<double>},
    {"NUM2DBL", Num2Dbl},
    {"NUM2LONG", Num2Long},
    {"FLOAT2NUM", DecodeFloat<float>},
    {"LONG2NUM", Long2Num},
    {"INT2NUM", Long2Num},
    {"LONGINC", LongInc},
    {"ULONGSUM", UlongSum},
    {"ULONG2NUM", Ulong2Num},
    {"UINT2NUM", Ulong2Num},
};
}  // namespace

extern const selvat::ModuleRows selvat_module_bits = {kRows, sizeof kRows / sizeof kRows[0]};
