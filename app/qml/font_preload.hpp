#pragma once

#include <thread>

namespace tw {

// Reads the system's fonts on a thread of its own while the main thread
// goes on setting the program up. The first view that shows text otherwise
// waits on the main thread for the font database: fontconfig reads its
// configuration and lists every font, and the text's families and their
// fallbacks for Hangul are looked up (about 10 ms, more on a busy machine).
// The database and its fallback lists are shared by every thread, so the
// main thread finds them ready; each thread keeps its own glyph caches.
//
// Made after the GUI application object and ended before it: the end waits
// for the thread.
class FontPreload {
 public:
  FontPreload();
  ~FontPreload();
  FontPreload(const FontPreload&) = delete;
  FontPreload& operator=(const FontPreload&) = delete;

 private:
  std::thread thread_;
};

}  // namespace tw
