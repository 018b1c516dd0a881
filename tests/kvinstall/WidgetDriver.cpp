#include "WidgetDriver.h"

#include "registry/Registry.h"
#include "ui/Controls.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace kvtest {

void TypeInto(QWidget* root, int id, const QString& text)
{
    auto* edit = kvinstall::ui::FindControl<QLineEdit>(root, id);
    ASSERT_NE(edit, nullptr) << "no edit " << id;
    edit->selectAll();
    edit->del();
    edit->insert(text); // as typing does: through the validator, setting the modify flag
}

void Click(QWidget* root, int id)
{
    auto* button = kvinstall::ui::FindControl<QPushButton>(root, id);
    ASSERT_NE(button, nullptr) << "no button " << id;
    ASSERT_TRUE(button->isEnabled()) << "button " << id << " is disabled";
    button->click();
}

void FocusAndLeave(QWidget* root, int id)
{
    auto* edit = kvinstall::ui::FindControl<QLineEdit>(root, id);
    ASSERT_NE(edit, nullptr);
    // Offscreen windows take no real focus; the edit gets the events focus changes send.
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(edit, &in);
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(edit, &out);
}

void AnswerModal(const std::function<void()>& open, const std::function<void(QWidget*)>& answer)
{
    auto* poll = new QTimer;
    bool answered = false;
    QObject::connect(poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || answered)
            return;
        answered = true;
        poll->stop();
        answer(modal);
    });
    poll->start(0);
    open();
    poll->stop();
    delete poll;
    EXPECT_TRUE(answered) << "no modal dialog opened";
}

std::string StoredBytes(const char* keyPath, const std::string& name)
{
    namespace reg = platform::registry;
    reg::Key key;
    if (reg::Key::Open(reg::RootKey::LocalMachine, keyPath, reg::Access::Read, key) != platform::err::Success)
        return {};
    std::uint32_t size = 0;
    reg::ValueType type{};
    if (key.QueryValue(name, &type, nullptr, &size) != platform::err::Success)
        return {};
    std::string bytes(size, '\0');
    key.QueryValue(name, &type, bytes.data(), &size);
    return bytes;
}

} // namespace kvtest
