// Kitty graphics. The picture is a grid of tiles, each an image of its own
// (kitty uploads a whole image again for every edit of it), and above them
// layers: a frame's changed pixels go as a few new images around them, placed
// above everything on show at a z of their own, their other pixels
// transparent, deflated. The trail erases the line drawn eight frames before:
// that is deleting that frame's layer (one short command), which shows what
// was beneath it again, instead of sending those pixels once more. Black
// where the tiles show goes into the tiles, as edits of them: nothing brings
// back what was there.

#include "platform/native/terminal/kitty.h"

#include <algorithm>
#include <bit>
#include <initializer_list>

#include "platform/native/terminal/escapes.h"
#include "platform/native/terminal/kittyimage.h"

namespace {

// Tiles of about `tilesize` pixels square, at most `tilegrid` across and down.
// Two sets of ids in turn, so that a new picture is placed before the old one
// goes (sending an image again under the id on show blanks it meanwhile): tile
// k of set n is `firstid + n * tilemax + k`.
constexpr int tilesize = 128, tilegrid = 8, tilemax = tilegrid * tilegrid;
constexpr int firstid = 0x5701;

// A tile's changed pixels go as at most `editsmost` rectangles, one more when
// that saves `editcost` transparent pixels: each edit makes kitty upload the
// whole tile again, and transparent pixels cost deflate time, few bytes.
constexpr long editcost = 1024;
constexpr std::size_t editsmost = 2;

constexpr int tileid(int set, int k) { return firstid + set * tilemax + k; }

// Layers' images take the ids from `pieceid(0)` on. Layers stack by z from
// `zfirst` up (the tiles are at 0), one z each, so that one command deletes a
// layer. Images less than `piecenear` pixels apart are one layer.
constexpr int pieceid(int j) { return tileid(2, 0) + j; }
constexpr int zfirst = 1;
constexpr int piecenear = 32;

// A layer whose pixels the frame mostly changes, `deletegain` at least, is
// deleted: what is beneath it shows again, and where that is not the picture
// the new layer has it.
constexpr long deletegain = 64;

// A frame starts with this many slots and ids free at least: a frame makes
// at most two images a tile.
constexpr int layersfree = 4;
constexpr std::size_t idsfree = 2 * tilemax;

// Image `id` was sent: the purges and the way out delete it.
void marksent(kittytiles& k, int id)
{
    k.sent.resize(pieceid(kittypieces) - tileid(0, 0));
    k.sentcount += !k.sent[id - tileid(0, 0)];
    k.sent[id - tileid(0, 0)] = true;
}

// Which image shows picture pixel `at` (0 a tile, 1 + i layer i).
std::uint8_t ownerof(const pixpicture& p, std::size_t at) { return static_cast<std::uint8_t>(p.shown[at] >> 24); }

// Image `who` (as ownerof) shows picture pixel `at` from now on.
void own(pixpicture& p, std::size_t at, std::uint8_t who)
{
    p.shown[at] = (p.shown[at] & colourbits) | std::uint32_t(who) << 24;
}

// The picture's tile at column `c`, row `r`, in its pixels.
rect tile(const kittytiles& k, const pixpicture& p, int c, int r)
{
    int x0 = c * k.tilew, y0 = r * k.tileh;
    return {x0, y0, std::min(x0 + k.tilew, p.at.w) - 1, std::min(y0 + k.tileh, p.at.h) - 1};
}

// Appends a key of a command, `name` (with its comma and equals sign) and the
// decimal `v`.
void appendkey(std::string& keys, const char* name, long v)
{
    keys += name;
    decimal(keys, v);
}

// The first and last of a row's fresh pixels in x0 ... x1 (first > last:
// none), eight flags a step (a row's are a few, mostly).
void freshrun(const std::uint8_t* fresh, int x0, int x1, int& first, int& last)
{
    first = x0, last = x1;
    for (; first + 8 <= x1 + 1; first += 8)
        if (std::uint64_t f = freshflags(fresh + first)) {
            first += std::countr_zero(f) / 8;
            break;
        }
    while (first <= x1 && !fresh[first])
        ++first;
    if (first > x1)
        return;
    for (; last - 8 >= first; last -= 8)
        if (std::uint64_t f = freshflags(fresh + last - 7)) {
            last -= std::countl_zero(f) / 8;
            break;
        }
    while (!fresh[last])
        --last;
}

// The fresh pixels of `s` under `changed`, each row's in each tile, gathered
// into few rectangles of the tile (k.plans).
void plantiles(kittytiles& k, const kittysource& s, const std::vector<rect>& changed)
{
    std::size_t tiles = std::size_t(k.tilecols) * k.tilerows;
    if (k.plans.size() != tiles)
        k.plans.assign(tiles, rectplan{editcost, editsmost, {}});
    for (rectplan& plan : k.plans)
        planclear(plan);
    for (const rect& r : changed)
        for (int y = r.y0; y <= r.y1; ++y) {
            const std::uint8_t* fresh = s.fresh + std::size_t(y) * s.pitch;
            for (int c = r.x0 / k.tilew; c <= r.x1 / k.tilew; ++c) {
                int a, e;
                freshrun(fresh, std::max(r.x0, c * k.tilew), std::min(r.x1, (c + 1) * k.tilew - 1), a, e);
                planblock(k.plans[std::size_t(y / k.tileh) * k.tilecols + c], a, y, e, y);
            }
        }
}

// The fresh pixels of `s` under `changed` as edits of the tiles they fall in.
// Returns the pixels the edits cover.
long tileedits(kittytiles& k, const pixpicture& p, const kittysource& s, const std::vector<rect>& changed, std::string& out)
{
    plantiles(k, s, changed);
    std::size_t tiles = k.plans.size();
    long sent = 0;
    std::string keys;
    for (std::size_t i = 0; i < tiles; ++i)
        for (const rect& b : k.plans[i].rects) {
            int c = static_cast<int>(i % k.tilecols), r = static_cast<int>(i / k.tilecols);
            rect t = tile(k, p, c, r);
            keys = "a=f,r=1";
            appendkey(keys, ",i=", tileid(k.set, r * k.tilecols + c));
            if (b.x0 > t.x0)  // 0 when left out
                appendkey(keys, ",x=", b.x0 - t.x0);
            if (b.y0 > t.y0)
                appendkey(keys, ",y=", b.y0 - t.y0);
            kittysend(k, s, keys, b, true, out);
            sent += long(b.x1 - b.x0 + 1) * (b.y1 - b.y0 + 1);
        }
    // Kitty shows an edit of the frame on show only once something else on
    // the screen changes: the hidden cursor is moved between two cells.
    if (sent) {
        k.nudge ^= 1;
        cursorto(out, std::min(k.nudge, p.cols - 1), 0);
    }
    return sent;
}

// `b` grown to hold picture pixel `at`.
void grow(rect& b, const pixpicture& p, std::size_t at)
{
    int x = static_cast<int>(at % std::size_t(p.at.w)), y = static_cast<int>(at / std::size_t(p.at.w));
    b = unite(b, {x, y, x, y});
}

// Pixel `at`, shown by the tiles and black now, to be sent as an edit of its
// tile (fresh there, no more in the picture); `b` holds it.
void totiles(kittytiles& k, pixpicture& p, std::size_t at, rect& b)
{
    p.fresh[at] = 0;
    k.basefresh[at] = 1;
    if (k.base[at])
        --k.baserow[at / std::size_t(p.at.w)];
    k.base[at] = 0;
    grow(b, p, at);
}

// Deletes layer `i` by its z, or with `byid` (its placements may be gone
// already, with the screen cleared) each of its images by id.
void deletelayer(kittytiles& k, int i, std::string& out, bool byid = false)
{
    kittylayer& l = k.layers[i];
    if (byid)
        for (const kittypiece& c : l.pieces)
            kittydelete(out, c.id);
    else
        kittydeletez(out, l.z);
    l.z = 0;
    l.visible = l.fresh = l.core = 0;
    l.suspect = false;
    for (kittypiece& c : l.pieces) {
        k.ids.push_back(c.id);
        k.spare.push_back(std::move(c.at));  // kept for the next images
        k.spare.push_back(std::move(c.px));
    }
    l.pieces.clear();
}

// Deleting layer i: with `apply`, done (what shows beneath it is its pixels'
// owner now, fresh where that differs from the picture, fresh no more where
// it does not); else only weighed: false where it would take away a pixel
// that is not fresh.
bool reveal(kittytiles& k, pixpicture& p, int i, bool apply, std::string& out)
{
    rect freshbox{p.at.w, p.at.h, -1, -1}, tilebox = freshbox;  // what it shows again, in layers and tiles
    std::uint8_t self = static_cast<std::uint8_t>(1 + i);
    int z = k.layers[i].z;
    using under = kittytiles::under;
    std::vector<under>& below = k.below;
    // The images below that overlap the layer, highest first.
    std::vector<under>& all = k.beneath;
    all.clear();
    for (int j = 0; j < kittylayers; ++j)
        if (const kittylayer& l = k.layers[j]; j != i && l.z && l.z < z && overlap(l.box, k.layers[i].box))
            for (const kittypiece& d : l.pieces)
                if (overlap(d.r, k.layers[i].box))
                    all.push_back({&d, l.z, static_cast<std::uint8_t>(1 + j), 0});
    std::sort(all.begin(), all.end(), [](const under& u, const under& v) { return u.z > v.z; });
    for (const kittypiece& c : k.layers[i].pieces) {
        below.clear();  // of those, the ones that overlap this image
        for (const under& u : all)
            if (overlap(u.image->r, c.r))
                below.push_back(u);
        int y = c.r.y0;  // the row of pixel `at`, which come in order
        std::size_t rowend = std::size_t(y + 1) * p.at.w;
        for (std::size_t n = 0; n < c.at.size(); ++n) {
            std::uint32_t at = c.at[n];
            for (; at >= rowend; rowend += p.at.w)
                ++y;
            if (ownerof(p, at) != self)
                continue;
            std::uint32_t what = k.baserow[y] ? k.base[at] : 0;  // mostly black: not read
            std::uint8_t who = 0;
            for (under& u : below) {  // each one's pixels walked once, in order
                const std::vector<std::uint32_t>& d = u.image->at;
                while (u.next < d.size() && d[u.next] < at)
                    ++u.next;
                if (u.next < d.size() && d[u.next] == at) {
                    what = u.image->px[u.next], who = u.owner;
                    break;
                }
            }
            bool same = what == (p.shown[at] & colourbits);
            if (!apply) {  // one pixel it takes away will do
                if (!same && !p.fresh[at])
                    return false;
                continue;
            }
            own(p, at, who);
            if (who)
                ++k.layers[who - 1].visible;
            p.fresh[at] = 0;
            if (!same && !who && !p.shown[at])
                totiles(k, p, at, tilebox);
            else if (!same)
                p.fresh[at] = 1, grow(freshbox, p, at);
        }
    }
    if (apply) {
        if (freshbox.x0 <= freshbox.x1)
            p.changed.push_back(freshbox);
        if (tilebox.x0 <= tilebox.x1)
            k.basechanged.push_back(tilebox);
        // The layers above that overlap it may now show only what is beneath.
        for (kittylayer& l : k.layers)
            if (l.z > z && !l.suspect && overlap(l.box, k.layers[i].box))
                l.suspect = std::any_of(l.pieces.begin(), l.pieces.end(), [&](const kittypiece& d) {
                    return std::any_of(k.layers[i].pieces.begin(), k.layers[i].pieces.end(),
                                       [&](const kittypiece& c) { return overlap(d.r, c.r); });
                });
        deletelayer(k, i, out);
    }
    return true;
}

// Which layers the frame's fresh pixels are on (their `fresh` counts). Black
// on the tiles (a line erased there) goes into them, fresh there: nothing
// will bring back what was there.
void sortfresh(kittytiles& k, pixpicture& p)
{
    for (kittylayer& l : k.layers)
        l.fresh = 0;
    k.basechanged.clear();
    for (std::size_t i = 0; i < p.changed.size(); ++i) {
        const rect& r = p.changed[i];
        rect b{r.x1 + 1, r.y1 + 1, r.x0 - 1, r.y0 - 1};
        for (std::uint32_t n = p.freshfrom[i]; n < p.freshfrom[i + 1]; ++n) {
            std::uint32_t at = p.freshat[n];
            if (std::uint8_t o = ownerof(p, at))
                ++k.layers[o - 1].fresh;
            else if (!p.shown[at])
                totiles(k, p, at, b);
        }
        if (b.x0 <= b.x1)
            k.basechanged.push_back(b);
    }
}

// Layers the frame mostly puts back deleted, oldest first; one more in turn
// looked at for showing nothing that differs from what is beneath. Then,
// while slots or ids run short, the layer that shows least (a line the trail
// will erase shows much): what differs beneath it is fresh.
void retirelayers(kittytiles& k, pixpicture& p, std::string& out)
{
    int order[kittylayers], n = 0;
    for (int j = 0; j < kittylayers; ++j)
        if (k.layers[j].z)
            order[n++] = j;
    for (int a = 1; a < n; ++a)  // oldest first
        for (int b = a; b > 0 && k.layers[order[b]].z < k.layers[order[b - 1]].z; --b)
            std::swap(order[b], order[b - 1]);
    k.reviewnext = (k.reviewnext + 1) % kittylayers;
    int live = n;
    for (int o = 0; o < n; ++o) {
        kittylayer& l = k.layers[order[o]];
        bool gone = !l.visible;
        if (gone)
            deletelayer(k, order[o], out);
        else if (l.fresh >= deletegain && l.fresh * 2 >= l.core)
            reveal(k, p, order[o], true, out), gone = true;
        else if ((l.suspect || order[o] == k.reviewnext) && !l.fresh && reveal(k, p, order[o], false, out))
            reveal(k, p, order[o], true, out), gone = true;
        l.suspect = false;
        live -= gone;
    }
    for (; live > 0 && (live > kittylayers - layersfree || k.ids.size() < idsfree); --live) {
        int least = -1;
        for (int j = 0; j < kittylayers; ++j)
            if (k.layers[j].z && (least < 0 || k.layers[j].visible < k.layers[least].visible))
                least = j;
        reveal(k, p, least, true, out);
    }
}

// Rectangles of k.pieces near one another are one layer: k.group gives each
// the first of its group. The trail's two lines are far apart, and only the
// one drawn goes when it is erased.
void groupnear(kittytiles& k)
{
    const std::vector<rect>& rects = k.pieces;
    std::size_t count = rects.size();
    k.group.resize(count);
    for (std::size_t a = 0; a < count; ++a)
        k.group[a] = static_cast<int>(a);
    auto near = [](const rect& a, const rect& b) {
        return a.x0 <= b.x1 + piecenear && b.x0 <= a.x1 + piecenear && a.y0 <= b.y1 + piecenear && b.y0 <= a.y1 + piecenear;
    };
    for (bool joined = true; joined;) {
        joined = false;
        for (std::size_t a = 0; a < count; ++a)
            for (std::size_t b = a + 1; b < count; ++b)
                if (k.group[a] != k.group[b] && near(rects[a], rects[b])) {
                    int from = std::max(k.group[a], k.group[b]), to = std::min(k.group[a], k.group[b]);
                    for (int& g : k.group)
                        if (g == from)
                            g = to;
                    joined = true;
                }
    }
}

// What is still fresh as new layers on top, where they show nothing else (a
// layer's unchanged pixels opaque would cover older layers' ones, which then
// show the layer's colour after those go). Groups beyond the free slots
// (four at least) share the last. Returns the pixels their images cover.
long newlayers(kittytiles& k, pixpicture& p, std::string& out)
{
    long sent = 0;
    kittysource s{p.shown.data(), p.fresh.data(), p.at.w, &p.ay};
    plantiles(k, s, p.changed);
    k.pieces.clear();
    for (const rectplan& plan : k.plans)
        k.pieces.insert(k.pieces.end(), plan.rects.begin(), plan.rects.end());
    groupnear(k);
    const std::vector<rect>& rects = k.pieces;
    std::size_t count = rects.size();
    std::string keys;
    int i = -1;
    for (std::size_t g = 0; g < count; ++g) {
        if (k.group[g] != static_cast<int>(g))
            continue;
        int j = 0;
        while (j < kittylayers && k.layers[j].z)
            ++j;
        if (j < kittylayers || i < 0) {
            i = j;
            k.layers[i].z = ++k.zlast;
        }
        kittylayer& l = k.layers[i];
        std::uint8_t self = static_cast<std::uint8_t>(1 + i);
        for (std::size_t m = g; m < count; ++m) {
            if (k.group[m] != static_cast<int>(g))
                continue;
            const rect& b = rects[m];
            int px = p.at.x + b.x0, py = p.at.y + b.y0;
            cursorto(out, px / p.cellw, py / p.cellh);
            keys = "a=T";
            int id = k.ids.back();
            k.ids.pop_back();
            marksent(k, id);
            appendkey(keys, ",i=", id);
            keys += ",C=1";
            if (px % p.cellw)  // 0 when left out
                appendkey(keys, ",X=", px % p.cellw);
            if (py % p.cellh)
                appendkey(keys, ",Y=", py % p.cellh);
            appendkey(keys, ",z=", l.z);
            // Its opaque pixels are the fresh ones (listed as it is made): it
            // shows them from now on.
            kittypiece& c = l.pieces.emplace_back();
            c.r = b;
            c.id = id;
            l.box = l.pieces.size() == 1 ? b : unite(l.box, b);
            for (std::vector<std::uint32_t>* v : {&c.at, &c.px})
                if (!k.spare.empty()) {
                    *v = std::move(k.spare.back());
                    k.spare.pop_back();
                    v->clear();
                }
            s.into = &c;
            kittysend(k, s, keys, b, true, out);
            for (std::uint32_t at : c.at)
                if (std::uint8_t o = ownerof(p, at); o != self) {
                    if (o)
                        --k.layers[o - 1].visible;
                    own(p, at, self);
                    ++l.visible;
                }
            l.core += static_cast<long>(c.at.size());
            int w = b.x1 - b.x0 + 1, h = b.y1 - b.y0 + 1;
            sent += long(w) * h;
        }
    }
    return sent;
}

}  // namespace

