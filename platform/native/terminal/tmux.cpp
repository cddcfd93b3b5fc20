#include "platform/native/terminal/tmux.h"

#include <string>
#include <string_view>

namespace {

// The sequences, besides kitty's commands, that go to the terminal outside.
constexpr std::string_view outside[] = {"\033[?2026h", "\033[?2026l"};

}  // namespace

void tmuxpass(std::string_view s, std::string& out)
{
    out += "\033Ptmux;";
    for (char c : s) {
        if (c == '\033')
            out += '\033';
        out += c;
    }
    out += "\033\\";
}

namespace {

// The cursor position at `s` (ESC [ row ; col H), 1-based; its length, or 0.
std::size_t position(std::string_view s, long& row, long& col)
{
    std::size_t i = 2;
    auto number = [&](long& v) {
        std::size_t from = i;
        for (v = 0; i < s.size() && s[i] >= '0' && s[i] <= '9' && i - from < 6; ++i)
            v = v * 10 + (s[i] - '0');
        return i > from;
    };
    if (s.substr(0, 2) != "\033[" || !number(row) || i >= s.size() || s[i++] != ';' || !number(col) ||
        i >= s.size() || s[i] != 'H')
        return 0;
    return i + 1;
}

}  // namespace

void tmuxwrap(const std::string& in, std::string& out, int left, int top)
{
    std::string_view s = in;
    std::string outer;      // for the terminal outside, not passed on yet
    std::size_t plain = 0;  // where the bytes for tmux itself began
    auto pass = [&] {
        if (!outer.empty())
            tmuxpass(outer, out);
        outer.clear();
    };
    for (std::size_t i = s.find('\033'); i != std::string_view::npos; i = s.find('\033', i)) {
        std::size_t end = 0;
        long row, col;
        bool move = false;
        if (std::size_t n = position(s.substr(i), row, col)) {
            end = i + n;
            move = true;
        } else if (s.substr(i, 2) == "\033_") {
            std::size_t st = s.find("\033\\", i + 2);
            end = st == std::string_view::npos ? s.size() : st + 2;
        } else {
            for (std::string_view q : outside)
                if (s.substr(i, q.size()) == q)
                    end = i + q.size();
        }
        if (!end) {
            ++i;
            continue;
        }
        if (i > plain) {  // bytes for tmux in between: what came before goes first
            pass();
            out.append(s.substr(plain, i - plain));
        }
        if (move) {  // tmux moves its cursor, and the one outside moves with the command after it
            out.append(s.substr(i, end - i));
            outer += "\033[" + std::to_string(row + top) + ';' + std::to_string(col + left) + 'H';
        } else {
            outer.append(s.substr(i, end - i));
        }
        plain = i = end;
    }
    pass();
    out.append(s.substr(plain));
}
