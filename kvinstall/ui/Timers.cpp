/*
 * Keeps one QTimer per id, parented to the owner; every timeout calls the shared handler with that
 * id.
 */
#include "ui/Timers.h"

#include <QTimer>

namespace kvinstall::ui {

void Timers::Set(int id, int milliseconds)
{
    // operator[] adds a null slot for a new id, so each id gets one QTimer that later calls reuse;
    // starting a running timer restarts its interval.
    QTimer*& timer = timers_[id];
    if (!timer) {
        timer = new QTimer(owner_);
        QObject::connect(timer, &QTimer::timeout, owner_, [this, id] { onTimer_(id); });
    }
    timer->start(milliseconds);
}

void Timers::Kill(int id)
{
    if (const auto found = timers_.find(id); found != timers_.end())
        found->second->stop();
}

bool Timers::IsRunning(int id) const
{
    const auto found = timers_.find(id);
    return found != timers_.end() && found->second->isActive();
}

bool Timers::FireNow(int id)
{
    if (!IsRunning(id))
        return false;
    onTimer_(id);
    return true;
}

} // namespace kvinstall::ui
