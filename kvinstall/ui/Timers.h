#pragma once
// Numbered timers of a dialog or page, as windows have them. A test fires a running timer at
// once with FireNow instead of sleeping through its interval.
#include <QObject>

#include <functional>
#include <map>

class QTimer;

namespace kvinstall::ui {

class Timers {
public:
    Timers(QObject* owner, std::function<void(int)> onTimer) : owner_(owner), onTimer_(std::move(onTimer)) {}

    void Set(int id, int milliseconds);
    void Kill(int id);
    bool IsRunning(int id) const;
    // Runs the handler of a running timer now, as if its interval had passed; false if not running.
    bool FireNow(int id);

private:
    QObject* owner_;
    std::function<void(int)> onTimer_;
    std::map<int, QTimer*> timers_;
};

} // namespace kvinstall::ui
