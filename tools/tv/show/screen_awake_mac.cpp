#include <IOKit/pwr_mgt/IOPMLib.h>

#include <iostream>

#include "screen_awake.hpp"

namespace zivav::tv {

struct ScreenAwake::Hold {
    IOPMAssertionID assertion = kIOPMNullAssertionID;
};

ScreenAwake::ScreenAwake() {
    IOPMAssertionID assertion = kIOPMNullAssertionID;
    if (IOPMAssertionCreateWithName(kIOPMAssertionTypeNoDisplaySleep, kIOPMAssertionLevelOn,
                                    CFSTR("Showing the agents board"), &assertion) != kIOReturnSuccess) {
        std::cerr << "zivav-tv: the display may sleep: no power assertion could be made" << std::endl;
        return;
    }
    hold_ = std::make_unique<Hold>(Hold{assertion});
    std::cerr << "zivav-tv: keeping the screen awake while the board is shown" << std::endl;
}

ScreenAwake::~ScreenAwake() {
    if (hold_) IOPMAssertionRelease(hold_->assertion);
}

}  // namespace zivav::tv
