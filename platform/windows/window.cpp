// The window device: mode 13h as a borderless window over the whole monitor
// the program starts on, drawn with GDI. Each retrace draws only what changed
// (the scanout's damage) with the shared scaler into a DIB section the size
// of the 4:3 picture, and copies the rectangles around it to the window.

#include <windows.h>

#include "platform/native/window/paint.h"
#include "platform/vga.h"
#include "platform/windows/windows.h"

namespace {

constexpr wchar_t classname[] = L"wobbleweave";

HWND hwnd;
HDC memdc;            // holds the DIB section
HBITMAP dib, olddib;
fit pic;              // the picture's place in the window
int width, height;    // the window's client area
bool resized;         // a new size: new layout, everything drawn and sent
bool redraw;          // everything drawn and sent (first show)

// A desktop the user sees: not a service's window station, nor an SSH
// session's (OpenSSH runs its sessions in one that is not visible).
bool desktop()
{
    USEROBJECTFLAGS flags{};
    HWINSTA station = GetProcessWindowStation();
    return station && GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
           (flags.dwFlags & WSF_VISIBLE);
}

// The window's pixels are the display's own: no enlargement by Windows on a
// scaled display, which would blur the sharp one (Windows 10, version 1703
// on; Vista's system-wide awareness elsewhere).
void dpiaware()
{
    HMODULE user = GetModuleHandleW(L"user32.dll");
    using percontext = BOOL(WINAPI*)(HANDLE);
    auto v2 = reinterpret_cast<percontext>(
        reinterpret_cast<void*>(GetProcAddress(user, "SetProcessDpiAwarenessContext")));
    if (!v2 || !v2(reinterpret_cast<HANDLE>(-4)))  // per monitor, version 2
        SetProcessDPIAware();
}

void freedib()
{
    if (dib) {
        SelectObject(memdc, olddib);
        DeleteObject(dib);
        dib = nullptr;
    }
}

// The layout for the window's size now, and a DIB section to draw into:
// 32-bit 0xRRGGBB words, top row first. False when there is none.
bool layout()
{
    resized = false;
    redraw = true;
    freedib();
    RECT r;
    GetClientRect(hwnd, &r);
    width = r.right - r.left;
    height = r.bottom - r.top;
    paintformat(4, 0xFF0000, 0x00FF00, 0x0000FF);
    pic = paintlayout(width, height);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = pic.w;
    bi.bmiHeader.biHeight = -pic.h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    dib = CreateDIBSection(memdc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dib)
        return false;
    olddib = static_cast<HBITMAP>(SelectObject(memdc, dib));
    painttarget(static_cast<std::uint8_t*>(bits), static_cast<long>(pic.w) * 4);
    return true;
}

// Black around the picture, and the picture as last drawn.
void whole(HDC dc)
{
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    RECT bars[4] = {{0, 0, width, pic.y},
                    {0, pic.y + pic.h, width, height},
                    {0, pic.y, pic.x, pic.y + pic.h},
                    {pic.x + pic.w, pic.y, width, pic.y + pic.h}};
    for (const RECT& b : bars)
        if (b.left < b.right && b.top < b.bottom)
            FillRect(dc, &b, black);
    BitBlt(dc, pic.x, pic.y, pic.w, pic.h, memdc, 0, 0, SRCCOPY);
}

LRESULT CALLBACK proc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    switch (m) {
    case WM_CLOSE:
        vga::keypush(27);  // closing the window is taken as Esc
        return 0;
    case WM_SETCURSOR:
        if (LOWORD(l) == HTCLIENT) {
            SetCursor(nullptr);
            return TRUE;
        }
        break;
    case WM_SIZE:
        resized = true;
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        if (dib && !resized && !redraw)
            whole(dc);
        EndPaint(h, &ps);
        return 0;
    }
    }
    return DefWindowProcW(h, m, w, l);
}

bool held(int vk) { return GetKeyState(vk) & 0x8000; }

// A key pressed, with the character it typed (the message that follows once
// translated); a dead key types nothing yet.
void press(MSG& m)
{
    TranslateMessage(&m);
    MSG c;
    wchar_t typed = 0;
    if (PeekMessageW(&c, m.hwnd, WM_CHAR, WM_DEADCHAR, PM_REMOVE) ||
        PeekMessageW(&c, m.hwnd, WM_SYSCHAR, WM_SYSDEADCHAR, PM_REMOVE)) {
        if (c.message == WM_DEADCHAR || c.message == WM_SYSDEADCHAR)
            return;
        typed = static_cast<wchar_t>(c.wParam);
    }
    winkey k{static_cast<int>(m.lParam >> 16 & 0xFF), (m.lParam >> 24 & 1) != 0, static_cast<unsigned>(m.wParam),
             typed, held(VK_SHIFT), held(VK_CONTROL), held(VK_MENU), held(VK_LWIN) || held(VK_RWIN),
             (GetKeyState(VK_NUMLOCK) & 1) != 0};
    std::uint8_t codes[2];
    for (int i = 0, n = wincodes(k, codes); i < n; ++i)
        vga::keypush(codes[i]);
}

}  // namespace

bool winopen()
{
    if (!desktop())
        return false;
    dpiaware();
    HINSTANCE self = GetModuleHandleW(nullptr);
    static bool registered = [self] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = proc;
        wc.hInstance = self;
        wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
        wc.lpszClassName = classname;
        return RegisterClassExW(&wc) != 0;
    }();
    if (!registered)
        return false;
    // The monitor of the window in front: the console typed in, or the
    // desktop the program was started from.
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (!GetMonitorInfoW(MonitorFromWindow(GetForegroundWindow(), MONITOR_DEFAULTTOPRIMARY), &mi))
        return false;
    const RECT& r = mi.rcMonitor;
    hwnd = CreateWindowExW(0, classname, L"wobbleweave", WS_POPUP, r.left, r.top, r.right - r.left,
                           r.bottom - r.top, nullptr, nullptr, self, nullptr);
    if (!hwnd)
        return false;
    memdc = CreateCompatibleDC(nullptr);
    if (!memdc || !layout()) {
        winclose();
        return false;
    }
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
    winshow(vga::memory(), damage{});
    return true;
}

void winclose()
{
    freedib();
    if (memdc)
        DeleteDC(memdc);
    memdc = nullptr;
    if (hwnd)
        DestroyWindow(hwnd);
    hwnd = nullptr;
}

void winshow(const std::uint8_t* memory, const damage& changed)
{
    paintpending(changed);
    if (!hwnd)
        return;
    if (resized && !layout())
        return;
    bool all = redraw;
    redraw = false;
    const std::vector<rect>& rects = paint(memory, all);
    HDC dc = GetDC(hwnd);
    if (all)
        whole(dc);
    else
        for (const rect& r : rects)
            BitBlt(dc, pic.x + r.x0, pic.y + r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, memdc, r.x0, r.y0, SRCCOPY);
    ReleaseDC(hwnd, dc);
    GdiFlush();
}

void wincollect()
{
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        switch (m.message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            press(m);
            break;
        // Keys never reach the default handling: Alt and F10 open no menu,
        // Alt+F4 is a key like any other.
        case WM_KEYUP:
        case WM_SYSKEYUP:
        case WM_CHAR:
        case WM_SYSCHAR:
        case WM_DEADCHAR:
        case WM_SYSDEADCHAR:
            break;
        default:
            DispatchMessageW(&m);
        }
    }
}
