#include "platform/native/terminal/answers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/native/terminal/termkeys.h"

namespace {

// The id of the kitty query's image, which its answer names.
constexpr int queryid = 31;

// The longest sequence taken whole; one that runs on beyond it is no answer
// (or one given up: its bytes so far are taken out, the rest is input again).
constexpr std::size_t longest = inputlongest;

enum { unfinished = -1, notanswer = 0, answer = 1 };

// Kitty's answer to our query, "Gi=31;OK" or "Gi=31;ENOENT:...".
void kittysaid(pixanswers& a, const std::string& body)
{
    char id[16];
    std::snprintf(id, sizeof id, "Gi=%d", queryid);
    std::size_t semi = body.find(';');
    if (body.rfind(id, 0) == 0 && semi != std::string::npos && body.compare(semi + 1, std::string::npos, "OK") == 0)
        a.kitty = true;
}

// The text of a string sequence from `i` (ESC _ or ESC P), printable from
// `from` on to `j`, ends with ST or where a control cuts it short (`end`:
// after it); one that runs on to `longest` is taken whole, unread (j: npos).
int untilst(const std::string& in, std::size_t i, std::size_t from, std::size_t& j, std::size_t& end)
{
    j = from;
    while (j < in.size() && j - i < longest && in[j] >= 0x20 && in[j] < 0x7f)
        ++j;
    if (j - i >= longest) {
        end = j, j = std::string::npos;
        return answer;
    }
    if (j == in.size() || (in[j] == '\033' && j + 1 == in.size()))
        return unfinished;
    end = in[j] == '\033' && in[j + 1] == '\\' ? j + 2 : j;
    return answer;
}

// An application program command from `i` (ESC _): kitty graphics answers
// start with G and end with ST; one cut short by a control or another escape
// sequence ends there.
int apc(pixanswers& a, const std::string& in, std::size_t i, std::size_t& end)
{
    if (i + 2 >= in.size())
        return unfinished;
    if (in[i + 2] != 'G') {
        end = i + 1;
        return notanswer;
    }
    std::size_t j;
    int got = untilst(in, i, i + 3, j, end);
    if (got == answer && j != std::string::npos)
        kittysaid(a, in.substr(i + 2, j - i - 2));
    return got;
}

// A device control string from `i` (ESC P): XTVERSION's answer, "> |" and
// the terminal's name and version, ends with ST; one cut short by a control
// ends there, one that runs on beyond `longest` is no answer.
int dcs(pixanswers& a, const std::string& in, std::size_t i, std::size_t& end)
{
    constexpr char start[] = "\033P>|";
    std::size_t have = std::min(in.size() - i, sizeof start - 1);
    bool begins = in.compare(i, have, start, have) == 0;
    if (begins && have < sizeof start - 1)
        return unfinished;
    if (!begins) {
        end = i + 1;
        return notanswer;
    }
    std::size_t j;
    int got = untilst(in, i, i + 4, j, end);
    if (got == answer && j != std::string::npos)
        a.xterm = in.compare(i + 4, 6, "XTerm(") == 0;
    return got;
}

// A control sequence from `i` (ESC [): parameters, intermediates, a final byte.
int csi(pixanswers& a, const std::string& in, std::size_t i, std::size_t& end)
{
    std::size_t j = i + 2;
    while (j < in.size() && in[j] >= 0x30 && in[j] <= 0x3f)
        ++j;
    std::size_t params = j;
    while (j < in.size() && in[j] >= 0x20 && in[j] <= 0x2f)
        ++j;
    if (j >= in.size()) {
        end = j;
        return j - i >= longest ? notanswer : unfinished;
    }
    if (in[j] < 0x40 || in[j] > 0x7e) {
        end = j;  // broken off: what came so far is no answer
        return notanswer;
    }
    end = j + 1;
    std::string par = in.substr(i + 2, params - i - 2), mid = in.substr(params, j - params);
    char final = in[j];
    if (final == 'c' && mid.empty() && !par.empty()) {
        if (par[0] == '>')
            return answer;  // secondary attributes: not asked, not counted
        if (par[0] != '?' && (par[0] < '0' || par[0] > '9'))
            return notanswer;
        a.done = true;
        ++a.attributes;
        for (std::size_t k = par[0] == '?'; k < par.size();) {
            std::size_t e = par.find(';', k);
            if (e == std::string::npos)
                e = par.size();
            if (par.compare(k, e - k, "4") == 0)
                a.sixel = true;
            k = e + 1;
        }
        return answer;
    }
    if (final == 't' && mid.empty()) {
        int kind = 0, h = 0, w = 0;
        char extra;
        if (std::sscanf(par.c_str(), "%d;%d;%d%c", &kind, &h, &w, &extra) != 3 || kind != 6)
            return notanswer;
        a.cellw = w > 0 ? w : 0;
        a.cellh = h > 0 ? h : 0;
        return answer;
    }
    if (final == 'y' && mid == "$" && !par.empty() && par[0] == '?') {
        if (par.rfind("?2026;", 0) == 0) {
            int v = std::atoi(par.c_str() + 6);
            a.synced = v == 1 || v == 2;
        }
        return answer;
    }
    return notanswer;
}

// The sequence at `i` (an ESC): an answer, not one (its bytes up to `end` are
// input), or unfinished.
int sequence(pixanswers& a, const std::string& in, std::size_t i, std::size_t& end)
{
    if (i + 1 >= in.size())
        return unfinished;
    if (in[i + 1] == '_')
        return apc(a, in, i, end);
    if (in[i + 1] == '[')
        return csi(a, in, i, end);
    if (in[i + 1] == 'P')
        return dcs(a, in, i, end);
    end = i + 1;
    return notanswer;
}

}  // namespace

std::string pixquery(bool cellsize)
{
    char kitty[80];
    std::snprintf(kitty, sizeof kitty, "\033_Gi=%d,s=1,v=1,a=q,t=d,f=24;AAAA\033\\", queryid);
    std::string q = kitty;
    q += "\033[?2026$p\033[>0q";
    if (cellsize)
        q += "\033[16t";
    q += pixpace;
    return q;
}

bool pixunsure(const pixanswers& a)
{
    const std::string& s = a.part;
    return !s.empty() && s.rfind("\033[?", 0) != 0 && s.rfind("\033[>", 0) != 0 && s.rfind("\033_G", 0) != 0 &&
           s.rfind("\033P>", 0) != 0;
}

void pixparse(pixanswers& a, const char* p, int n, bool last)
{
    std::string in = std::move(a.part);
    a.part.clear();
    in.append(p, static_cast<std::size_t>(n));
    std::size_t i = 0;
    while (i < in.size()) {
        if (in[i] != '\033') {
            std::size_t e = in.find('\033', i);
            e = e == std::string::npos ? in.size() : e;
            a.keys.append(in, i, e - i);
            i = e;
            continue;
        }
        std::size_t end = i;
        int got = sequence(a, in, i, end);
        if (got == unfinished) {
            a.part = in.substr(i);
            if (last) {
                if (pixunsure(a))
                    a.keys += a.part;
                a.part.clear();
            }
            return;
        }
        if (got == notanswer)
            a.keys.append(in, i, end - i);
        i = end;
    }
}

pixkind pixchoose(const pixanswers& a)
{
    if (a.kitty)
        return pixkitty;
    if (a.sixel)
        return pixsixel;
    return pixnone;
}
