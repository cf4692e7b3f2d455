// What a person does through the desktop and xdotool cannot: close a window the
// way a window manager asks, hide it for a moment behind another one, paste what
// was copied, and paste what is selected (the middle button's paste).
// Usage: window_actions close WINDOW_ID | cover WINDOW_ID | paste | selected
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Sends WM_DELETE_WINDOW as a window manager does, refusing as one would when the
// window does not take part in that protocol.
void ask_to_close(Display* display, Window window) {
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  Atom* offered = nullptr;
  int count = 0;
  bool takes_part = false;
  if (XGetWMProtocols(display, window, &offered, &count) != 0) {
    for (int at = 0; at < count; ++at) takes_part = takes_part || offered[at] == delete_window;
    XFree(offered);
  }
  if (!takes_part) throw std::runtime_error("the window does not offer WM_DELETE_WINDOW");
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(delete_window);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
}

// Maps a magenta window over `window` until the server has painted it, then
// removes it, so that `window` must repaint what was under it.
void cover_for_a_moment(Display* display, Window window) {
  XWindowAttributes target{};
  if (XGetWindowAttributes(display, window, &target) == 0) {
    throw std::runtime_error("no such window");
  }
  int x = 0;
  int y = 0;
  Window ignored = 0;
  XTranslateCoordinates(display, window, target.root, 0, 0, &x, &y, &ignored);
  XColor magenta{};
  magenta.red = magenta.blue = 0xFFFF;
  XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &magenta);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = magenta.pixel;
  attributes.event_mask = ExposureMask;
  const Window cover = XCreateWindow(
      display, target.root, x, y, static_cast<unsigned>(target.width),
      static_cast<unsigned>(target.height), 0, CopyFromParent, InputOutput, CopyFromParent,
      CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  XMapRaised(display, cover);
  XEvent event{};
  XWindowEvent(display, cover, ExposureMask, &event);
  XSync(display, False);
  XDestroyWindow(display, cover);
  XSync(display, False);
}

// Prints the text of the selection `name` ("CLIPBOARD" or "PRIMARY") as UTF-8; its
// owner must answer, so this waits until the program that holds it runs its event loop.
void paste(Display* display, const char* name) {
  const Atom clipboard = XInternAtom(display, name, False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom into = XInternAtom(display, "WINDOW_ACTIONS_PASTE", False);
  if (XGetSelectionOwner(display, clipboard) == None) {
    throw std::runtime_error(std::string("nothing is held as ") + name);
  }
  const Window self = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XConvertSelection(display, clipboard, utf8, into, self, CurrentTime);
  XEvent event{};
  do {
    XNextEvent(display, &event);
  } while (event.type != SelectionNotify || event.xselection.requestor != self);
  if (event.xselection.property == None) throw std::runtime_error("the clipboard has no text");
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, self, into, 0, 1 << 24, True, AnyPropertyType, &type, &format,
                     &count, &left, &data);
  if (data == nullptr || format != 8) {
    if (data != nullptr) XFree(data);
    throw std::runtime_error("the clipboard's text came in an unknown form");
  }
  std::fwrite(data, 1, count, stdout);
  XFree(data);
}

}  // namespace

int main(int argc, char** argv) {
  const bool pasting =
      argc == 2 && (std::strcmp(argv[1], "paste") == 0 || std::strcmp(argv[1], "selected") == 0);
  const bool acting = argc == 3 && (std::strcmp(argv[1], "close") == 0 ||
                                    std::strcmp(argv[1], "cover") == 0);
  if (!pasting && !acting) {
    std::fputs("usage: window_actions close WINDOW_ID | cover WINDOW_ID | paste | selected\n",
               stderr);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("window_actions: cannot open the display\n", stderr);
    return 1;
  }
  int status = 0;
  try {
    if (pasting) {
      paste(display, std::strcmp(argv[1], "paste") == 0 ? "CLIPBOARD" : "PRIMARY");
    } else if (const auto window = static_cast<Window>(std::stoul(argv[2], nullptr, 0));
               std::strcmp(argv[1], "close") == 0) {
      ask_to_close(display, window);
    } else {
      cover_for_a_moment(display, window);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "window_actions: %s\n", error.what());
    status = 1;
  }
  XCloseDisplay(display);
  return status;
}
