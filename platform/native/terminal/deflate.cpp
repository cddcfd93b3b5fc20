// A deflate encoder (RFC 1950, 1951) for enlarged pictures: matches from the
// pixel before and the row above, those from the row only where the pixel
// before will not do as cheaply, then one block with the cheaper of its own
// Huffman codes and the fixed ones.

#include "platform/native/terminal/deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

// With SSE2 (its steps below) kitty's images deflate in a third less time
// (pixbench: 40 against 59 us a frame); WOBBLE_NO_SSE2 builds the other path.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int litlens = 286, dists = 30, lengths = 19;
constexpr int eob = 256;
constexpr int maxmatch = 258, window = 32768;
// A match this long is taken without looking for a longer one: it saves
// little more than a symbol or two.
constexpr long enough = 4 * maxmatch;
// A match from the row above shorter than this is not taken: its distance
// costs extra bits that the pixel before's does not.
constexpr long fromrow = 16;

constexpr std::array<std::uint16_t, 29> lenbase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> lenextra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> distbase = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                    33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
// The code length codes in the order the block header lists them.
constexpr std::array<std::uint8_t, lengths> order = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The length code (0-28) of each match length 3-258.
constexpr std::array<std::uint8_t, maxmatch + 1> lencodes = [] {
    std::array<std::uint8_t, maxmatch + 1> t{};
    for (int c = 0; c < 29; ++c)
        for (int l = lenbase[c]; l < (c < 28 ? lenbase[c + 1] : maxmatch + 1); ++l)
            t[l] = static_cast<std::uint8_t>(c);
    t[maxmatch] = 28;
    return t;
}();

int distextra(int c) { return c < 4 ? 0 : c / 2 - 1; }

// The distance code (0-29) of a distance 1-32768.
int distcode(int d)
{
    unsigned x = static_cast<unsigned>(d - 1);
    if (x < 4)
        return static_cast<int>(x);
    int top = std::bit_width(x) - 1;
    return 2 * top + static_cast<int>(x >> (top - 1) & 1);
}

// Bits least significant first into memory at `o`, at most 56 a call: each
// call stores eight bytes and goes on from the byte its last bit is in (so
// eight bytes past the end must be writable).
struct bitsout {
    std::uint8_t* o;
    std::uint64_t acc = 0;
    int n = 0;
    void put(std::uint64_t v, int len)
    {
        acc |= v << n;
        n += len;
        std::uint64_t le = acc;  // least significant byte first
        if constexpr (std::endian::native == std::endian::big)
            le = __builtin_bswap64(le);
        std::memcpy(o, &le, 8);
        o += n >> 3;
        acc >>= n & ~7;
        n &= 7;
    }
    void flush()  // past the last bits, the rest of their byte 0
    {
        o += n > 0;
    }
};

// The symbols of nonzero frequency among the `n` of `freq`, rising, into
// `used`; their count.
int usedsyms(const std::uint32_t* freq, int n, std::uint16_t* used)
{
    int m = 0, s = 0;
#if defined(__SSE2__)
    // Most symbols are unused: sixteen are told apart at once.
    for (; s + 16 <= n; s += 16) {
        auto unused = [&](int k) {
            return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(freq + s + k)), _mm_setzero_si128());
        };
        __m128i all = _mm_packs_epi16(_mm_packs_epi32(unused(0), unused(4)), _mm_packs_epi32(unused(8), unused(12)));
        for (unsigned bits = ~unsigned(_mm_movemask_epi8(all)) & 0xffff; bits; bits &= bits - 1)
            used[m++] = static_cast<std::uint16_t>(s + std::countr_zero(bits));
    }
#endif
    for (; s < n; ++s)
        used[m] = static_cast<std::uint16_t>(s), m += freq[s] != 0;
    return m;
}