void kittylayout(kittytiles& k, const pixpicture& p, int spancols, int spanrows)
{
    pixforget(k.made);
    bool one = spancols > 0 && spanrows > 0;
    k.spancols = one ? spancols : 0;
    k.spanrows = one ? spanrows : 0;
    k.tilecols = one ? 1 : std::min(tilegrid, (p.at.w + tilesize - 1) / tilesize);
    k.tilerows = one ? 1 : std::min(tilegrid, (p.at.h + tilesize - 1) / tilesize);
    k.tilew = (p.at.w + k.tilecols - 1) / k.tilecols;
    k.tileh = (p.at.h + k.tilerows - 1) / k.tilerows;
}

void kittyfull(kittytiles& k, pixpicture& p, std::string& ahead, std::string& out)
{
    int old = k.set, oldn = k.placed;
    k.set ^= 1;
    std::string keys;
    kittysource s{p.shown.data(), p.fresh.data(), p.at.w, &p.ay};
    for (int r = 0; r < k.tilerows; ++r)
        for (int c = 0; c < k.tilecols; ++c) {
            keys = "a=t";
            appendkey(keys, ",i=", tileid(k.set, r * k.tilecols + c));
            marksent(k, tileid(k.set, r * k.tilecols + c));
            kittysend(k, s, keys, tile(k, p, c, r), false, ahead);
        }
    for (int r = 0; r < k.tilerows; ++r)
        for (int c = 0; c < k.tilecols; ++c) {
            rect t = tile(k, p, c, r);
            int px = p.at.x + t.x0, py = p.at.y + t.y0;
            cursorto(out, px / p.cellw, py / p.cellh);
            out += "\033_Ga=p";
            appendkey(out, ",i=", tileid(k.set, r * k.tilecols + c));
            appendkey(out, ",p=1,C=1,X=", px % p.cellw);
            appendkey(out, ",Y=", py % p.cellh);
            if (k.spancols) {
                appendkey(out, ",c=", k.spancols);
                appendkey(out, ",r=", k.spanrows);
            }
            out += ",q=2\033\\";
        }
    k.placed = k.tilecols * k.tilerows;
    for (int i = 0; i < oldn; ++i)
        kittydelete(out, tileid(old, i));
    for (int i = 0; i < kittylayers; ++i)
        if (k.layers[i].z)
            deletelayer(k, i, out, true);
    k.zlast = zfirst - 1;
    k.ids.clear();
    for (int j = kittypieces - 1; j >= 0; --j)
        k.ids.push_back(pieceid(j));
    for (std::uint32_t& v : p.shown)  // the tiles show everything
        v &= colourbits;
    k.base = p.shown;
    k.baserow.resize(p.at.h);
    for (int y = 0; y < p.at.h; ++y) {
        const std::uint32_t* row = k.base.data() + std::size_t(y) * p.at.w;
        auto lit = [](std::uint32_t v) { return v != 0; };
        k.baserow[y] = static_cast<std::uint32_t>(std::count_if(row, row + p.at.w, lit));
    }
    k.basefresh.assign(p.shown.size(), 0);
}

long kittyedits(kittytiles& k, pixpicture& p, std::string& out)
{
    if (k.zlast >= kittyzmost) {  // years on: z starts again from a new set of tiles
        kittyfull(k, p, out, out);
        return long(p.at.w) * p.at.h;
    }
    sortfresh(k, p);
    retirelayers(k, p, out);
    long sent = 0;
    if (!k.basechanged.empty())
        sent += tileedits(k, p, kittysource{k.base.data(), k.basefresh.data(), p.at.w, nullptr}, k.basechanged, out);
    return sent + newlayers(k, p, out);
}

void kittypurge(const kittytiles& k, bool keep, std::string& out)
{
    for (std::size_t i = 0; i < k.sent.size(); ++i) {
        int id = tileid(0, 0) + static_cast<int>(i);
        bool onshow = id >= tileid(k.set, 0) && id < tileid(k.set, k.placed);
        if (k.sent[i] && !(keep && onshow))
            kittydelete(out, id);
    }
}

long kittyimages(const kittytiles& k)
{
    long n = k.placed;
    for (const kittylayer& l : k.layers)
        n += static_cast<long>(l.pieces.size());
    return n;
}
