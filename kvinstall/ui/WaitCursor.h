#pragma once
// The hourglass for as long as the object lives.
namespace kvinstall::ui {

class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace kvinstall::ui