// Code lengths of at most `limit` bits into `lens` (zero before) for the `m`
// symbols `used` (rising) of nonzero frequency. Two codes at least, so that
// every tree is complete: a lone one gets the lowest unused symbol as its
// sibling. The symbols given a code go back into `used`, rising; their count.
int huffman(const std::uint32_t* freq, std::uint16_t* used, int m, int limit, std::uint8_t* lens)
{
    for (int s = 0; m < 2; ++s)  // a lone code still needs a sibling
        if (m == 0 || used[0] != s) {
            if (m == 1 && used[0] > s)
                used[1] = used[0], used[0] = static_cast<std::uint16_t>(s);
            else
                used[m] = static_cast<std::uint16_t>(s);
            ++m;
        }
    if (m == 2) {  // a bit each (most often the two distances)
        lens[used[0]] = lens[used[1]] = 1;
        return m;
    }
    // A leaf is its frequency above its symbol: sorted, the lighter first,
    // and of equal ones the lower symbol.
    std::array<std::uint64_t, litlens> leaf;
    for (int i = 0; i < m; ++i)
        leaf[i] = std::uint64_t(std::max(freq[used[i]], 1u)) << 16 | used[i];
    for (;;) {
        std::sort(leaf.begin(), leaf.begin() + m);
        // Two queues: the sorted leaves, and the joined nodes in the order made.
        std::array<std::uint64_t, 2 * litlens> weight;
        std::array<int, 2 * litlens> parent;
        for (int i = 0; i < m; ++i)
            weight[i] = leaf[i] >> 16;
        int nextleaf = 0, nextnode = m, made = m;
        auto take = [&] {
            if (nextleaf < m && (nextnode == made || weight[nextleaf] <= weight[nextnode]))
                return nextleaf++;
            return nextnode++;
        };
        while (made < 2 * m - 1) {
            int a = take(), b = take();
            weight[made] = weight[a] + weight[b];
            parent[a] = parent[b] = made++;
        }
        std::array<int, 2 * litlens> depth;
        depth[made - 1] = 0;  // the root
        int deepest = 0;
        for (int i = made - 2; i >= 0; --i) {
            depth[i] = depth[parent[i]] + 1;
            deepest = std::max(deepest, depth[i]);
        }
        if (deepest <= limit) {
            for (int i = 0; i < m; ++i)
                lens[leaf[i] & 0xffff] = static_cast<std::uint8_t>(depth[i]);
            return m;
        }
        for (int i = 0; i < m; ++i)  // flatter frequencies, a shallower tree
            leaf[i] = ((leaf[i] >> 17) | 1) << 16 | (leaf[i] & 0xffff);
    }
}

// Each byte's bits in reverse order.
constexpr std::array<std::uint8_t, 256> rev8 = [] {
    std::array<std::uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v)
        for (int k = 0; k < 8; ++k)
            t[v] |= static_cast<std::uint8_t>((v >> k & 1) << (7 - k));
    return t;
}();

// The 16 bits of `c` in reverse order.
constexpr unsigned reversed(unsigned c) { return unsigned(rev8[c & 0xff]) << 8 | rev8[c >> 8 & 0xff]; }

// Canonical codes for the lengths `lens` of the `m` symbols `used` (rising),
// bit-reversed for writing least significant first.
constexpr void canonical(const std::uint8_t* lens, const std::uint16_t* used, int m, std::uint16_t* codes)
{
    std::array<int, 16> count{}, next{};
    for (int i = 0; i < m; ++i)
        ++count[lens[used[i]]];
    for (int b = 1, code = 0; b < 16; ++b) {
        code = (code + count[b - 1]) << 1;
        next[b] = code;
    }
    for (int i = 0; i < m; ++i) {
        int l = lens[used[i]];
        unsigned c = static_cast<unsigned>(next[l]++);
        codes[used[i]] = static_cast<std::uint16_t>(reversed(c) >> (16 - l));
    }
}

