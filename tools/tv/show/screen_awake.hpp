// Keeps the screen from blanking while the board is shown: the freedesktop
// screen-saver interface on the session bus on Linux (where a desktop offers
// one), a power assertion on macOS. Says on standard error whether it could.
#pragma once

#include <memory>

namespace zivav::tv {

class ScreenAwake {
  public:
    ScreenAwake();
    ~ScreenAwake();  // lets the screen blank again
    ScreenAwake(const ScreenAwake&) = delete;
    ScreenAwake& operator=(const ScreenAwake&) = delete;

  private:
    struct Hold;
    std::unique_ptr<Hold> hold_;
};

}  // namespace zivav::tv
