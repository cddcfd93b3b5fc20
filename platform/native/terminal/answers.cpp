#include "platform/native/terminal/answers.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The id of the kitty query's image, which its answer names.
constexpr int queryid = 31;

}  // namespace

std::string pixquery(bool cellsize)
{
    char kitty[80];
    std::snprintf(kitty, sizeof kitty, "\033_Gi=%d,s=1,v=1,a=q,t=d,f=24;AAAA\033\\", queryid);
    std::string q = kitty;
    q += "\033[?2026$p";
    if (cellsize)
        q += "\033[16t";
    q += "\033[c";
    return q;
}

void pixparse(pixanswers& a, const char* p, int n, bool last)
{
    std::string in = a.part;
    in.append(p, static_cast<std::size_t>(n));
    a.part.clear();
    std::size_t i = 0;
    while (i < in.size()) {
        if (in[i] != '\033' || a.done) {
            a.keys += in[i++];
            continue;
        }
        if (i + 1 >= in.size()) {
            if (last)
                a.keys += in[i];
            else
                a.part = in.substr(i);
            return;
        }
        char kind = in[i + 1];
        if (kind == '_') {
            // Application program command: a kitty graphics answer "G...;msg", up to ST.
            std::size_t end = in.find("\033\\", i + 2);
            if (end == std::string::npos) {
                if (last)
                    a.keys += in.substr(i);
                else
                    a.part = in.substr(i);
                return;
            }
            std::string body = in.substr(i + 2, end - i - 2);
            char id[16];
            std::snprintf(id, sizeof id, "i=%d", queryid);
            std::size_t semi = body.find(';');
            if (body.size() > 1 && body[0] == 'G' && body.find(id) != std::string::npos && semi != std::string::npos &&
                body.compare(semi + 1, std::string::npos, "OK") == 0)
                a.kitty = true;
            i = end + 2;
            continue;
        }
        if (kind != '[') {
            a.keys += in[i++];
            continue;
        }
        // A control sequence: parameters, intermediates, a final byte.
        std::size_t j = i + 2;
        while (j < in.size() && in[j] >= 0x30 && in[j] <= 0x3f)
            ++j;
        std::size_t params = j;
        while (j < in.size() && in[j] >= 0x20 && in[j] <= 0x2f)
            ++j;
        if (j >= in.size()) {
            if (last)
                a.keys += in.substr(i);
            else
                a.part = in.substr(i);
            return;
        }
        std::string par = in.substr(i + 2, params - i - 2), mid = in.substr(params, j - params);
        char final = in[j];
        bool answer = false;
        if (final == 'c' && mid.empty() && !par.empty() && par[0] == '?') {
            answer = a.done = true;
            for (std::size_t k = 1; k < par.size();) {
                std::size_t e = par.find(';', k);
                if (e == std::string::npos)
                    e = par.size();
                if (par.compare(k, e - k, "4") == 0)
                    a.sixel = true;
                k = e + 1;
            }
        } else if (final == 't' && mid.empty()) {
            int kind6 = 0, h = 0, w = 0;
            if (std::sscanf(par.c_str(), "%d;%d;%d", &kind6, &h, &w) == 3 && kind6 == 6) {
                answer = true;
                a.cellw = w > 0 ? w : 0;
                a.cellh = h > 0 ? h : 0;
            }
        } else if (final == 'y' && mid == "$" && par.rfind("?2026;", 0) == 0) {
            answer = true;
            int v = std::atoi(par.c_str() + 6);
            a.synced = v == 1 || v == 2;
        }
        if (!answer)
            a.keys.append(in, i, j + 1 - i);
        i = j + 1;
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