// The code lengths of both trees run-length coded (a symbol 0-18 in the low
// byte, its extra bits' value above): the `n` lengths that the header lists,
// zero but for the `m` at the rising positions `at`, of lengths `len`.
int runlengths(const std::uint16_t* at, const std::uint8_t* len, int m, int n, std::uint16_t* out)
{
    int k = 0;
    auto runof = [&](int v, int run) {  // `run` lengths `v`, maybe none
        if (v == 0) {
            for (; run >= 11; run -= std::min(run, 138))
                out[k++] = static_cast<std::uint16_t>(18 | (std::min(run, 138) - 11) << 8);
            if (run >= 3)
                out[k++] = static_cast<std::uint16_t>(17 | (run - 3) << 8), run = 0;
        } else {
            out[k++] = static_cast<std::uint16_t>(v), --run;
            for (; run >= 3; run -= std::min(run, 6))
                out[k++] = static_cast<std::uint16_t>(16 | (std::min(run, 6) - 3) << 8);
        }
        for (; run > 0; --run)
            out[k++] = static_cast<std::uint16_t>(v);
    };
    int end = 0;  // of the last run
    for (int i = 0; i < m;) {
        runof(0, at[i] - end);
        int run = 1;
        while (i + run < m && at[i + run] == at[i] + run && len[i + run] == len[i])
            ++run;
        runof(len[i], run);
        end = at[i] + run;
        i += run;
    }
    runof(0, n - end);
    return k;
}

constexpr int runextra(int sym) { return sym == 16 ? 2 : sym == 17 ? 3 : sym == 18 ? 7 : 0; }

constexpr std::uint8_t fixedlen(int s) { return s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8; }

// Deflate's fixed codes: their lengths and canonical codes, lengths then
// distances. They count two lengths and two distances that no block uses.
struct fixedcodes {
    std::array<std::uint8_t, litlens + 2> llens{};
    std::array<std::uint8_t, dists + 2> dlens{};
    std::array<std::uint16_t, litlens + 2> lcodes{};
    std::array<std::uint16_t, dists + 2> dcodes{};
};

constexpr fixedcodes fixedtree = [] {
    fixedcodes f;
    for (int s = 0; s < litlens + 2; ++s)
        f.llens[s] = fixedlen(s);
    f.dlens.fill(5);
    std::array<std::uint16_t, litlens + 2> all{};
    for (int s = 0; s < litlens + 2; ++s)
        all[s] = static_cast<std::uint16_t>(s);
    canonical(f.llens.data(), all.data(), litlens + 2, f.lcodes.data());
    canonical(f.dlens.data(), all.data(), dists + 2, f.dcodes.data());
    return f;
}();

// How many of the `most` bytes at `p` equal those at `q`, 32 (SSE2) or 16,
// then eight at a time.
long samebytes(const std::uint8_t* p, const std::uint8_t* q, long most)
{
    long len = 0;
#if defined(__SSE2__)
    for (; len + 32 <= most; len += 32) {
        auto at = [&](const std::uint8_t* s, long k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)); };
        __m128i lo = _mm_cmpeq_epi8(at(p, len), at(q, len)), hi = _mm_cmpeq_epi8(at(p, len + 16), at(q, len + 16));
        if (~unsigned(_mm_movemask_epi8(_mm_and_si128(lo, hi))) & 0xffff) {
            unsigned first = ~unsigned(_mm_movemask_epi8(lo)) & 0xffff;
            return len + (first ? std::countr_zero(first) : 16 + std::countr_zero(~unsigned(_mm_movemask_epi8(hi))));
        }
    }
#else
    for (; len + 16 <= most; len += 16) {  // then the word that differs below
        std::uint64_t a0, a1, b0, b1;
        std::memcpy(&a0, p + len, 8);
        std::memcpy(&a1, p + len + 8, 8);
        std::memcpy(&b0, q + len, 8);
        std::memcpy(&b1, q + len + 8, 8);
        if ((a0 ^ b0) | (a1 ^ b1))
            break;
    }
#endif
    for (; len + 8 <= most; len += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, p + len, 8);
        std::memcpy(&b, q + len, 8);
        if (a != b)
            return len + std::countr_zero(a ^ b) / 8;
    }
    while (len < most && p[len] == q[len])
        ++len;
    return len;
}

