// Times keystrokes from outside a program, as its user sees them:
//   typing_probe <window id> <keys> [x,y,w,h]
// For each key it waits until the window has drawn nothing for a while,
// keeps a copy of its pixels, has xdotool press a letter, and notes the
// moment the X server reports the key (an XInput2 raw key event) and the
// first drawing the window does afterwards (a Damage report) whose pixels
// differ from the copy: the echo on the screen. Only pixels inside the
// given rectangle count (the terminal's area of a bigger window). Prints
// "key <n> <milliseconds> <press>" per key, where <press> is the wall-clock
// time of the key in milliseconds since 1970 (for lining it up with marks
// taken in the program), or "miss <n>" when no echo came.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kQuiet = std::chrono::milliseconds(200);
constexpr auto kQuietLimit = std::chrono::seconds(60);
constexpr auto kEchoLimit = std::chrono::seconds(10);

struct Rect {
  int x, y, w, h;
};

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Waits for the next event until `until`; false when the time ran out.
bool next_event(Display* d, XEvent& ev, Clock::time_point until) {
  while (!XPending(d)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
  }
  XNextEvent(d, &ev);
  return true;
}

// Whether the pixels of `r` (window coordinates, inside `area`) differ from the copy.
bool differs(Display* d, Window win, XImage* copy, Rect area, XRectangle r) {
  const int x0 = std::max<int>(r.x, area.x), y0 = std::max<int>(r.y, area.y);
  const int x1 = std::min<int>(r.x + r.width, area.x + area.w), y1 = std::min<int>(r.y + r.height, area.y + area.h);
  if (x0 >= x1 || y0 >= y1) return false;
  XImage* now = XGetImage(d, win, x0, y0, x1 - x0, y1 - y0, AllPlanes, ZPixmap);
  if (!now) return false;
  const int bytes = (x1 - x0) * now->bits_per_pixel / 8;
  bool changed = false;
  for (int y = 0; y < y1 - y0 && !changed; ++y) {
    const char* a = copy->data + (y0 + y) * copy->bytes_per_line + x0 * copy->bits_per_pixel / 8;
    const char* b = now->data + y * now->bytes_per_line;
    changed = std::memcmp(a, b, bytes) != 0;
  }
  XDestroyImage(now);
  return changed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: typing_probe <window id> <keys> [x,y,w,h]\n");
    return 2;
  }
  const Window win = std::strtoul(argv[1], nullptr, 0);
  const int keys = std::atoi(argv[2]);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "typing_probe: no display\n");
    return 2;
  }
  int damage_event = 0, damage_error = 0, xi_opcode = 0, xi_event = 0, xi_error = 0;
  if (!XDamageQueryExtension(d, &damage_event, &damage_error)) {
    std::fprintf(stderr, "typing_probe: the X server has no DAMAGE extension\n");
    return 2;
  }
  int major = 2, minor = 0;
  if (!XQueryExtension(d, "XInputExtension", &xi_opcode, &xi_event, &xi_error) ||
      XIQueryVersion(d, &major, &minor) != Success) {
    std::fprintf(stderr, "typing_probe: the X server has no XInput 2\n");
    return 2;
  }
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, win, &attrs)) {
    std::fprintf(stderr, "typing_probe: no window %s\n", argv[1]);
    return 2;
  }
  Rect area{0, 0, attrs.width, attrs.height};
  if (argc > 3 && std::sscanf(argv[3], "%d,%d,%d,%d", &area.x, &area.y, &area.w, &area.h) != 4) {
    std::fprintf(stderr, "typing_probe: the area is x,y,w,h\n");
    return 2;
  }

  unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(mask_bits, XI_RawKeyPress);
  XIEventMask mask{XIAllMasterDevices, sizeof mask_bits, mask_bits};
  XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
  XDamageCreate(d, win, XDamageReportRawRectangles);
  // No window manager runs: the keyboard focus is given as a click would.
  XSetInputFocus(d, win, RevertToParent, CurrentTime);
  XSync(d, False);

  for (int n = 1; n <= keys; ++n) {
    // Quiet first: whatever the last key or anything else drew is over.
    const auto give_up = Clock::now() + kQuietLimit;
    auto quiet_until = Clock::now() + kQuiet;
    XEvent ev;
    for (;;) {
      if (Clock::now() > give_up) {
        std::fprintf(stderr, "typing_probe: the window kept drawing for a minute\n");
        return 1;
      }
      if (!next_event(d, ev, quiet_until)) break;
      if (ev.type == damage_event + XDamageNotify) quiet_until = Clock::now() + kQuiet;
      if (ev.type == GenericEvent) XFreeEventData(d, &ev.xcookie);
    }
    XImage* copy = XGetImage(d, win, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (!copy) {
      std::fprintf(stderr, "typing_probe: the window's pixels cannot be read\n");
      return 1;
    }

    const std::string key(1, static_cast<char>('a' + (n - 1) % 26));
    char* args[] = {const_cast<char*>("xdotool"), const_cast<char*>("key"), const_cast<char*>(key.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, args, environ) != 0) {
      std::fprintf(stderr, "typing_probe: xdotool cannot be started\n");
      return 1;
    }
    std::optional<Clock::time_point> pressed;
    double pressed_wall = 0;
    std::optional<double> latency;
    const auto until = Clock::now() + kEchoLimit;
    while (!latency && next_event(d, ev, until)) {
      const auto at = Clock::now();
      if (ev.type == GenericEvent && ev.xcookie.extension == xi_opcode) {
        if (XGetEventData(d, &ev.xcookie)) {
          if (ev.xcookie.evtype == XI_RawKeyPress && !pressed) {
            pressed = at;
            pressed_wall = std::chrono::duration<double, std::milli>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
          }
          XFreeEventData(d, &ev.xcookie);
        }
      } else if (ev.type == damage_event + XDamageNotify) {
        const auto& dn = reinterpret_cast<const XDamageNotifyEvent&>(ev);
        if (pressed && differs(d, win, copy, area, dn.area)) latency = ms_between(*pressed, at);
      }
    }
    XDestroyImage(copy);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (latency)
      std::printf("key %d %.2f %.1f\n", n, *latency, pressed_wall);
    else
      std::printf("miss %d\n", n);
    std::fflush(stdout);
  }
  XCloseDisplay(d);
  return 0;
}
