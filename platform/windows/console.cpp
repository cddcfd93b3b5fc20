// The console the program was started from: its input as keys (input records
// with their scan codes, or piped bytes read as a terminal's), a screen of its
// own for the picture, and everything as found on every way out: a key,
// Ctrl+C, Ctrl+Break, the console window closed.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/native/terminal/termkeys.h"
#include "platform/vga.h"
#include "platform/windows/windows.h"

namespace {

bool prepared;
HANDLE in = INVALID_HANDLE_VALUE, out = INVALID_HANDLE_VALUE;
bool records;         // standard input is a console: its input records are the keys
DWORD inmode;         // its mode as found
bool raw;             // and ours in force
HANDLE volatile screen;  // our screen buffer, while it is the active one

// Ctrl+C, Ctrl+Break, the console closed: the handler notes which and wakes
// the wait through `wake`; the program acts on it there.
HANDLE wake;
volatile LONG fatal = -1;

// Piped input has no handle to wait on: a thread reads it into `piped` and
// sets `pipeready` while bytes wait there or the pipe is at its end.
HANDLE pipeready;
CRITICAL_SECTION pipelock;
std::string piped;
bool pipeend;   // under pipelock
bool ended;     // no more keys: taken from the pipe's end

DWORD WINAPI pipereader(void*)
{
    for (;;) {
        char buf[4096];
        DWORD n = 0;
        bool ok = ReadFile(in, buf, sizeof buf, &n, nullptr);
        EnterCriticalSection(&pipelock);
        piped.append(buf, n);
        pipeend = !ok || n == 0;
        SetEvent(pipeready);
        LeaveCriticalSection(&pipelock);
        if (!ok || n == 0)
            return 0;
    }
}

BOOL WINAPI onctrl(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    InterlockedCompareExchange(&fatal, static_cast<LONG>(event), -1);
    SetEvent(wake);
    // The program ends at its next wake-up, well within a retrace; should it
    // be stuck (a console that does not take its writes), it ends from here.
    Sleep(1000);
    consolerestore();
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

// The codes of a key pressed, as an input record gives it: how many.
int codes(const KEY_EVENT_RECORD& k, std::uint8_t out[2])
{
    if (!k.bKeyDown)
        return 0;
    DWORD s = k.dwControlKeyState;
    winkey w{k.wVirtualScanCode, (s & ENHANCED_KEY) != 0, k.wVirtualKeyCode, k.uChar.UnicodeChar,
             (s & SHIFT_PRESSED) != 0, (s & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0,
             (s & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0, false, (s & NUMLOCK_ON) != 0};
    return wincodes(w, out);
}

// Drops the first `n` input records.
void drop(DWORD n)
{
    INPUT_RECORD r[64];
    while (n > 0) {
        DWORD got = 0;
        if (!ReadConsoleInputW(in, r, n < 64 ? n : 64, &got) || got == 0)
            return;
        n -= got;
    }
}

bool readrecords(bool read)
{
    INPUT_RECORD r[64];
    DWORD n = 0;
    while (GetNumberOfConsoleInputEvents(in, &n) && n > 0 && PeekConsoleInputW(in, r, 64, &n) && n > 0) {
        for (DWORD i = 0; i < n; ++i) {
            std::uint8_t c[2];
            int k = r[i].EventType == KEY_EVENT ? codes(r[i].Event.KeyEvent, c) : 0;
            if (k == 0)
                continue;
            if (!read) {
                drop(i);
                vga::keyseen();
                return true;
            }
            drop(i + 1);
            int repeat = r[i].Event.KeyEvent.wRepeatCount;
            for (int t = 0; t < (repeat < 1 ? 1 : repeat > 16 ? 16 : repeat); ++t)
                for (int j = 0; j < k; ++j)
                    vga::keypush(c[j]);
            return true;
        }
        drop(n);
    }
    return true;
}

// Piped bytes as a terminal's: one keystroke's codes at a time.
bool readpipe(bool read)
{
    EnterCriticalSection(&pipelock);
    while (!piped.empty()) {
        std::uint8_t c[2];
        int k = 0;
        auto bytes = reinterpret_cast<const unsigned char*>(piped.data());
        int used = termcodes(bytes, static_cast<int>(piped.size()), true, c, &k);
        if (k > 0 && !read) {
            vga::keyseen();
            break;
        }
        piped.erase(0, static_cast<std::size_t>(used > 0 ? used : 1));
        for (int j = 0; j < k; ++j)
            vga::keypush(c[j]);
        if (k > 0)
            break;
    }
    if (piped.empty() && !pipeend)
        ResetEvent(pipeready);
    ended = piped.empty() && pipeend;
    LeaveCriticalSection(&pipelock);
    return !ended;
}

}  // namespace

void consoleprepare()
{
    if (prepared)
        return;
    prepared = true;
    wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    in = GetStdHandle(STD_INPUT_HANDLE);
    out = GetStdHandle(STD_OUTPUT_HANDLE);
    records = GetConsoleMode(in, &inmode);
    if (!records) {
        InitializeCriticalSection(&pipelock);
        pipeready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE t = in && in != INVALID_HANDLE_VALUE ? CreateThread(nullptr, 0, pipereader, nullptr, 0, nullptr)
                                                     : nullptr;
        if (t)
            CloseHandle(t);
        else
            ended = true;  // no input at all
    }
    SetConsoleCtrlHandler(onctrl, TRUE);
    std::atexit(consolerestore);
}

void consoleraw()
{
    consoleprepare();
    if (!records || raw)
        return;
    DWORD mode = (inmode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT |
                             ENABLE_VIRTUAL_TERMINAL_INPUT)) |
                 ENABLE_PROCESSED_INPUT;
    raw = SetConsoleMode(in, mode);
}

void* consolewake()
{
    consoleprepare();
    return wake;
}

void* consolekeys(bool seen)
{
    consoleprepare();
    if (seen || ended)
        return nullptr;
    return records ? in : pipeready;
}

bool consoleread(bool read)
{
    consoleprepare();
    if (ended)
        return false;
    return records ? readrecords(read) : readpipe(read);
}

int consolefatal() { return fatal; }

void consoledie(int)
{
    consolerestore();
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

void* consolescreen()
{
    consoleprepare();
    CONSOLE_SCREEN_BUFFER_INFOEX was{};
    was.cbSize = sizeof was;
    if (!GetConsoleScreenBufferInfoEx(out, &was)) {
        std::fprintf(stderr, "wobbleweave: no window can be opened and standard output is not a console\n");
        return nullptr;
    }
    HANDLE b = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (b == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "wobbleweave: no window can be opened and the console gives no screen of its own\n");
        return nullptr;
    }
    // As large as the window: no scrolling. The window's rectangle given back
    // is one cell short each way (it is read inclusive, set exclusive).
    CONSOLE_SCREEN_BUFFER_INFOEX ours = was;
    ours.dwSize = {static_cast<SHORT>(was.srWindow.Right - was.srWindow.Left + 1),
                   static_cast<SHORT>(was.srWindow.Bottom - was.srWindow.Top + 1)};
    ours.srWindow = {0, 0, ours.dwSize.X, ours.dwSize.Y};
    ours.dwCursorPosition = {0, 0};
    ours.wAttributes = 0;
    for (int i = 0; i < 16; ++i) {
        std::uint32_t c = vga::palette[i];
        ours.ColorTable[i] = RGB(c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF);
    }
    SetConsoleScreenBufferInfoEx(b, &ours);
    CONSOLE_CURSOR_INFO hidden{1, FALSE};
    SetConsoleCursorInfo(b, &hidden);
    if (!SetConsoleActiveScreenBuffer(b)) {
        CloseHandle(b);
        std::fprintf(stderr, "wobbleweave: no window can be opened and the console's screen cannot be switched\n");
        return nullptr;
    }
    screen = b;
    return b;
}

void consoletext()
{
    if (HANDLE b = screen) {
        screen = nullptr;
        SetConsoleActiveScreenBuffer(out);
        CloseHandle(b);
    }
}

void consolerestore()
{
    if (!prepared)
        return;
    consoletext();
    if (raw) {
        raw = false;
        SetConsoleMode(in, inmode);
    }
}