// The length of the match at `i` from `d` bytes before, of at most `most`
// bytes, where the byte at `i` matches; `end` is where the last one measured
// from `d` ends, kept from call to call.
long matched(const std::uint8_t* b, long i, long d, long most, long& end)
{
    if (end > i)
        return end - i;
    long len = samebytes(b + i, b + i - d, std::min(most, enough));
    if (len == enough)  // the rest of it too
        len += samebytes(b + i + enough, b + i + enough - d, most - enough);
    end = i + len;
    return len;
}

// Adler-32 of the `n` bytes at `b`. With SSE2 32 bytes a step, where a step
// of zeros only adds to hi what the bytes before it summed (the layers' images
// are mostly transparent, all four bytes 0).
std::uint32_t adler(const std::uint8_t* b, std::size_t n)
{
    constexpr std::uint64_t mod = 65521;
    std::uint64_t lo = 1, hi = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // In a chunk of this many bytes the weighted sums stay below 2^31 in
    // their 32-bit lanes.
    constexpr std::size_t chunk = std::size_t(1) << 16;
    const __m128i zero = _mm_setzero_si128();
    // Each byte of a step weighted by how many of the step's bytes from it on.
    const __m128i w0 = _mm_setr_epi16(32, 31, 30, 29, 28, 27, 26, 25), w1 = _mm_setr_epi16(24, 23, 22, 21, 20, 19, 18, 17),
                  w2 = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9), w3 = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    auto lanes = [](__m128i v, int k) {  // the sum of v's k-bit lanes
        alignas(16) std::uint64_t q[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(q), v);
        return k == 64 ? q[0] + q[1] : (q[0] & 0xffffffff) + (q[0] >> 32) + (q[1] & 0xffffffff) + (q[1] >> 32);
    };
    while (n - i >= 32) {
        std::size_t end = i + std::min((n - i) & ~std::size_t(31), chunk), len = end - i;
        __m128i sum = zero, before = zero, weighted = zero;  // sums in 64, 64 and 32-bit lanes
        for (; i < end; i += 32) {
            __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 16));
            before = _mm_add_epi64(before, sum);
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(p, q), zero)) == 0xffff)
                continue;
            sum = _mm_add_epi64(sum, _mm_add_epi64(_mm_sad_epu8(p, zero), _mm_sad_epu8(q, zero)));
            __m128i a = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(p, zero), w0), _mm_madd_epi16(_mm_unpackhi_epi8(p, zero), w1));
            __m128i c = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(q, zero), w2), _mm_madd_epi16(_mm_unpackhi_epi8(q, zero), w3));
            weighted = _mm_add_epi32(weighted, _mm_add_epi32(a, c));
        }
        hi = (hi + len * lo + 32 * lanes(before, 64) + lanes(weighted, 32)) % mod;
        lo = (lo + lanes(sum, 64)) % mod;
    }
#endif
    // From sums below mod, this many bytes keep hi below 2^32.
    constexpr std::size_t most = 5552;
    while (i < n) {
        for (std::size_t end = std::min(n, i + most); i < end; ++i)
            lo += b[i], hi += lo;
        lo %= mod, hi %= mod;
    }
    return static_cast<std::uint32_t>(hi << 16 | lo);
}

}  // namespace

void pixdeflate(zipwork& z, const std::uint8_t* b, int w, int h, int per, std::string& out)
{
    std::size_t size = std::size_t(w) * h * std::size_t(per);
    std::vector<std::uint32_t>& syms = z.syms;
    syms.clear();
    std::array<std::uint32_t, litlens> lfreq{};
    std::array<std::uint32_t, dists> dfreq{};
    // The offsets, in bytes, that an enlarged picture repeats from: the
    // pixel before and the row above, each from where it is within the window.
    // (The row above shifted by a pixel or two found hardly any match more
    // in the changed pixels of the figure's frames, and cost a tenth more time.)
    const long n = static_cast<long>(size), row = long(w) * per;
    const long perfrom = per <= window ? per : n, rowfrom = row <= window ? row : n;
    // Where each offset's match last measured ends: from there on it is
    // known without comparing again (a match may go a symbol at a time).
    long perend = 0, rowend = 0;
    auto literal = [&](long i) {
        syms.push_back(b[i]);
        ++lfreq[b[i]];
    };
    for (long i = 0; i < n;) {
        bool pixel = i >= perfrom && b[i] == b[i - per], above = i >= rowfrom && b[i] == b[i - row];
        if (!pixel && !above) {  // most literals: no match at all
            literal(i++);
            continue;
        }
        long most = n - i, best = pixel ? matched(b, i, per, most, perend) : 0, from = per;
        // A distance from the rows costs extra bits that the pixel before's
        // does not: a short match from them goes as the pixel before or as
        // literals, and a long one a symbol at a time; each gives way where
        // the pixel before, or a literal and then the pixel before, covers as
        // much (a long one: a whole symbol). It is measured only where it
        // may be longer: where the byte just past the pixel before's matches.
        if (above && best < enough && (best == 0 || (best < most && b[i + best] == b[i + best - row]))) {
            long before = best, len = matched(b, i, row, most, rowend);
            if (len > before && len >= fromrow && !(len > maxmatch && before >= maxmatch)) {
                long after = std::min(len - 1, long(maxmatch));
                if (before < 3 && samebytes(b + i + 1, b + i + 1 - per, after) == after)
                    best = 0;
                else
                    best = std::min(len, long(maxmatch)), from = row;
            }
        }
        // A long match goes in whole symbols; what is left is chosen again,
        // as the row above may cover it and more.
        if (best > maxmatch)
            best -= best % maxmatch;
        if (best < 3) {
            literal(i++);
            continue;
        }
        i += best;
        for (int dc = distcode(static_cast<int>(from)); best > 0;) {
            long len = std::min(best, long(maxmatch));
            syms.push_back(std::uint32_t(len) << 16 | std::uint32_t(from));
            ++lfreq[257 + lencodes[len]];
            ++dfreq[dc];
            best -= len;
        }
    }
    ++lfreq[eob];

    // Only the symbols used are looked at from here on: a layer's image
    // uses a few of the 286.
    std::array<std::uint8_t, litlens + dists> lens{};
    std::uint8_t* llens = lens.data();
    std::uint8_t* dlens = lens.data() + litlens;
    std::array<std::uint16_t, litlens> lused;
    std::array<std::uint16_t, dists> dused;
    // The fixed codes' size but for the extra bits, which both blocks share,
    // and those bits.
    long fixed = 0, extra = 0;
    int lm = usedsyms(lfreq.data(), litlens, lused.data()), dm = usedsyms(dfreq.data(), dists, dused.data());
    for (int i = 0; i < lm; ++i) {
        int s = lused[i];
        fixed += long(lfreq[s]) * fixedtree.llens[s];
        extra += s > eob ? long(lfreq[s]) * lenextra[s - 257] : 0;
    }
    for (int i = 0; i < dm; ++i) {
        fixed += long(dfreq[dused[i]]) * fixedtree.dlens[dused[i]];
        extra += long(dfreq[dused[i]]) * distextra(dused[i]);
    }
    lm = huffman(lfreq.data(), lused.data(), lm, 15, llens);
    dm = huffman(dfreq.data(), dused.data(), dm, 15, dlens);
    int hlit = std::max(257, lused[lm - 1] + 1), hdist = dused[dm - 1] + 1;
    // Both trees' code lengths as the header lists them, one after the other.
    std::array<std::uint16_t, litlens + dists> at;
    std::array<std::uint8_t, litlens + dists> len;
    for (int i = 0; i < lm; ++i)
        at[i] = lused[i], len[i] = llens[lused[i]];
    for (int i = 0; i < dm; ++i)
        at[lm + i] = static_cast<std::uint16_t>(hlit + dused[i]), len[lm + i] = dlens[dused[i]];
    std::array<std::uint16_t, litlens + dists> rl;
    int rls = runlengths(at.data(), len.data(), lm + dm, hlit + hdist, rl.data());
    std::array<std::uint32_t, lengths> cfreq{};
    for (int i = 0; i < rls; ++i)
        ++cfreq[rl[i] & 0xff];
    std::array<std::uint8_t, lengths> clens{};
    std::array<std::uint16_t, lengths> cused;
    int cm = huffman(cfreq.data(), cused.data(), usedsyms(cfreq.data(), lengths, cused.data()), 7, clens.data());
    int hclen = lengths;
    while (hclen > 4 && !clens[order[hclen - 1]])
        --hclen;

    long own = 14 + 3L * hclen;  // the same for the block's own codes
    for (int i = 0; i < rls; ++i)
        own += clens[rl[i] & 0xff] + runextra(rl[i] & 0xff);
    for (int i = 0; i < lm; ++i)
        own += long(lfreq[lused[i]]) * llens[lused[i]];
    for (int i = 0; i < dm; ++i)
        own += long(dfreq[dused[i]]) * dlens[dused[i]];
    bool dynamic = own < fixed;

    std::array<std::uint16_t, litlens> ownl;
    std::array<std::uint16_t, dists> ownd;
    const std::uint16_t* lcodes = fixedtree.lcodes.data();
    const std::uint16_t* dcodes = fixedtree.dcodes.data();
    const std::uint8_t* ll = llens;
    const std::uint8_t* dl = dlens;
    if (dynamic) {
        canonical(llens, lused.data(), lm, ownl.data());
        canonical(dlens, dused.data(), dm, ownd.data());
        lcodes = ownl.data(), dcodes = ownd.data();
    } else {
        ll = fixedtree.llens.data(), dl = fixedtree.dlens.data();
    }

    out += '\x78';  // deflate, a 32 KB window
    out += '\x01';  // no dictionary; the check bits
    // The block's bits, and the last store's past them.
    std::size_t start = out.size();
    out.resize(start + std::size_t(3 + (dynamic ? own : fixed) + extra + 7) / 8 + 8);
    bitsout bits{reinterpret_cast<std::uint8_t*>(out.data() + start)};
    bits.put(1, 1);  // the last block
    bits.put(dynamic ? 2 : 1, 2);
    if (dynamic) {
        std::array<std::uint16_t, lengths> ccodes;
        canonical(clens.data(), cused.data(), cm, ccodes.data());
        bits.put(static_cast<std::uint32_t>(hlit - 257), 5);
        bits.put(static_cast<std::uint32_t>(hdist - 1), 5);
        bits.put(static_cast<std::uint32_t>(hclen - 4), 4);
        for (int i = 0; i < hclen; ++i)
            bits.put(clens[order[i]], 3);
        for (int i = 0; i < rls; ++i) {
            int sym = rl[i] & 0xff;
            bits.put(ccodes[sym] | std::uint32_t(rl[i] >> 8) << clens[sym], clens[sym] + runextra(sym));
        }
    }
    // The two distances' codes with their extra bits above, and how many
    // bits: the pixel before's and the row above's, each where it is in reach.
    struct code {
        std::uint64_t bits = 0;
        int len = 0;
    };
    auto distance = [&](long d) {
        if (d < 1 || d > window)
            return code{};
        int dc = distcode(static_cast<int>(d));
        return code{dcodes[dc] | std::uint64_t(d - distbase[dc]) << dl[dc], dl[dc] + distextra(dc)};
    };
    const code perdist = distance(per), rowdist = distance(row);
    for (std::uint32_t s : syms) {
        std::uint32_t v = s >> 16;
        if (!v) {  // a literal byte
            bits.put(lcodes[s], ll[s]);
            continue;
        }
        // The length's code and extra bits, then the distance's: 48 bits at most.
        int lc = lencodes[v], lbits = ll[257 + lc] + lenextra[lc];
        const code& d = (s & 0xffff) == std::uint32_t(per) ? perdist : rowdist;
        bits.put(lcodes[257 + lc] | std::uint64_t(v - lenbase[lc]) << ll[257 + lc] | d.bits << lbits, lbits + d.len);
    }
    bits.put(lcodes[eob], ll[eob]);
    bits.flush();
    out.resize(std::size_t(reinterpret_cast<char*>(bits.o) - out.data()));
    std::uint32_t check = adler(b, size);
    for (int k = 3; k >= 0; --k)
        out += static_cast<char>(check >> (8 * k) & 0xff);
}
